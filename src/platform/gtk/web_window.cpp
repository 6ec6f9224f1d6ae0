/*
 * Puts a WebKit view into a GTK toplevel and steers both. create makes the object and runs build,
 * which gets the view in one of three ways (related to the page that opened it, prepared ahead, or
 * new in a web context), wires the signals and then starts the load. Methods that change the
 * window pass through alive, so they need the loop thread and an existing window; the is_
 * questions pass through ask and may come from another thread. Once window_ is null, both routes
 * answer that the window is gone.
 */
#include "platform/gtk/web_window.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <chrono>
#include <future>

#include "platform/gtk/application.hpp"
#include "platform/gtk/launch_token.hpp"
#include "platform/gtk/web_contexts.hpp"
#include "platform/gtk/web_view.hpp"
#include "util/fill.hpp"

namespace platform::gtk {
namespace {

// How long another thread waits for the loop to answer a window-state question.
constexpr auto kQueryTimeout = std::chrono::seconds(2);

// The null lists leave the script unrestricted by address. It runs in the top frame, ahead of the
// page's own scripts.
void add_user_script(WebKitUserContentManager* manager, const std::string& source) {
    auto script = Unique<WebKitUserScript, webkit_user_script_unref>(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

// GDK_HINT_MIN_SIZE tells GTK to read the two minimum fields alone, so the zeroes in the rest of
// the struct set no limit.
void set_min_size(GtkWindow* window, const Size& min) {
    GdkGeometry hints{};
    hints.min_width = min.width;
    hints.min_height = min.height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// Fresh settings with the values of `model` (the requesting view's), and `name` at the end of the user agent.
Ref<WebKitSettings> settings_like(WebKitSettings* model, const std::optional<std::string>& name) {
    auto settings = Ref<WebKitSettings>::adopt(webkit_settings_new());
    if (model) {
        guint count = 0;
        // The array is ours to free, but the specs in it belong to the class, hence a plain
        // g_free.
        Unique<GParamSpec*, g_free> specs(g_object_class_list_properties(G_OBJECT_GET_CLASS(model), &count));
        for (guint i = 0; i < count; ++i) {
            GParamSpec* spec = specs.get()[i];
            // Both access bits must be set: a read-only property has one of the two and is
            // skipped. Construct-only properties cannot be set on an object that already exists.
            if ((spec->flags & G_PARAM_READWRITE) != G_PARAM_READWRITE ||
                (spec->flags & (G_PARAM_CONSTRUCT_ONLY | G_PARAM_DEPRECATED)))
                continue;
            GValue value = G_VALUE_INIT;
            g_value_init(&value, spec->value_type);
            g_object_get_property(G_OBJECT(model), spec->name, &value);
            g_object_set_property(G_OBJECT(settings.get()), spec->name, &value);
            g_value_unset(&value);
        }
    }
    // Has to follow the copy: the user agent is itself one of the copied properties, so the loop
    // would overwrite the name with the model's value.
    if (name)
        webkit_settings_set_user_agent_with_application_details(settings.get(), "QuorMirel", name->c_str());
    return settings;
}

bool query_visible(GtkWindow* window) {
    return gtk_widget_get_visible(GTK_WIDGET(window));
}
// A window that was never realized has no GdkWindow yet and counts as not minimized.
bool query_minimized(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}
bool query_focused(GtkWindow* window) {
    return gtk_window_is_active(window);
}

}  // namespace

// Members are initialised in the order the class declares them, whatever this list says, so label_
// has to come before options_, whose initialiser moves options away.
WebWindow::WebWindow(GtkApp& app, WindowOptions options)
    : app_(app), label_(options.label), options_(std::move(options)) {}

// Two steps, because build calls weak_from_this, which yields nothing until a shared_ptr owns the
// object. When build fails, the pointer is dropped here and the caller gets only the error.
util::Result<std::shared_ptr<WebWindow>> WebWindow::create(GtkApp& app, WindowOptions options) {
    std::shared_ptr<WebWindow> window(new WebWindow(app, std::move(options)));
    if (auto built = window->build(); !built) return util::fail(built.error());
    return window;
}

// Both failure returns come before window_ is created, so a failed build leaves the destructor no
// toplevel to destroy.
util::Result<> WebWindow::build() {
    asset_ = std::holds_alternative<AppAsset>(options_.content);
    own_uri_ = std::visit(
        [](const auto& content) {
            if constexpr (std::is_same_v<std::decay_t<decltype(content)>, AppAsset>)
                return asset_uri(content.path);
            else
                return content.url;
        },
        options_.content);
    // For a prepared view this is replaced by the manager that view was made with, so that a
    // script added further down reaches its pages.
    auto manager = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    if (options_.opener) {
        // WebKit takes only a view related to the requesting one, and runs it with that view's content
        // manager (its scripts and filter); settings are the view's own, so its name reaches its pages there.
        const auto& opener = *std::static_pointer_cast<const Opener>(options_.opener);
        if (!opener.view) return util::fail(std::string("the requesting web view is gone"));
        auto settings = settings_like(webkit_web_view_get_settings(opener.view.get()), options_.page_name);
        view_ = new_web_view([&] {
            return g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener.view.get(), "settings",
                                settings.get(), nullptr);
        });
        related_ = true;
        // The requester may already be gone; then both members keep their defaults. The filter
        // mark is inherited because the related view runs with the requester's content manager,
        // where the filter sits.
        if (auto requester = of_view(opener.view.get())) {
            filtered_ = requester->filtered_;
            opener_ = requester;
        }
    } else if (auto prepared = asset_ ? Ref<WebKitWebView>() : app_.take_prepared_view(label_)) {
        // The view readied for this window, its web process already running; it gets this window's
        // settings before its first page.
        manager =
            Ref<WebKitUserContentManager>::ref(webkit_web_view_get_user_content_manager(prepared.get()));
        webkit_web_view_set_settings(prepared.get(), settings_like(nullptr, options_.page_name).get());
        view_ = std::move(prepared);
    } else {
        // assets() falls back to an ephemeral context, so the status page can open even when the
        // data directory is unusable. A console window has no such fallback and fails here.
        WebKitWebContext* context = nullptr;
        if (asset_) {
            context = app_.contexts().assets();
        } else if (auto persistent = app_.contexts().persistent()) {
            context = *persistent;
        } else {
            return util::fail(persistent.error());
        }
        auto settings = settings_like(nullptr, options_.page_name);
        view_ = new_web_view([&] {
            return g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                manager.get(), "settings", settings.get(), nullptr);
        });
    }
    // The last value is true for an asset window as it is; for other windows it is true only if
    // the web extension folder was found when the persistent context was made.
    guard_ = std::make_unique<window::PageGuard>(
        own_uri_, window::PageGuard::Kind{asset_, related_, asset_ || app_.contexts().frames_guarded()});
    GtkWidget* view = GTK_WIDGET(view_.get());
    // The view carries a weak pointer for of_view. A strong one would form a cycle, since the
    // window holds the view through view_, and neither would ever be freed.
    g_object_set_data_full(G_OBJECT(view), "quormirel-window", new std::weak_ptr<WebWindow>(weak_from_this()),
                           [](gpointer p) { delete static_cast<std::weak_ptr<WebWindow>*>(p); });
    if (options_.init_script) add_user_script(manager.get(), *options_.init_script);
    if (asset_) {
        bridge_ = std::make_unique<Bridge>(app_, app_.commands(), manager.get(), view_.get());
        scheme_ = std::make_unique<StatusPageScheme>(manager.get(), view_.get());
    }

    // GTK holds the toplevel until it is destroyed, so window_ is a borrowed pointer and not a
    // Ref.
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options_.title.c_str());
    gtk_window_set_resizable(window_, options_.resizable);
    if (options_.min_size) set_min_size(window_, *options_.min_size);
    if (asset_) {
        gtk_container_add(GTK_CONTAINER(window_), view);
    } else {
        overlay_ = GTK_OVERLAY(gtk_overlay_new());
        gtk_container_add(GTK_CONTAINER(overlay_), view);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
        gtk_widget_show(GTK_WIDGET(overlay_));
    }
    // Showing the toplevel does not show its children, so the view and its overlay are shown here,
    // whether or not the window appears yet.
    gtk_widget_show(view);
    (void)set_size(options_.inner_size);

    // The handlers get a bare this, so these connections must not outlast the object; connections_
    // holds them for that reason.
    auto* self = static_cast<gpointer>(this);
    connections_.emplace_back(window_, "delete-event", G_CALLBACK(on_delete), self);
    connections_.emplace_back(window_, "destroy", G_CALLBACK(on_destroy), self);
    connections_.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), self);
    connections_.emplace_back(view, "create", G_CALLBACK(on_create), self);
    connections_.emplace_back(view, "notify::title", G_CALLBACK(on_title), self);
    connections_.emplace_back(view, "notify::uri", G_CALLBACK(on_uri), self);
    connections_.emplace_back(view, "web-process-terminated", G_CALLBACK(on_terminated), self);
    connections_.emplace_back(view, "close", G_CALLBACK(on_page_close), self);
    connections_.emplace_back(view, "button-press-event", G_CALLBACK(on_user_press), self);
    connections_.emplace_back(view, "drag-data-received", G_CALLBACK(on_drop_data), self);
    connections_.emplace_back(view, "drag-drop", G_CALLBACK(on_drop), self);
    connections_.emplace_back(view, "permission-request", G_CALLBACK(on_permission), self);
    // GTK 3 delivers keys to the toplevel first but button presses to the widget under the
    // pointer, so the same handler listens on both.
    connections_.emplace_back(window_, "key-press-event", G_CALLBACK(on_user_press), self);
    connections_.emplace_back(view, "script-dialog", G_CALLBACK(on_script_dialog), self);
    connections_.emplace_back(view, "print", G_CALLBACK(on_print_request), self);
    attach_chrome();
    // On a prepared view refuse_placeholder was connected earlier and runs first. Its TRUE for the
    // placeholder ends the emission; for other navigations it returns FALSE and this handler
    // decides.
    connections_.emplace_back(view, "decide-policy", G_CALLBACK(on_decide_policy), self);
    if (related_) connections_.emplace_back(view, "ready-to-show", G_CALLBACK(on_ready_to_show), self);
    connections_.emplace_back(view, "load-failed", G_CALLBACK(on_load_failed), self);

    // Comes after the connections, so that the first load's signals find their handlers.
    start_loading();
    // A page-opened window waits until it holds the console (judge_page_opened).
    if (related_) {
        // Once, and only while the window waits: it is removed when the window is shown or goes.
        std::weak_ptr<WebWindow> weak = weak_from_this();
        // The timer holds a heap copy of the weak pointer, so a waiting timer does not keep the
        // window alive. GLib runs the last function, which frees the copy, both after firing and
        // on early removal.
        blank_deadline_ = Source(g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(window::kBlankWindowLimit.count()),
            +[](gpointer data) -> gboolean {
                if (auto window = static_cast<std::weak_ptr<WebWindow>*>(data)->lock()) {
                    // GLib drops the source itself after G_SOURCE_REMOVE, and removing a finished
                    // id again would log a critical, so blank_deadline_ is told first.
                    window->blank_deadline_.ended();
                    window->judge_page_opened(window::PageGuard::Moment::Deadline);
                }
                return G_SOURCE_REMOVE;
            },
            new std::weak_ptr<WebWindow>(weak),
            [](gpointer data) { delete static_cast<std::weak_ptr<WebWindow>*>(data); }));
    } else if (options_.visible) {
        // The visible option counts only here; a window opened by a page is not shown by build,
        // whatever the option says.
        gtk_widget_show(GTK_WIDGET(window_));
    }
    return {};
}

WebWindow::~WebWindow() {
    // Normally "destroy" has run; a window still open here belongs to an App being torn down on the loop
    // thread.
    if (window_) {
        // window_ is cleared and the handlers disconnected before the destroy, so that on_destroy
        // is not called on an object already in its destructor.
        auto* window = std::exchange(window_, nullptr);
        connections_.clear();
        gtk_widget_destroy(GTK_WIDGET(window));
    }
    // Both were built with the view's pointer. Dropping them in the body puts their end before
    // that of view_, which is released with the members.
    bridge_.reset();
    scheme_.reset();
}

// The C++ object can outlive its GTK window, as callers hold it by shared_ptr; window_ tells the
// two states apart. The text in `where` names the calling method for the thread assertion.
util::Result<> WebWindow::alive(const char* where) const {
    assert_on_loop(app_, where);
    if (!window_) return util::fail(util::fill("window {} is gone", label_));
    return {};
}

util::Result<> WebWindow::show() {
    if (auto ok = alive("WebWindow::show"); !ok) return ok;
    // Showing alone does not bring back a minimized window, so it is deiconified as well.
    gtk_window_deiconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
}

util::Result<> WebWindow::hide() {
    if (auto ok = alive("WebWindow::hide"); !ok) return ok;
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

util::Result<> WebWindow::focus() {
    if (auto ok = alive("WebWindow::focus"); !ok) return ok;
    present_with(window_, app_.take_raise_token());
    return {};
}

// Zero or negative sizes are refused before GTK sees them. build ignores that result, so a window
// with a bad inner_size is still made, without the size.
util::Result<> WebWindow::set_size(Size inner) {
    if (auto ok = alive("WebWindow::set_size"); !ok) return ok;
    if (inner.width <= 0 || inner.height <= 0)
        return util::fail(util::fill("invalid window size {}x{}", inner.width, inner.height));
    // The default size matters only until the window is first shown; the resize further down
    // covers one already on screen.
    gtk_window_set_default_size(window_, inner.width, inner.height);
    // A window that cannot be resized takes its content's requested size, so the view asks for it.
    if (!gtk_window_get_resizable(window_))
        gtk_widget_set_size_request(GTK_WIDGET(view_.get()), inner.width, inner.height);
    gtk_window_resize(window_, inner.width, inner.height);
    // What the window returns to when it opens maximised and is unmaximised later.
    normal_size_ = inner;
    return {};
}

util::Result<> WebWindow::center() {
    if (auto ok = alive("WebWindow::center"); !ok) return ok;
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) return {};
    // Already on screen: GTK only centres at mapping, so move it ourselves.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(window_)));
    // Without a monitor the window stays where it is, and the call still succeeds.
    if (!monitor) return {};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    // With a work area of 1920x1050 at (0, 30) and a window of 1200x800, this gives x = 0 + 360
    // and y = 30 + 125 = 155. A window wider than the area gets a negative offset and hangs over
    // equally on both sides.
    gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
}

util::Result<> WebWindow::move_to(Point position) {
    if (auto ok = alive("WebWindow::move_to"); !ok) return ok;
    // Cancels an earlier center(); otherwise GTK would centre the window again at mapping and lose
    // this position.
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    gtk_window_move(window_, position.x, position.y);
    normal_position_ = position;
    return {};
}

util::Result<> WebWindow::maximize() {
    if (auto ok = alive("WebWindow::maximize"); !ok) return ok;
    gtk_window_maximize(window_);
    return {};
}

util::Result<> WebWindow::set_title(std::string_view title) {
    if (auto ok = alive("WebWindow::set_title"); !ok) return ok;
    // GTK needs a terminated string, which a string_view does not promise, hence the copy.
    gtk_window_set_title(window_, std::string(title).c_str());
    return {};
}

// Asks the close handler first. A refusal leaves the window open and is still reported as success,
// so the result does not tell whether the window closed.
util::Result<> WebWindow::close() {
    if (auto ok = alive("WebWindow::close"); !ok) return ok;
    if (request_close()) gtk_widget_destroy(GTK_WIDGET(window_));
    return {};
}

// Unlike close, this does not consult the close handler.
util::Result<> WebWindow::destroy() {
    if (auto ok = alive("WebWindow::destroy"); !ok) return ok;
    gtk_widget_destroy(GTK_WIDGET(window_));
    return {};
}

// Success means only that the script was handed to WebKit: no callback is given, so neither its
// value nor an exception in it comes back. Scripts are refused while the view shows a page other
// than the window's own.
util::Result<> WebWindow::eval(std::string script) {
    if (auto ok = alive("WebWindow::eval"); !ok) return ok;
    if (!shows_own_page()) return util::fail(util::fill("window {} does not show its own page", label_));
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

util::Result<> WebWindow::reload() {
    if (auto ok = alive("WebWindow::reload"); !ok) return ok;
    // After a failed first load there is nothing to reload.
    if (!guard_->committed()) {
        load_own_page();
    } else {
        // The guard is told before the reload begins, so it already knows the load is the shell's
        // when the navigation arrives.
        guard_->shell_loads();
        webkit_web_view_reload(view_.get());
    }
    return {};
}

// The end of the process is reported through "web-process-terminated", which build connects to
// on_terminated.
util::Result<> WebWindow::terminate_web_process() {
    if (auto ok = alive("WebWindow::terminate_web_process"); !ok) return ok;
    webkit_web_view_terminate_web_process(view_.get());
    return {};
}

void WebWindow::set_close_handler(std::function<CloseDecision()> handler) {
    std::lock_guard lock(close_mutex_);
    close_handler_ = std::move(handler);
}

// Gives null for a null view, a view not built by build, a window already freed, and a window that
// no longer holds its view.
std::shared_ptr<WebWindow> WebWindow::of_view(WebKitWebView* view) {
    auto* weak =
        view ? static_cast<std::weak_ptr<WebWindow>*>(g_object_get_data(G_OBJECT(view), "quormirel-window"))
             : nullptr;
    auto window = weak ? weak->lock() : nullptr;
    return window && window->view_ ? window : nullptr;
}

void WebWindow::download_failed(const std::string& what) {
    // The callback is copied and the object held for the call, so the callback may drop the last
    // outside reference to this window.
    auto keep = shared_from_this();
    if (auto callback = options_.on_download_failed) callback(what);
}

// The handler is copied under the lock and called outside it, so it may itself call
// set_close_handler without deadlocking. With no handler set, closing is allowed.
bool WebWindow::request_close() {
    std::function<CloseDecision()> handler;
    {
        std::lock_guard lock(close_mutex_);
        handler = close_handler_;
    }
    auto keep = shared_from_this();
    return !handler || handler() != CloseDecision::Prevent;
}

util::Result<bool> WebWindow::is_visible() {
    return ask(query_visible);
}
util::Result<bool> WebWindow::is_minimized() {
    return ask(query_minimized);
}
util::Result<bool> WebWindow::is_focused() {
    return ask(query_focused);
}

// On the loop thread the query runs directly: posting it and waiting would block the very loop
// that has to answer, until the timeout. From another thread it is posted, and the caller waits up
// to kQueryTimeout.
util::Result<bool> WebWindow::ask(bool (*query)(GtkWindow*)) {
    const auto gone_text = util::fill("window {} is gone", label_);
    if (app_.on_loop_thread()) {
        if (!window_) return util::fail(gone_text);
        return query(window_);
    }
    // Shared with the posted work, because a caller that times out returns while the work may
    // still be queued and will set the value later.
    auto answer = std::make_shared<std::promise<util::Result<bool>>>();
    auto future = answer->get_future();
    std::weak_ptr<WebWindow> weak = weak_from_this();
    auto posted = app_.dispatch([weak, query, answer, gone_text] {
        auto self = weak.lock();
        // Checked when the work runs, not when it is posted, since the window can go in between.
        if (self && self->window_)
            answer->set_value(query(self->window_));
        else
            answer->set_value(util::fail(gone_text));
    });
    if (!posted) return util::fail(posted.error());
    // The work is dropped unrun when the loop ends first; the broken promise then answers.
    if (future.wait_for(kQueryTimeout) != std::future_status::ready)
        return util::fail(std::string("the event loop did not answer"));
    try {
        return future.get();
    } catch (const std::future_error&) {
        return util::fail(std::string("the event loop has ended"));
    }
}

}  // namespace platform::gtk
