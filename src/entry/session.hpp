#pragma once
// The session: the one Supervisor, begun before the window system is up, joined by the windows once the
// event loop runs, and ended so that no server outlives the shell. Also the session's side of the
// application events.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "entry/setup.hpp"
#include "platform/app.hpp"
#include "platform/launch_token.hpp"
#include "platform/login_items.hpp"
#include "settings/config.hpp"
#include "settings/i18n.hpp"
#include "settings/timings.hpp"
#include "util/result.hpp"

class Supervisor;

// The one Supervisor, registered with the application, showing itself in its windows and quitting through
// the guarded quit flow.
std::shared_ptr<Supervisor> make_supervisor(platform::App& app,
                                            util::Result<std::filesystem::path> server_exe, AppConfig config,
                                            i18n::Lang lang, Timings timings = {});

// A session begun before the window system is up: the server starts as soon as its port and executable are
// known, and the windows join once the event loop runs.
struct EarlySession {
    i18n::Lang lang;
    util::Result<SessionStart> start;        // or the fatal window's message
    std::shared_ptr<Supervisor> supervisor;  // when `start` holds: its server already starting
};
// Process entry, after the single-instance check: setup up to the server executable, then the server's
// start with the password taken at entry. Nothing is shown yet; failures wait for the windows.
EarlySession begin_session(const Places& places, platform::LoginItems& login_items,
                           const std::optional<std::string>& password);
// Event-loop thread, as setup: the fatal window when setup stopped early; otherwise the windows join the
// session and show whatever it has come to meanwhile, and the watchdog starts.
void show_session(platform::App& app, const EarlySession& session);
// After the loop, also one that never ran: no server outlives the shell.
void end_session(const EarlySession& session);
// Single-instance thread: another launch of the program wants this instance brought forward; the window that
// comes forward presents itself with that launch's token, when it had one.
void on_second_launch(platform::App& app, platform::LaunchToken token);
// Event-loop thread: the loop is ending.
void on_exiting(platform::App& app);
// Event-loop thread: an exit was requested without a status (the last window went); the handler may prevent
// it.
void on_exit_requested(platform::App& app, platform::ExitRequest& request);
