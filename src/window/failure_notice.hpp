#pragma once
// When the desktop hears of a failure: a failure page or a restart countdown that comes up while the user is
// in another program gets one notification, taken back once the server runs again. Nothing while a window of
// the shell is active, and nothing more for the same trouble (the countdown's later restarts among it).
#include "i18n/i18n.hpp"
#include "platform/notifications.hpp"
#include "supervisor/status_view.hpp"

namespace window {

class FailureNotice {
  public:
    enum class Act { Nothing, Show, Withdraw };
    // A status as it stands, and where the user is.
    struct Seen {
        bool trouble = false;       // a failure page or a restart countdown was raised
        bool running = false;       // the server runs
        bool shell_active = false;  // a window of the shell is the active one
    };

    Act on_status(const Seen& seen);
    // The user activated the notification: it is gone, and a later failure is news again.
    void on_activated();

  private:
    bool shown_ = false;
    bool told_ = false;  // the trouble under way has had its notification
};

// The notification for a status: the status line (the failure's title) and its hint, or for a countdown,
// which has none, the first line of its detail (how the server ended).
platform::Notice notice_for(const StatusView& view, i18n::Lang lang);

}  // namespace window
