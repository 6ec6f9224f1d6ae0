#pragma once
// A recording stand-in for the desktop: windows are records, dispatched work waits until the test runs it on
// the "event-loop thread" (the thread that created the FakeApp), dialogs wait for the test's answer. The
// window registry, the last-window rule and the exit events are the real application's (platform::AppRules).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/app_rules.hpp"

namespace testing_support {

class FakeApp;

class FakeWindow : public platform::Window {
  public:
    FakeWindow(FakeApp& app, platform::WindowOptions options);

    const std::string& label() const override { return options_.label; }
    util::Result<> show() override;
    util::Result<> hide() override;
    util::Result<> focus() override;
    util::Result<> set_size(platform::Size inner) override;
    util::Result<> center() override;
    util::Result<> move_to(platform::Point position) override;
    util::Result<> maximize() override;
    util::Result<> set_title(std::string_view title) override;
    util::Result<> close() override;
    util::Result<> destroy() override;
    util::Result<> eval(std::string script) override;
    util::Result<> reload() override;
    util::Result<> terminate_web_process() override;
    void set_close_handler(std::function<platform::CloseDecision()> handler) override;
    util::Result<bool> is_visible() override;
    util::Result<bool> is_minimized() override;
    util::Result<bool> is_focused() override;

    // What the test looks at.
    const platform::WindowOptions& options() const { return options_; }
    std::vector<std::string> calls() const;    // "show", "focus", "set_size 520x380", "center", "close", ...
    std::vector<std::string> scripts() const;  // every eval'd script, in order
    std::string last_script() const;
    std::string title() const;
    bool destroyed() const { return destroyed_; }
    // Whether the window took the view prepared for its label.
    bool took_prepared_view() const { return took_prepared_view_; }

    // What the test makes happen (loop thread).
    void page_load(platform::PageLoad event);
    void set_state(bool visible, bool minimized, bool focused);
    void fail_queries(bool fail) { fail_queries_ = fail; }

  private:
    void record(std::string call);

    FakeApp& app_;
    platform::WindowOptions options_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> scripts_;
    std::string title_;
    std::function<platform::CloseDecision()> close_handler_;
    std::atomic<bool> destroyed_{false};
    std::atomic<bool> visible_;
    std::atomic<bool> minimized_{false};
    std::atomic<bool> focused_{false};
    std::atomic<bool> fail_queries_{false};
    bool took_prepared_view_ = false;

    friend class FakeApp;
};

struct RecordedDialog {
    platform::MessageDialog dialog;
    std::function<void(bool)> answer;
};

class FakeApp : public platform::AppRules {
  public:
    FakeApp();
    ~FakeApp() override;

    util::Result<> dispatch(std::function<void()> work) override;
    // Queued once `delay` has passed, as the test loop runs.
    util::Result<> dispatch_after(std::chrono::milliseconds delay, std::function<void()> work) override;
    bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }
    util::Result<std::shared_ptr<platform::Window>> create_window(platform::WindowOptions options) override;
    void prepare_view(std::string_view label) override;
    void drop_prepared_view() override;
    void message_dialog(platform::MessageDialog dialog, std::function<void(bool)> answer) override;
    void raise_with(platform::LaunchToken token) override;
    std::string launch_token_for(std::string_view label) override;
    std::vector<platform::Rect> monitors() override;
    util::Result<std::filesystem::path> data_dir() override;
    util::Result<std::filesystem::path> resource_dir() override;
    void exit(int code) override;

    // ---- the test's side ----
    // Runs queued work on the calling thread, which must be the loop thread; answers how many ran.
    int run_pending();
    // Runs queued work until `done` holds or `timeout` passes; answers `done()`.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000));
    // Keeps running queued work for `duration`.
    void run_for(std::chrono::milliseconds duration);

    std::shared_ptr<FakeWindow> fake(std::string_view label);
    // The label a view is prepared for and not yet taken.
    std::optional<std::string> prepared() const;
    // Every window ever created, in order, including destroyed ones.
    std::vector<std::shared_ptr<FakeWindow>> created() const;

    void set_data_dir(util::Result<std::filesystem::path> dir) { data_dir_ = std::move(dir); }
    void set_monitors(std::vector<platform::Rect> monitors);
    void refuse_windows(bool refuse) { refuse_windows_ = refuse; }
    // The tokens raise_with was given, in order, and the labels launch tokens were asked for; each token
    // made is "token-<n>-<label>", counting from 1.
    std::vector<platform::LaunchToken> raise_tokens() const;
    std::vector<std::string> launch_tokens_asked() const;
    // From now on the desktop gives no launch tokens (an empty one each time).
    void give_no_launch_tokens() { no_launch_tokens_ = true; }
    // After this, dispatch fails as if the loop had ended.
    void close_loop() { loop_closed_ = true; }

    // The codes passed to exit(), as they were passed.
    std::vector<int> exit_codes() const;
    // The run-event callback, as the shell's main installs one; every event is also recorded:
    // "exit-requested" (the last window went), "exit-requested <code>", "exit-prevented", "exiting".
    std::function<void(platform::App&, platform::RunEventKind, platform::ExitRequest*)> on_run_event;
    std::vector<std::string> events() const;

    std::vector<RecordedDialog> dialogs() const;
    // Answers the oldest unanswered dialog, on a thread of its own as the real one does.
    bool answer_dialog(bool confirmed);

  private:
    void run_event(platform::RunEventKind kind, platform::ExitRequest* request) override;
    void stop_loop() override;

    std::thread::id loop_thread_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> later_;
    std::vector<std::shared_ptr<FakeWindow>> created_;
    std::optional<std::string> prepared_;
    std::vector<int> exit_codes_;
    std::vector<std::string> events_;
    std::vector<RecordedDialog> dialogs_;
    std::size_t answered_ = 0;
    std::vector<std::thread> answer_threads_;
    util::Result<std::filesystem::path> data_dir_ = util::fail(std::string("no data directory"));
    std::vector<platform::Rect> monitors_{{0, 0, 1920, 1080}};
    std::vector<platform::LaunchToken> raise_tokens_;
    std::vector<std::string> launch_tokens_asked_;
    std::atomic<bool> no_launch_tokens_{false};
    std::atomic<bool> refuse_windows_{false};
    std::atomic<bool> loop_closed_{false};
};

}  // namespace testing_support
