#pragma once
// SIGTERM, SIGINT and SIGHUP take the server's whole process group down and end the shell at once.
#include <sys/types.h>
#include <atomic>

// The current server's process id, 0 when none runs: the one thing the signal handler reads.
extern std::atomic<pid_t> CHILD_PID;

void install_signal_handlers();
