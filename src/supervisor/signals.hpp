#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout) end the shell the orderly way: the handler only wakes the thread
// waiting in `wait_for_termination`, which stops the server with the short grace and ends the shell with 0.
// A signal while a server is being stopped kills that server's group at once; a second signal kills every
// server group and ends the shell at once.
#include <sys/types.h>
#include <atomic>
#include <optional>

// The current server's process id, 0 when none runs, and the one being stopped: the only things the signal
// handler reads.
extern std::atomic<pid_t> CHILD_PID;
extern std::atomic<pid_t> STOPPING_PID;

// Once, at process start, before any thread.
void install_signal_handlers();
// Blocks until a termination signal has come, answering its number, or until `stop` (a file descriptor) is
// readable or hung up, answering nullopt: the waiter's owner no longer needs it (also when the wait itself
// fails, which a later signal's handler then answers alone). For one thread at a time.
std::optional<int> wait_for_termination(int stop);

// SIGKILL to the current server's group and to the one being stopped. Async-signal-safe: for the signal
// handler, and for the moments the process is about to end without its clean-up (the display went away).
void kill_server_groups();
