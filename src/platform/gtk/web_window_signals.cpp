// The GTK and WebKit signals of a WebWindow, turned into the callbacks of its WindowOptions. Each handler
// keeps the wrapper alive and calls a copy of the callback, since a callback may destroy its own window.
#include "os/desktop_log.hpp"
#include "platform/gtk/application.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/web_window.hpp"

namespace platform::gtk {
namespace {

WebProcessEnd end_of(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return WebProcessEnd::MemoryLimit;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return WebProcessEnd::Requested;
        case WEBKIT_WEB_PROCESS_CRASHED:
            break;
    }
    return WebProcessEnd::Crashed;
}

}  // namespace

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // FALSE lets GTK destroy the window.
    return of(self).request_close() ? FALSE : TRUE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
    auto keep = of(self).shared_from_this();
    keep->gone();
}

void WebWindow::gone() {
    window_ = nullptr;
    overlay_ = nullptr;
    connections_.clear();
    bridge_.reset();
    scheme_.reset();
    blank_deadline_.reset();
    view_.reset();
    // Callbacks may hold the objects that hold this window; let go of them.
    options_.on_new_window = nullptr;
    options_.on_page_load = nullptr;
    options_.on_title_changed = nullptr;
    options_.on_web_process_terminated = nullptr;
    options_.console.reset();
    options_.on_geometry_changed = nullptr;
    options_.on_load_failed = nullptr;
    options_.on_navigation_refused = nullptr;
    options_.on_download_failed = nullptr;
    set_close_handler(nullptr);
    app_.window_gone(label_);
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto keep = of(self).shared_from_this();
    auto& guard = *keep->guard_;
    if (event == WEBKIT_LOAD_STARTED) {
        const auto start = guard.load_started(window::PageGuard::Clock::now());
        if (start.stop) {
            if (start.log_line)
                if (auto dir = keep->app_.data_dir()) desktop::log(*dir, *start.log_line);
            webkit_web_view_stop_loading(view);
            return;
        }
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        guard.load_committed(keep->shows_own_page());
        keep->hold_to_origin();
        keep->judge_page_opened(window::PageGuard::Moment::Committed);
    }
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    // WebKit finishes a failed load as well; for the window it did not finish.
    if (event == WEBKIT_LOAD_FINISHED) {
        const bool finished = guard.load_finished();
        keep->judge_page_opened(window::PageGuard::Moment::LoadEnded);
        if (!finished) return;
    }
    if (auto callback = keep->options_.on_page_load)
        callback(event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished);
}

// The window that takes a page's request is handed back to WebKit, which loads the URL in it and gives the
// page its window object. Anything else opens nothing: WebKit takes no view but one built for the request.
GtkWidget* WebWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
    auto keep = of(self).shared_from_this();
    // A page-opened window that holds its opener's document asks in the opener's name, on its budget.
    auto callback = keep->charged()->options_.on_new_window;
    if (!callback) return nullptr;
    NewWindowRequest request;
    if (const char* uri = uri_of(action)) {
        request.url = uri;
        request.gesture = keep->gesture_of(action, request.url);
    }
    request.opener = std::make_shared<const Opener>(Opener{Ref<WebKitWebView>::ref(view)});
    auto answer = callback(request);
    auto* created = dynamic_cast<WebWindow*>(answer.get());
    if (!created || !created->view_ || created->options_.opener != request.opener) return nullptr;
    return GTK_WIDGET(created->view_.get());
}

// The size and place the page asked for in window.open's features, on top of the window's own size.
void WebWindow::on_ready_to_show(WebKitWebView* view, gpointer self) {
    auto keep = of(self).shared_from_this();
    if (!keep->window_) return;
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    if (geometry.width > 0 && geometry.height > 0) (void)keep->set_size({geometry.width, geometry.height});
    // Both 0: the page gave no place.
    if (geometry.x != 0 || geometry.y != 0) gtk_window_move(keep->window_, geometry.x, geometry.y);
}

void WebWindow::on_title(GObject*, GParamSpec*, gpointer self) {
    auto keep = of(self).shared_from_this();
    // Only the console's own pages name the window.
    keep->hold_to_origin();
    if (!keep->shows_own_page()) return;
    const char* title = keep->view_ ? webkit_web_view_get_title(keep->view_.get()) : nullptr;
    if (auto callback = keep->options_.on_title_changed) callback(title ? title : "");
}

void WebWindow::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto keep = of(self).shared_from_this();
    if (auto callback = keep->options_.on_web_process_terminated) callback(end_of(reason));
}

// Counts the user's presses: the requests a page makes after one follow that gesture.
gboolean WebWindow::on_user_press(GtkWidget*, GdkEvent*, gpointer self) {
    of(self).guard_->pressed(window::PageGuard::Clock::now());
    return FALSE;
}

void WebWindow::on_page_close(WebKitWebView*, gpointer self) {
    // The page called window.close(): an ordinary close request.
    auto keep = of(self).shared_from_this();
    (void)keep->close();
}

}  // namespace platform::gtk
