#pragma once
// The shell's keys are Latin letters and symbols, matched the way GTK matches its accelerators: by what the
// key types, or, on a layout whose key types something else (Cyrillic, Greek, ...), by where the key sits.
#include <gtk/gtk.h>

namespace platform::gtk {

// Whether `event` is the key `latin` (a lower-case keysym such as GDK_KEY_q), whatever the modifiers.
bool is_key(const GdkEventKey* event, guint latin);

}  // namespace platform::gtk
