#pragma once
// The session `main` owns: the one Supervisor, begun before the window system is up, the window-state store,
// the quit flow and the watchdog, joined by the windows once the event loop runs, the way later launches and
// termination signals come in, and ended so that no server, thread or claim outlives it. Each part is handed
// what it needs; nothing is looked up at run time.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "entry/launch_target.hpp"
#include "entry/setup.hpp"
#include "i18n/i18n.hpp"
#include "os/fd.hpp"
#include "platform/app.hpp"
#include "platform/launch_token.hpp"
#include "platform/notifications.hpp"
#include "settings/timings.hpp"
#include "util/result.hpp"

class Supervisor;

namespace quit {
class Flow;
}
namespace watchdog {
class Thread;
}
namespace window {
class WindowStateStore;
}

namespace entry {

class Session {
  public:
    // The session for what setup came to: `start`, or the fatal window's message when setup stopped early.
    // The password goes to the server only. Later launches come in through `launches`, which the session
    // owns from now on (a fresh one when none is given).
    Session(i18n::Lang lang, util::Result<SessionStart> start, std::optional<std::string> password,
            Timings timings = {}, std::unique_ptr<LaunchTarget> launches = nullptr);
    // As end().
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Any thread, before the windows: the server starts as soon as its port and executable are known. Nothing
    // is shown yet; what the start comes to, a failure too, waits for the windows. From now on a termination
    // signal (install_signal_handlers) quits the shell: its windows first, then the server with the short
    // grace.
    void begin();
    // Event-loop thread, as setup: the fatal window when setup stopped early; otherwise the windows join and
    // show whatever the start has come to meanwhile, and the watchdog starts. Either way later launches reach
    // the windows from now on. Failures while the user is elsewhere go to `notifications`, when given.
    void show(platform::App& app, std::shared_ptr<platform::Notifications> notifications = nullptr);
    // After the loop, also one that never ran: no launch is taken any more, the watchdog stops, no server
    // outlives the shell, the signal watch ends, and the single instance gives its name back.
    void end();

    // Single-instance thread: another launch wants this instance brought forward; the window that comes
    // forward presents itself with that launch's token, when it had one. One before the windows is held
    // until they join. False once the shell is quitting or its loop has ended: that launch is not taken.
    bool second_launch(platform::LaunchToken token);
    // Event-loop thread: an application event. The loop ending saves the window state and stops the server;
    // an exit request without a status (the last window went) goes to the quit flow, which may prevent it.
    void run_event(platform::App& app, platform::RunEventKind kind, platform::ExitRequest* request);
    // Event-loop thread: a command from a status page; nullopt when there is no such command.
    std::optional<util::Result<>> command(platform::App& app, std::string_view name,
                                          const nlohmann::json& args);

    // The supervisor, when setup got as far as making one.
    const std::shared_ptr<Supervisor>& supervisor() const { return supervisor_; }
    // The quit flow the windows start.
    quit::Flow& quit_flow() const { return *quit_; }

  private:
    void take_launches(platform::App& app);
    // A launch carried out, once the windows have joined.
    bool bring_forward(platform::LaunchToken token);
    void stop_server();
    void stop_watching();

    platform::App* app_ = nullptr;  // from show() on
    i18n::Lang lang_;
    util::Result<SessionStart> start_;
    std::shared_ptr<Supervisor> supervisor_;
    std::shared_ptr<window::WindowStateStore> store_;
    std::unique_ptr<watchdog::Thread> watchdog_;
    std::shared_ptr<platform::Notifications> notifications_;
    std::shared_ptr<quit::Flow> quit_;
    std::unique_ptr<LaunchTarget> launches_;
    // The signal watch, from begin() on; closing `watch_stop_`'s writing end ends it.
    os::Pipe watch_stop_;
    std::thread watcher_;
};

}  // namespace entry
