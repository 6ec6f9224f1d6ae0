#pragma once
// SIGTERM, SIGINT and SIGHUP take the server's whole process group down and end the shell at once.
#include <sys/types.h>
#include <atomic>

// The current server's process id, 0 when none runs, and the one being stopped: the only things the signal
// handler reads.
extern std::atomic<pid_t> CHILD_PID;
extern std::atomic<pid_t> STOPPING_PID;

void install_signal_handlers();
