#pragma once
// The App on GTK: the default main context is the event loop, windows are WebWindow objects kept by label.
#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/app_rules.hpp"
#include "platform/gtk/downloads.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/prepared_view.hpp"
#include "platform/gtk/web_contexts.hpp"

namespace platform::gtk {

class WebWindow;

class GtkApp final : public AppRules {
  public:
    explicit GtkApp(RunCallbacks callbacks);
    ~GtkApp() override;
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    util::Result<> dispatch(std::function<void()> work) override;
    util::Result<> dispatch_after(std::chrono::milliseconds delay, std::function<void()> work) override;
    bool on_loop_thread() const override;
    util::Result<std::shared_ptr<Window>> create_window(WindowOptions options) override;
    void prepare_view(std::string_view label) override;
    void drop_prepared_view() override;
    void message_dialog(MessageDialog dialog, std::function<void(bool confirmed)> answer) override;
    void raise_with(LaunchToken token) override;
    std::string launch_token_for(std::string_view label) override;
    std::vector<Rect> monitors() override;
    double text_scale() override;
    util::Result<std::filesystem::path> data_dir() override;
    util::Result<std::filesystem::path> resource_dir() override;
    void exit(int code) override;

    // ---- used by run() and the windows, all on the loop thread ----
    // The first work of the loop: the Ready event, then setup.
    void start();
    // Ends what the loop left behind: pending work, windows, dialog answer threads. Called after gtk_main.
    void shut_down();

    WebContexts& contexts() { return contexts_; }
    // The view prepared for a window labelled `label`, taken over by the caller; null when there is none.
    Ref<WebKitWebView> take_prepared_view(const std::string& label);
    const CommandHandler& commands() const { return callbacks_.commands; }
    // The token the next raised window presents itself with, given up to it.
    LaunchToken take_raise_token() { return std::exchange(raise_token_, {}); }
    // An open message dialog, destroyed with the loop if still open then.
    void track_dialog(GtkWidget* dialog);
    // The one script dialog and the one print dialog the pages have open, null when none: a page gets one of
    // each at a time.
    struct PageDialogs {
        GtkWidget* script = nullptr;
        GtkWidget* print = nullptr;
    };
    PageDialogs& page_dialogs() { return page_dialogs_; }
    // Runs `answer` on a thread of its own that shut_down joins.
    void answer_on_thread(std::function<void()> answer);

  private:
    struct Task;
    static gboolean run_task(gpointer data);
    static void drop_task(gpointer data);

    void run_event(RunEventKind kind, ExitRequest* request) override;
    void stop_loop() override;
    void close_dispatch();

    RunCallbacks callbacks_;
    Downloads downloads_;  // before the contexts, which hand it their downloads
    WebContexts contexts_;
    std::unique_ptr<PreparedView> prepared_;  // loop thread only
    LaunchToken raise_token_;                 // loop thread only

    std::mutex dispatch_mutex_;
    bool dispatch_open_ = true;
    std::unordered_set<Task*> pending_;

    std::mutex threads_mutex_;
    std::vector<std::thread> answer_threads_;

    std::vector<GtkWidget*> dialogs_;  // loop thread only
    PageDialogs page_dialogs_;         // loop thread only
};

}  // namespace platform::gtk
