#pragma once
// The session `main` owns: the one Supervisor, begun before the window system is up, the window-state store,
// the quit key and the watchdog, joined by the windows once the event loop runs, and ended so that no server
// outlives the shell. Each part is handed what it needs; nothing is looked up at run time.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "entry/setup.hpp"
#include "platform/app.hpp"
#include "platform/launch_token.hpp"
#include "platform/notifications.hpp"
#include "settings/i18n.hpp"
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
    // The password goes to the server only.
    Session(i18n::Lang lang, util::Result<SessionStart> start, std::optional<std::string> password,
            Timings timings = {});
    // As end().
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Any thread, before the windows: the server starts as soon as its port and executable are known. Nothing
    // is shown yet; what the start comes to, a failure too, waits for the windows.
    void begin();
    // Event-loop thread, as setup: the fatal window when setup stopped early; otherwise the windows join and
    // show whatever the start has come to meanwhile, and the watchdog starts. Failures while the user is
    // elsewhere go to `notifications`, when given.
    void show(platform::App& app, std::shared_ptr<platform::Notifications> notifications = nullptr);
    // After the loop, also one that never ran: the watchdog stops and no server outlives the shell.
    void end();

    // Single-instance thread, while the loop runs: another launch wants this instance brought forward; the
    // window that comes forward presents itself with that launch's token, when it had one. False once the
    // shell is quitting: that launch is not taken.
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
    void stop_server();

    platform::App* app_ = nullptr;  // from show() on
    i18n::Lang lang_;
    util::Result<SessionStart> start_;
    std::shared_ptr<Supervisor> supervisor_;
    std::shared_ptr<window::WindowStateStore> store_;
    std::unique_ptr<watchdog::Thread> watchdog_;
    std::shared_ptr<platform::Notifications> notifications_;
    std::shared_ptr<quit::Flow> quit_;
};

}  // namespace entry
