#pragma once
// What the windows are given to work with: the supervisor, read through snapshots and told of the console's
// fate, the quit flow for a console that runs, and what the console windows remember across runs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/notifications.hpp"
#include "settings/timings.hpp"
#include "supervisor/snapshot.hpp"
#include "window/failure_notice.hpp"

namespace window {

class WindowStateStore;

struct Host {
    std::weak_ptr<SupervisorLink> supervisor;
    // The close guard's way out while the console runs: asks before the sessions end.
    std::function<void()> request_quit;
    // Ctrl+Q in the console window with this label; nothing when empty.
    std::function<void(const std::string& from)> quit_key = {};
    // Ctrl+Q in the splash: what its Quit button does; nothing when empty.
    std::function<void()> status_quit_key = {};
    // The zoom level and the main window's place; without one nothing is remembered.
    std::shared_ptr<WindowStateStore> store = {};
    // The sequence number of the status the splash shows, so a late one never replaces a newer one.
    // Event-loop thread only.
    std::shared_ptr<std::uint64_t> shown = std::make_shared<std::uint64_t>(0);
    // The console windows pages have opened, which number the next one's label, so no label is used twice.
    // Event-loop thread only.
    std::shared_ptr<std::uint64_t> windows_opened = std::make_shared<std::uint64_t>(0);
    // How long a console page whose load failed waits before it is tried again.
    std::chrono::milliseconds load_retry = Timings{}.main_load_retry;
    // The desktop's notifications, for failures while the user is elsewhere; none when empty. Event-loop
    // thread only, as is what they decided.
    std::shared_ptr<platform::Notifications> notifications = {};
    std::shared_ptr<FailureNotice> failure_notice = std::make_shared<FailureNotice>();
};

}  // namespace window
