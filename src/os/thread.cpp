/*
 * Abort skips destructors and exit handlers; other threads stop mid-work.
 */
#include "os/thread.hpp"

#include <cstdio>
#include <cstdlib>

namespace os {

void thread_spawn_failed(const std::system_error& error) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    std::abort();
}

}  // namespace os
