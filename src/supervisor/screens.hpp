#pragma once
// What the supervisor asks of the windows: show the status, open the console. The windows implement it;
// the supervisor never sees a window.
#include <cstdint>
#include <optional>

#include "i18n/i18n.hpp"
#include "supervisor/status_view.hpp"

// What becomes of the console windows while the status is raised.
enum class Consoles : std::uint8_t { Keep, Close };

// A status to show, as the supervisor set it. Every status it sets has a higher sequence number than the one
// before, so one that arrives late never replaces a newer one on the page.
struct StatusUpdate {
    std::uint64_t generation;
    std::uint64_t sequence;
    StatusView view;
    i18n::Lang lang;
    bool raise;  // create or raise the status window first, and treat the consoles as `consoles` says
    Consoles consoles;
};

class Screens {
  public:
    virtual ~Screens() = default;

    // Any thread. The work happens on the event loop, in call order; windows are raised, closed or opened
    // only for the generation a snapshot taken there shows, as a newer one has made its own requests.
    //
    // Pushes the status into the status window.
    virtual void show_status(StatusUpdate update) = 0;
    // Brings the main window forward, or opens it on the running server's console, or shows the status
    // window when no server runs. Without a generation it acts for whatever the snapshot shows.
    virtual void open_console(std::optional<std::uint64_t> generation) = 0;
};
