#pragma once
// Starting a thread. A thread that cannot be made is a fault the shell cannot work around, so the process
// ends with a clear line instead of running on with work that never happens.
#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace os {

// Writes "failed to spawn thread" with the reason to standard error and aborts.
[[noreturn]] void thread_spawn_failed(const std::system_error& error);

// `body` on a thread of its own; the caller joins or detaches it.
template <class Body>
std::thread start_thread(Body&& body) {
    try {
        return std::thread(std::forward<Body>(body));
    } catch (const std::system_error& error) {
        thread_spawn_failed(error);
    }
}

// `body` on a joining thread of its own, which is asked to stop (through the stop token it may take) and
// joined when it goes.
template <class Body>
std::jthread start_jthread(Body&& body) {
    try {
        return std::jthread(std::forward<Body>(body));
    } catch (const std::system_error& error) {
        thread_spawn_failed(error);
    }
}

// Gives the calling thread a name of at most 15 bytes, for what lists threads (top -H, gdb, /proc/PID/task):
// the shell's own threads would all carry the program's name.
inline void name_this_thread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

// `body` on a thread of its own that nobody waits for.
template <class Body>
void start_detached(Body&& body) {
    start_thread(std::forward<Body>(body)).detach();
}

}  // namespace os
