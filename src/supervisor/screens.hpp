#pragma once
// What the supervisor asks of the windows: show the status, open the console. The windows implement it;
// the supervisor never sees a window.
#include <cstdint>
#include <optional>

// What becomes of the console windows while the status is raised.
enum class Consoles : std::uint8_t { Keep, Hide, Close };

class Screens {
  public:
    virtual ~Screens() = default;

    // Any thread. The work happens on the event loop, in call order, from a snapshot taken there; a request
    // made for an older generation than the snapshot's is dropped, as the newer one has made its own.
    //
    // Pushes the current status into the status window; `raise` creates or raises that window first and
    // then treats the console windows as `consoles` says.
    virtual void show_status(std::uint64_t generation, bool raise, Consoles consoles) = 0;
    // Brings the main window forward, or opens it on the running server's console, or shows the status
    // window when no server runs. Without a generation it acts for whatever the snapshot shows.
    virtual void open_console(std::optional<std::uint64_t> generation) = 0;
};
