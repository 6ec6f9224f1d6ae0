#pragma once
// One toplevel GTK window holding one WebKit web view. The wrapper outlives the widgets: once GTK destroys
// the window, every request answers with an error.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/bridge.hpp"
#include "platform/gtk/color_scheme.hpp"
#include "platform/gtk/glib_handle.hpp"
#include "platform/window.hpp"
#include "window/page_guard.hpp"

namespace platform::gtk {

class GtkApp;

// The requesting view of a page's new-window request.
struct Opener {
    Ref<WebKitWebView> view;
};

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
  public:
    // Loop thread. Builds the widgets and starts loading the content.
    static util::Result<std::shared_ptr<WebWindow>> create(GtkApp& app, WindowOptions options);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const override { return label_; }
    util::Result<> show() override;
    util::Result<> hide() override;
    util::Result<> focus() override;
    util::Result<> set_size(Size inner) override;
    util::Result<> center() override;
    util::Result<> move_to(Point position) override;
    util::Result<> maximize() override;
    util::Result<> set_title(std::string_view title) override;
    util::Result<> close() override;
    util::Result<> destroy() override;
    util::Result<> eval(std::string script) override;
    util::Result<> reload() override;
    util::Result<> terminate_web_process() override;
    void set_close_handler(std::function<CloseDecision()> handler) override;
    util::Result<bool> is_visible() override;
    util::Result<bool> is_minimized() override;
    util::Result<bool> is_focused() override;

    // Loop thread; null once the window is gone.
    WebKitWebView* view() const { return view_.get(); }
    GtkWindow* widget() const { return window_; }
    // Loop thread: the live window that shows `view`, if any.
    static std::shared_ptr<WebWindow> of_view(WebKitWebView* view);
    // A window of the application's own page (a status view).
    bool shows_asset() const { return asset_; }
    // The page the window was made for, whose origin is the window's own.
    const std::string& own_uri() const { return own_uri_; }
    // Loop thread: the layer over a console view where the window shows its downloads; null for status views
    // and once the window is gone.
    GtkOverlay* overlay() const { return overlay_; }
    // Loop thread: a download of this window's page failed.
    void download_failed(const std::string& what);
    // Loop thread: what decides which of the page's requests are the user's.
    window::PageGuard& guard() { return *guard_; }

  private:
    WebWindow(GtkApp& app, WindowOptions options);
    util::Result<> build();
    util::Result<> alive(const char* where) const;
    // Runs `query` on the loop thread, directly or by request-and-reply from any other thread.
    util::Result<bool> ask(bool (*query)(GtkWindow*));
    bool request_close();
    void gone();

    // The window behind a signal handler's data.
    static WebWindow& of(gpointer self) { return *static_cast<WebWindow*>(self); }
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void on_title(GObject*, GParamSpec*, gpointer self);
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_page_close(WebKitWebView*, gpointer self);
    static void on_ready_to_show(WebKitWebView*, gpointer self);

    // Console keys, context menus and geometry reports (web_window_chrome.cpp).
    void attach_chrome();
    void set_zoom(double level);
    void print();
    void report_geometry();
    static gboolean on_shell_key(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_page_key(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    // ---- dialogs the page asks for (web_window_dialogs.cpp) ----
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script, gpointer self);
    static gboolean on_print_request(WebKitWebView*, WebKitPrintOperation*, gpointer self);
    void attach_quit_key(GtkWidget* dialog);
    // ---- where the view may go (web_window_policy.cpp) ----
    void start_loading();
    void load_own_page();
    bool shows_own_page() const;
    void hold_to_origin();
    // A page-opened window is shown once it holds the console, and goes when it cannot.
    void judge_page_opened(window::PageGuard::Moment moment);
    static void on_uri(GObject*, GParamSpec*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    gboolean decide_navigation(WebKitPolicyDecision* decision);
    // The user's gesture a navigation to `uri` (the action's own, read once by the caller) follows; a
    // page-opened window that holds its opener's document asks the opener.
    UserGesture gesture_of(WebKitNavigationAction* action, const std::string& uri) const;
    // The window whose budget this one's requests are charged to: itself, or its opener (see PageGuard).
    std::shared_ptr<WebWindow> charged();
    static gboolean on_user_press(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
    static void on_drop_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                             gpointer self);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
    gboolean decide_response(WebKitPolicyDecision* decision);

    GtkApp& app_;
    const std::string label_;
    WindowOptions options_;
    std::function<CloseDecision()> close_handler_;
    std::mutex close_mutex_;

    GtkWindow* window_ = nullptr;    // owned by GTK's list of toplevels; cleared on "destroy"
    GtkOverlay* overlay_ = nullptr;  // owned by the window
    Ref<WebKitWebView> view_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<StatusPageScheme> scheme_;  // status views only
    std::vector<Connection> connections_;
    // The last size and position while neither maximised nor tiled: what the window comes back to.
    std::optional<Size> normal_size_;
    std::optional<Point> normal_position_;

    bool asset_ = false;
    bool related_ = false;             // the view is a page's own new window, loaded by WebKit
    std::string own_uri_;              // the page the window was made for
    bool filtered_ = false;            // the view's top frame is held to its origin by a content filter
    std::weak_ptr<WebWindow> opener_;  // the window whose page asked for this one
    std::unique_ptr<window::PageGuard> guard_;
    Source blank_deadline_;  // a page-opened window not yet shown: when it goes, if still blank
};

}  // namespace platform::gtk
