#pragma once
// Web views as the shell builds them: whatever WebKit leaves behind per view is let go with the view.
#include <webkit2/webkit2.h>

#include <functional>

#include "platform/gtk/glib_handle.hpp"

namespace platform::gtk {

// Loop thread. The view `construct` makes (g_object_new of a web view, floating), sunk as ours. WebKit gives
// each view a hidden text view of its own, for the key bindings, parented to the view but never taken off
// again: it would outlive the view with its buffer, input method and handlers, about 16 KiB a view. Here it
// is taken off as the view is destroyed and freed once the view is.
Ref<WebKitWebView> new_web_view(const std::function<gpointer()>& construct);

}  // namespace platform::gtk
