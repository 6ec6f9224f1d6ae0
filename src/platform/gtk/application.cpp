/*
 * Runs closures on the GTK main loop and takes the application down in order. Each closure passed
 * to dispatch or dispatch_after becomes a Task owned by a GLib source, and pending_ lists it so
 * that close_dispatch can cancel it. Pending tasks and answer threads have a mutex each; the
 * prepared view, raise token and dialogs have none and belong to the loop thread. stop_loop ends
 * dispatching and quits gtk_main, then shut_down joins the answer threads and releases windows
 * before web contexts.
 */
#include "platform/gtk/application.hpp"

#include <gtk/gtk.h>

#include "os/thread.hpp"
#include "platform/gtk/launch_token.hpp"
#include "platform/gtk/web_window.hpp"
#include "platform/manifest.hpp"
#include "settings/xdg.hpp"
#include "util/fill.hpp"

namespace platform::gtk {

// Owned by its GLib source once posted; pending_ holds a plain pointer, which drop_task erases
// before the memory goes.
struct GtkApp::Task {
    GtkApp* app;
    std::function<void()> work;
    guint source = 0;
};

GtkApp::GtkApp(RunCallbacks callbacks)
    : callbacks_(std::move(callbacks)), contexts_([this] { return data_dir(); }, downloads_) {}

GtkApp::~GtkApp() {
    shut_down();
}

// GLib counts a thread as owner only while it has the context acquired, as gtk_main does, so
// outside the loop even the main thread normally gets false.
bool GtkApp::on_loop_thread() const {
    return g_main_context_is_owner(g_main_context_default());
}

util::Result<> GtkApp::dispatch(std::function<void()> work) {
    return dispatch_after(std::chrono::milliseconds(0), std::move(work));
}

util::Result<> GtkApp::dispatch_after(std::chrono::milliseconds delay, std::function<void()> work) {
    // Declared before the lock, so a refused closure is destroyed after the mutex is released.
    auto task = std::make_unique<Task>(Task{this, std::move(work)});
    std::lock_guard lock(dispatch_mutex_);
    if (!dispatch_open_) return util::fail(std::string("the event loop has ended"));
    Task* raw = task.release();
    pending_.insert(raw);
    // The lock is held until the source id is stored: the loop may run the task at once, but
    // drop_task needs the mutex before freeing it. A delay of 0 or less becomes an idle source,
    // raised to default priority so redraws don't hold it back.
    raw->source = delay.count() > 0
                      ? g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_task,
                                           raw, drop_task)
                      : g_idle_add_full(G_PRIORITY_DEFAULT, run_task, raw, drop_task);
    return {};
}

gboolean GtkApp::run_task(gpointer data) {
    auto& work = static_cast<Task*>(data)->work;
    if (work) work();
    return G_SOURCE_REMOVE;
}

// Runs whether or not the work ran: the closure is freed either way.
void GtkApp::drop_task(gpointer data) {
    // Locals die in reverse order, so the closure is destroyed with the mutex already free.
    std::unique_ptr<Task> task(static_cast<Task*>(data));
    std::lock_guard lock(task->app->dispatch_mutex_);
    task->app->pending_.erase(task.get());
}

void GtkApp::close_dispatch() {
    std::vector<guint> sources;
    {
        // Closing and collecting under one lock leaves no gap for a new task to slip in unlisted.
        std::lock_guard lock(dispatch_mutex_);
        dispatch_open_ = false;
        for (auto* task : pending_)
            sources.push_back(task->source);
    }
    // Outside the lock: removing a source frees its closure, whose destructor may call back into us.
    for (guint source : sources)
        g_source_remove(source);
}

void GtkApp::start() {
    run_event(RunEventKind::Ready, nullptr);
    if (callbacks_.setup) callbacks_.setup(*this);
}

void GtkApp::run_event(RunEventKind kind, ExitRequest* request) {
    if (callbacks_.run_event) callbacks_.run_event(*this, kind, request);
}

util::Result<std::shared_ptr<Window>> GtkApp::create_window(WindowOptions options) {
    assert_on_loop(*this, "GtkApp::create_window");
    // The label is read before options is moved from, and a refused or failed window is not
    // registered.
    if (auto allowed = may_create(options.label); !allowed) return util::fail(allowed.error());
    auto created = WebWindow::create(*this, std::move(options));
    if (!created) return util::fail(created.error());
    add_window(*created);
    return std::shared_ptr<Window>(*created);
}

void GtkApp::prepare_view(std::string_view label) {
    assert_on_loop(*this, "GtkApp::prepare_view");
    // At most one view is kept, so a new request drops the earlier one whatever its label, even
    // while the application is ending.
    prepared_.reset();
    if (ending()) return;
    // Console windows live in the persistent context; without one the window reports the failure itself.
    if (auto context = contexts_.persistent())
        prepared_ = std::make_unique<PreparedView>(*context, std::string(label));
}

void GtkApp::drop_prepared_view() {
    assert_on_loop(*this, "GtkApp::drop_prepared_view");
    prepared_.reset();
}

Ref<WebKitWebView> GtkApp::take_prepared_view(const std::string& label) {
    if (!prepared_ || prepared_->label() != label) return {};
    auto view = prepared_->take();
    prepared_.reset();
    return view;
}

void GtkApp::raise_with(LaunchToken token) {
    assert_on_loop(*this, "GtkApp::raise_with");
    raise_token_ = std::move(token);
}

std::string GtkApp::launch_token_for(std::string_view label) {
    assert_on_loop(*this, "GtkApp::launch_token_for");
    auto from = std::dynamic_pointer_cast<WebWindow>(window(label));
    return startup_id_from(from ? from->widget() : nullptr);
}

std::vector<Rect> GtkApp::monitors() {
    assert_on_loop(*this, "GtkApp::monitors");
    std::vector<Rect> areas;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return areas;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        areas.push_back({area.x, area.y, area.width, area.height});
    }
    return areas;
}

double GtkApp::text_scale() {
    assert_on_loop(*this, "GtkApp::text_scale");
    // GTK's resolution carries the text scaling (GDK_DPI_SCALE, GNOME's text-scaling-factor); 96 is 1.
    GdkScreen* screen = gdk_screen_get_default();
    const double resolution = screen ? gdk_screen_get_resolution(screen) : -1;
    // A resolution of 120 gives 1.25; a missing screen or an unset resolution, both -1, gives 1.0.
    return resolution > 0 ? resolution / 96.0 : 1.0;
}

void GtkApp::exit(int code) {
    (void)dispatch([this, code] { exit_on_loop(code); });
}

void GtkApp::stop_loop() {
    prepared_.reset();
    // Nothing is left half-written under the name the user chose.
    downloads_.cancel_all();
    // Open message dialogs go too; they answer "not confirmed" as they go.
    auto dialogs = dialogs_;
    // Walks the copy because each destroy signal erases its dialog from dialogs_.
    for (auto* dialog : dialogs)
        gtk_widget_destroy(dialog);
    close_dispatch();
    gtk_main_quit();
}

void GtkApp::track_dialog(GtkWidget* dialog) {
    dialogs_.push_back(dialog);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer self) {
                         auto& list = static_cast<GtkApp*>(self)->dialogs_;
                         std::erase(list, gone);
                     }),
                     this);
}

void GtkApp::answer_on_thread(std::function<void()> answer) {
    std::lock_guard lock(threads_mutex_);
    answer_threads_.push_back(os::start_thread(std::move(answer)));
}

void GtkApp::shut_down() {
    // New work is refused before the joins, so an answer thread that dispatches late gets an error
    // back. A repeat call from the destructor finds no threads left.
    close_dispatch();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threads_mutex_);
        threads.swap(answer_threads_);
    }
    for (auto& thread : threads)
        thread.join();
    take_windows().clear();
    prepared_.reset();
    contexts_.reset();
}

util::Result<std::filesystem::path> GtkApp::data_dir() {
    // Qualified, because a plain data_dir() here would name this member and recurse.
    return gtk::data_dir();
}

util::Result<std::filesystem::path> GtkApp::resource_dir() {
    return gtk::resource_dir();
}

util::Result<std::filesystem::path> data_dir() {
    auto base = xdg::data_home();
    if (!base) return util::fail(base.error());
    return *base / manifest::kIdentifier;
}

util::Result<std::filesystem::path> cache_dir() {
    auto base = xdg::cache_home();
    if (!base) return util::fail(base.error());
    return *base / manifest::kIdentifier;
}

util::Result<std::filesystem::path> resource_dir() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return util::fail(util::fill("cannot find the program's own path: {}", error.message()));
    // A program at /usr/bin/app gives /usr/libexec/quor-mirel-desktop. The link names the real
    // executable, so starting through a symlink doesn't shift the result.
    const auto dir = (exe.parent_path() / ".." / "libexec" / "quor-mirel-desktop").lexically_normal();
    if (!std::filesystem::is_directory(dir, error)) return util::fail(util::fill("{} does not exist", dir));
    return dir;
}

}  // namespace platform::gtk
