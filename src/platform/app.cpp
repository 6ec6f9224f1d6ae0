/*
 * Unlike the assert macro, this check also stays in builds that define NDEBUG.
 */
#include "platform/app.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform {

void assert_on_loop(const App& app, const char* where) {
    if (app.on_loop_thread()) return;
    std::fprintf(stderr, "%s 必须在主线程调用\n", where);
    std::abort();
}

}  // namespace platform
