#pragma once
// The desktop's notifications, as the shell uses them: one at a time, taken back when it is no longer true.
#include <functional>
#include <string>

#include "platform/launch_token.hpp"

namespace platform {

struct Notice {
    std::string summary;
    std::string body;          // plain text
    std::string action_label;  // of the default action, activating the notification
};

class Notifications {
  public:
    virtual ~Notifications() = default;
    // Event-loop thread. Shows `notice` as the shell's one notification, in place of any shown before.
    // Activating it runs `activated` on the event loop, with the token the desktop handed over so the window
    // brought forward may take the focus (empty when it gave none). Without a notification service, nothing.
    virtual void show(Notice notice, std::function<void(LaunchToken)> activated) = 0;
    // Event-loop thread. Takes the notification shown back, if there is one.
    virtual void withdraw() = 0;
};

}  // namespace platform
