/*
 * Stands in for the platform's application and windows in tests, without a display or a real event
 * loop. Posted work waits in queues until the test itself runs it with run_pending, run_until or
 * run_for on the loop thread. Windows made by create_window log the calls they accept and keep
 * simple state flags, which tests read back or set directly. Lists are guarded by a mutex and
 * handed out as copies, while callbacks run with the mutex released so that they can call back in.
 */
#include "fake_app.hpp"

#include <algorithm>

#include "run_event_text.hpp"

namespace testing_support {

using platform::CloseDecision;

FakeWindow::FakeWindow(FakeApp& app, platform::WindowOptions options)
    : app_(app), options_(std::move(options)), title_(options_.title), visible_(options_.visible) {}

void FakeWindow::record(std::string call) {
    // Takes the mutex itself, so the call macros come before a method locks for its own change.
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

// On the loop, refused once destroyed, and recorded as `call` (the name, or the name with its arguments).
#define QM_FAKE_WINDOW_CALL_AS(name, call)                                 \
    platform::assert_on_loop(app_, "FakeWindow::" #name);                  \
    if (destroyed_) return util::fail(std::string("window is destroyed")); \
    record(call)
// Expands to several statements with an early return, so it must stand as a statement of its own,
// not as the unbraced branch of an if. A refused call returns before record and leaves no trace.
#define QM_FAKE_WINDOW_CALL(name) QM_FAKE_WINDOW_CALL_AS(name, #name)

util::Result<> FakeWindow::show() {
    QM_FAKE_WINDOW_CALL(show);
    visible_ = true;
    // Showing also ends the minimized state but does not give focus; hide in turn leaves the other
    // two flags alone.
    minimized_ = false;
    return {};
}
util::Result<> FakeWindow::hide() {
    QM_FAKE_WINDOW_CALL(hide);
    visible_ = false;
    return {};
}
util::Result<> FakeWindow::focus() {
    QM_FAKE_WINDOW_CALL(focus);
    // Only this window's flag changes: other windows keep theirs, so several can report focus at
    // once.
    focused_ = true;
    return {};
}
util::Result<> FakeWindow::set_size(platform::Size inner) {
    // Logged as "set_size 1280x840"; the size is kept nowhere else, so tests check the log.
    QM_FAKE_WINDOW_CALL_AS(set_size,
                           "set_size " + std::to_string(inner.width) + "x" + std::to_string(inner.height));
    return {};
}
util::Result<> FakeWindow::center() {
    QM_FAKE_WINDOW_CALL(center);
    return {};
}
util::Result<> FakeWindow::move_to(platform::Point position) {
    QM_FAKE_WINDOW_CALL_AS(move_to,
                           "move_to " + std::to_string(position.x) + "," + std::to_string(position.y));
    return {};
}
util::Result<> FakeWindow::maximize() {
    QM_FAKE_WINDOW_CALL(maximize);
    return {};
}
util::Result<> FakeWindow::set_title(std::string_view title) {
    // The log holds only the name; the new text is read through title().
    QM_FAKE_WINDOW_CALL(set_title);
    std::lock_guard lock(mutex_);
    title_ = std::string(title);
    return {};
}
util::Result<> FakeWindow::close() {
    QM_FAKE_WINDOW_CALL(close);
    std::function<CloseDecision()> handler;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called without it, because the handler may call methods of
        // this window that lock, such as hide.
        handler = close_handler_;
    }
    // A prevented close still reports success and stays in the log; the window lives on.
    if (handler && handler() == CloseDecision::Prevent) return {};
    // Marked before the app is told, so a call made during that notification is already refused.
    destroyed_ = true;
    app_.window_gone(label());
    return {};
}
util::Result<> FakeWindow::destroy() {
    // The close handler is not asked, so unlike close this cannot be prevented.
    QM_FAKE_WINDOW_CALL(destroy);
    destroyed_ = true;
    app_.window_gone(label());
    return {};
}
util::Result<> FakeWindow::eval(std::string script) {
    QM_FAKE_WINDOW_CALL(eval);
    std::lock_guard lock(mutex_);
    // The script is kept, not run, so no effect of it ever comes back to the caller.
    scripts_.push_back(std::move(script));
    return {};
}
util::Result<> FakeWindow::reload() {
    // No page load event follows; a test sends one itself with page_load.
    QM_FAKE_WINDOW_CALL(reload);
    return {};
}
util::Result<> FakeWindow::terminate_web_process() {
    QM_FAKE_WINDOW_CALL(terminate_web_process);
    return {};
}
#undef QM_FAKE_WINDOW_CALL
#undef QM_FAKE_WINDOW_CALL_AS

void FakeWindow::set_close_handler(std::function<CloseDecision()> handler) {
    std::lock_guard lock(mutex_);
    // Replaces the previous handler; an empty function removes it, and close then goes ahead
    // unasked.
    close_handler_ = std::move(handler);
}

util::Result<bool> FakeWindow::is_visible() {
    // Queries are neither logged nor tied to the loop thread. They fail for a destroyed window, or
    // while fail_queries_ imitates a platform that does not reply.
    if (fail_queries_ || destroyed_) return util::fail(std::string("no answer"));
    return visible_.load();
}
util::Result<bool> FakeWindow::is_minimized() {
    if (fail_queries_ || destroyed_) return util::fail(std::string("no answer"));
    return minimized_.load();
}
util::Result<bool> FakeWindow::is_focused() {
    if (fail_queries_ || destroyed_) return util::fail(std::string("no answer"));
    return focused_.load();
}

std::vector<std::string> FakeWindow::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}
std::vector<std::string> FakeWindow::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}
std::string FakeWindow::last_script() const {
    std::lock_guard lock(mutex_);
    // An empty result can mean that no script was evaluated, or that the last one was empty.
    return scripts_.empty() ? std::string() : scripts_.back();
}
std::string FakeWindow::title() const {
    std::lock_guard lock(mutex_);
    return title_;
}

void FakeWindow::page_load(platform::PageLoad event) {
    platform::assert_on_loop(app_, "FakeWindow::page_load");
    if (options_.on_page_load) options_.on_page_load(event);
}

void FakeWindow::set_state(bool visible, bool minimized, bool focused) {
    // Sets the flags without logging a call, as when the user rather than the program changed the
    // window. They are stored one by one, so another thread may see a mix of old and new.
    visible_ = visible;
    minimized_ = minimized;
    focused_ = focused;
}

// ---- FakeApp ----

FakeApp::FakeApp() : loop_thread_(std::this_thread::get_id()) {}

FakeApp::~FakeApp() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that the joins happen without the lock: an answer still running may call
        // dispatch, which needs it. Destroying a thread that was not joined would end the program.
        threads.swap(answer_threads_);
    }
    for (auto& t : threads)
        t.join();
}

util::Result<> FakeApp::dispatch(std::function<void()> work) {
    if (loop_closed_) return util::fail(std::string("the event loop is gone"));
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // Wakes a run_until that is waiting in the loop thread for work from another thread.
    work_ready_.notify_all();
    return {};
}

util::Result<> FakeApp::dispatch_after(std::chrono::milliseconds delay, std::function<void()> work) {
    if (loop_closed_) return util::fail(std::string("the event loop is gone"));
    std::lock_guard lock(mutex_);
    // Nobody is woken here: run_pending compares the due time with the clock, so the work runs at
    // the first pass after it.
    later_.emplace_back(std::chrono::steady_clock::now() + delay, std::move(work));
    return {};
}

util::Result<std::shared_ptr<platform::Window>> FakeApp::create_window(platform::WindowOptions options) {
    platform::assert_on_loop(*this, "FakeApp::create_window");
    // Both refusals come before the window exists, so a refused one never shows up in created().
    if (refuse_windows_) return util::fail(std::string("refused by the fake platform"));
    if (auto allowed = may_create(options.label); !allowed) return util::fail(allowed.error());
    auto w = std::make_shared<FakeWindow>(*this, std::move(options));
    {
        std::lock_guard lock(mutex_);
        // A prepared view goes to the first window with its label and external content, and only
        // once. A window with the label but other content leaves it waiting.
        if (prepared_ == w->label() && std::holds_alternative<platform::ExternalUrl>(w->options().content)) {
            w->took_prepared_view_ = true;
            prepared_.reset();
        }
        // Keeps the window alive after it is destroyed, so its log can still be read.
        created_.push_back(w);
    }
    add_window(w);
    return w;
}

void FakeApp::prepare_view(std::string_view label) {
    platform::assert_on_loop(*this, "FakeApp::prepare_view");
    std::lock_guard lock(mutex_);
    // There is one slot: preparing a second label replaces the first.
    prepared_ = std::string(label);
}

void FakeApp::drop_prepared_view() {
    platform::assert_on_loop(*this, "FakeApp::drop_prepared_view");
    std::lock_guard lock(mutex_);
    prepared_.reset();
}

std::optional<std::string> FakeApp::prepared() const {
    std::lock_guard lock(mutex_);
    return prepared_;
}

std::shared_ptr<FakeWindow> FakeApp::fake(std::string_view label) {
    // The cast relies on create_window registering nothing but FakeWindow objects.
    return std::static_pointer_cast<FakeWindow>(window(label));
}

std::vector<std::shared_ptr<FakeWindow>> FakeApp::created() const {
    std::lock_guard lock(mutex_);
    return created_;
}

void FakeApp::run_event(platform::RunEventKind kind, platform::ExitRequest* request) {
    // The handler runs before the event is logged, so the text and the "exit-prevented" entry
    // after it reflect what the handler decided.
    if (on_run_event) on_run_event(*this, kind, request);
    std::lock_guard lock(mutex_);
    events_.push_back(run_event_text(kind, request));
    if (request && request->prevented()) events_.push_back("exit-prevented");
}

// As on GTK: work still queued is dropped unrun, and nothing more can be posted.
void FakeApp::stop_loop() {
    loop_closed_ = true;
    // Declared outside the locked block so that the dropped closures are destroyed after the mutex
    // is released; whatever they own may call back into the app.
    std::deque<std::function<void()>> dropped;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> dropped_later;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
        dropped_later.swap(later_);
        prepared_.reset();
    }
}

std::vector<std::string> FakeApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void FakeApp::message_dialog(platform::MessageDialog dialog, std::function<void(bool)> answer) {
    {
        std::lock_guard lock(mutex_);
        // Nothing is shown; the dialog stays unanswered until the test calls answer_dialog.
        dialogs_.push_back({std::move(dialog), std::move(answer)});
    }
    work_ready_.notify_all();
}

std::vector<RecordedDialog> FakeApp::dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

bool FakeApp::answer_dialog(bool confirmed) {
    std::lock_guard lock(mutex_);
    if (answered_ >= dialogs_.size()) return false;
    // Dialogs are answered oldest first: with two recorded, the third call returns false.
    auto answer = dialogs_[answered_++].answer;
    // The answer arrives on a thread of its own, so code that needs the loop has to dispatch from
    // it. The destructor waits for it to finish.
    answer_threads_.emplace_back([answer, confirmed] { answer(confirmed); });
    return true;
}

void FakeApp::raise_with(platform::LaunchToken token) {
    platform::assert_on_loop(*this, "FakeApp::raise_with");
    std::lock_guard lock(mutex_);
    raise_tokens_.push_back(std::move(token));
}
std::string FakeApp::launch_token_for(std::string_view label) {
    platform::assert_on_loop(*this, "FakeApp::launch_token_for");
    std::lock_guard lock(mutex_);
    // Logged before the refusal, so refused requests count towards the number too: a first request
    // for "main" gives "token-1-main".
    launch_tokens_asked_.emplace_back(label);
    if (no_launch_tokens_) return {};
    return "token-" + std::to_string(launch_tokens_asked_.size()) + "-" + std::string(label);
}
std::vector<platform::LaunchToken> FakeApp::raise_tokens() const {
    std::lock_guard lock(mutex_);
    return raise_tokens_;
}
std::vector<std::string> FakeApp::launch_tokens_asked() const {
    std::lock_guard lock(mutex_);
    return launch_tokens_asked_;
}
std::vector<platform::Rect> FakeApp::monitors() {
    std::lock_guard lock(mutex_);
    return monitors_;
}
void FakeApp::set_monitors(std::vector<platform::Rect> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}
util::Result<std::filesystem::path> FakeApp::data_dir() {
    return data_dir_;
}
util::Result<std::filesystem::path> FakeApp::resource_dir() {
    return util::fail(std::string("no resource directory"));
}

void FakeApp::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        // The code is logged at once, even after the loop has closed, while the exit itself waits
        // in the queue for the next run_pending.
        exit_codes_.push_back(code);
    }
    (void)dispatch([this, code] { exit_on_loop(code); });
    work_ready_.notify_all();
}

std::vector<int> FakeApp::exit_codes() const {
    std::lock_guard lock(mutex_);
    return exit_codes_;
}

int FakeApp::run_pending() {
    platform::assert_on_loop(*this, "FakeApp::run_pending");
    int ran = 0;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // Work that is due joins the end of the queue in the order it was posted, not by due time:
        // of two entries due in the same pass, the one posted first runs first.
        for (auto it = later_.begin(); it != later_.end();) {
            if (it->first > now) {
                ++it;
                continue;
            }
            queue_.push_back(std::move(it->second));
            it = later_.erase(it);
        }
    }
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            // Work posted by running work is run and counted in the same pass, so a task that
            // keeps reposting itself would never let this return. Delayed work that falls due
            // meanwhile waits for the next call.
            if (queue_.empty()) return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++ran;
    }
}

bool FakeApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        run_pending();
        // Tested before the deadline, so even a timeout of zero gets one pass over the queue and
        // one check.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock lock(mutex_);
        // Waits 5 ms at most, because neither delayed work falling due nor a change in what `done`
        // looks at signals the condition.
        work_ready_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !queue_.empty(); });
    }
}

void FakeApp::run_for(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    // The extra second keeps the timeout behind the condition: for 200 ms the condition holds at
    // 200 and the limit would come at about 1200.
    run_until([&] { return std::chrono::steady_clock::now() >= until; }, duration + std::chrono::seconds(1));
}

}  // namespace testing_support
