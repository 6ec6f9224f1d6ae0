#pragma once
// A web view readied before its window exists: WebKit starts a view's web process only with its first load,
// and that start is most of the time a console page takes to be requested. The view asks for a placeholder
// page that it refuses itself, so the process comes up without a document: nothing is shown, nothing enters
// the history, and the window's page later loads in that same process.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/gtk/glib_handle.hpp"

namespace platform::gtk {

class PreparedView {
  public:
    // Loop thread. A hidden view in `context` whose web process is starting, for the window labelled `label`.
    PreparedView(WebKitWebContext* context, std::string label);
    ~PreparedView();
    PreparedView(const PreparedView&) = delete;
    PreparedView& operator=(const PreparedView&) = delete;

    const std::string& label() const { return label_; }
    // The view, owned by the caller from now on (a sunk reference), with its own user content manager.
    Ref<WebKitWebView> take();

  private:
    std::string label_;
    Ref<WebKitWebView> view_;
};

}  // namespace platform::gtk
