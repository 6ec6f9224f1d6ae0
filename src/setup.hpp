#pragma once
// The one-time setup that runs when the event loop is ready: language, data directory, preferences,
// configuration, the legacy login item and the server executable. A failure before the session can exist
// shows the fatal window.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config.hpp"
#include "i18n.hpp"
#include "platform/app.hpp"
#include "platform/login_items.hpp"
#include "timings.hpp"
#include "util/result.hpp"

class Supervisor;

// What the session needs to start: the settled language and configuration, and the server executable or the
// message saying where it was looked for.
struct SessionStart {
    i18n::Lang lang;
    AppConfig config;
    util::Result<std::filesystem::path> quor_mirel;
};

// Where the platform keeps the user's data and the application's resources.
struct Places {
    util::Result<std::filesystem::path> data_dir;
    util::Result<std::filesystem::path> resource_dir;
};

// Any thread, no window needed: the session's start, or the message the fatal window shows when setup
// stopped early.
util::Result<SessionStart> prepare_session(const Places& places, platform::LoginItems& login_items,
                                           i18n::Lang lang);
// The same on the event-loop thread. Nothing when setup stopped early; the fatal window is then the only
// window.
std::optional<SessionStart> prepare_session(platform::App& app, platform::LoginItems& login_items,
                                            i18n::Lang lang);

// The session's side of the application events (session.cpp).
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
// Single-instance thread: another launch of the program wants this instance brought forward.
void on_second_launch(platform::App& app);
// Event-loop thread: the loop is ending.
void on_exiting(platform::App& app);
// Event-loop thread: an exit was requested without a status (the last window went); the handler may prevent
// it.
void on_exit_requested(platform::App& app, platform::ExitRequest& request);
