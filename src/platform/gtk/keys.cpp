#include "platform/gtk/keys.hpp"

namespace platform::gtk {

bool is_key(const GdkEventKey* event, guint latin) {
    const guint typed = gdk_keyval_to_lower(event->keyval);
    if (typed == latin) return true;
    // A key that types another Latin character keeps its own meaning (an AZERTY or Dvorak user's q is
    // elsewhere); only a key whose layout gives it no Latin character falls back to its position.
    if (typed < 0x100 || gdk_keyval_to_unicode(typed) == 0) return false;
    GdkDisplay* display = event->window ? gdk_window_get_display(event->window) : gdk_display_get_default();
    if (!display) return false;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), latin, &keys, &count))
        return false;
    bool same_key = false;
    for (gint i = 0; i < count && !same_key; ++i)
        same_key = keys[i].keycode == event->hardware_keycode && keys[i].level == 0;
    g_free(keys);
    return same_key;
}

}  // namespace platform::gtk
