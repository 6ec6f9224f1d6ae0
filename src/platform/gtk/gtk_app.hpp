#pragma once
// The GTK 3 + WebKitGTK 4.1 application: the event loop on the main thread, windows with web views, the
// application's own URI scheme and the command bridge. main.cpp is the only user outside platform/gtk.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "platform/launch_token.hpp"
#include "util/result.hpp"

namespace platform::gtk {

struct RunCallbacks {
    // Every command a status page sends over the bridge. Answering nullopt makes the bridge refuse the call
    // as an unknown command.
    CommandHandler commands;
    // Once, on the event-loop thread, when the loop is ready.
    std::function<void(App&)> setup;
    // Every application event: Ready, ExitRequested (with the request, which the handler may prevent),
    // Exiting.
    std::function<void(App&, RunEventKind, ExitRequest*)> run_event;
    // What the shell was launched with; the first window that maps completes that launch.
    LaunchToken launch_token;
    // When the display connection breaks the process ends at once, without the loop's end or any other
    // clean-up; this runs right before. Only what is safe there: no locks, no allocation. None: nothing.
    void (*display_lost)() = nullptr;
};

// Where the application keeps its per-user data, and its resource directory. Neither needs the window system,
// so both may be asked before run(); the application's App answers the same.
util::Result<std::filesystem::path> data_dir();
// XDG_CACHE_HOME/<identifier>: what can be thrown away, the web view's cache.
util::Result<std::filesystem::path> cache_dir();
util::Result<std::filesystem::path> resource_dir();

// Initialises GTK, builds the application and runs the loop on the calling (main) thread until it ends.
// Answers the exit status the loop was asked for, or a message when the application cannot be built (no
// display).
util::Result<int> run(RunCallbacks callbacks);

}  // namespace platform::gtk
