#pragma once
// Every duration the shell waits for, in one place. The shipped program always uses the defaults; tests
// shorten them to run fast.
#include <chrono>

struct Timings {
    using ms = std::chrono::milliseconds;
    // Supervision of the server.
    ms monitor_tick{300};
    // A server's exit is an event (its pidfd). Where the system gives no pidfds, the reader looks for it
    // every tick, and this often for one tick once the output has closed (the server is exiting): its pages
    // must stop before another program can take the port.
    ms exit_poll{10};
    ms startup_budget{20'000};
    ms stop_grace{5'000};
    // A logout: the session manager will not wait long for the shell.
    ms signal_stop_grace{2'000};
    // Without a pidfd, how often a stop looks whether its server has gone before the grace is over.
    ms stop_poll{50};
    ms first_restart_delay{1'000};  // doubles with every automatic restart: 1, 2, 4, 8, 16 s
    // A server that ran this long has earned its restarts back: its crash waits the first delay again.
    ms restarts_forgiven_after{60'000};
    // A console page whose load failed is tried again after this, until the startup budget runs out.
    ms main_load_retry{1'000};
    // A console window hands at most a few links to the desktop within this span (window/page_requests.hpp).
    ms hand_off_span{10'000};
    // Renderer watchdog.
    ms watchdog_cycle{2'000};
    ms watchdog_focus{20'000};
    ms watchdog_hold_off{20'000};
    ms watchdog_long_hold_off{120'000};
    ms watchdog_healthy_age{8'000};
    ms watchdog_reopen_pause{800};
};
