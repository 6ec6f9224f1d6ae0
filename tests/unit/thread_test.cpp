// Starting threads: the body runs on a thread of its own, and a thread the system refuses ends the process
// with a line that says so.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>

#include "os/thread.hpp"

namespace {

TEST(Thread, RunsTheBodyOnAThreadOfItsOwn) {
    std::thread::id ran_on;
    auto thread = os::start_thread([&ran_on] { ran_on = std::this_thread::get_id(); });
    const auto id = thread.get_id();
    thread.join();
    EXPECT_EQ(ran_on, id);
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Address space just above what the process uses leaves no room for a thread's stack.
TEST(ThreadDeathTest, AThreadTheSystemRefusesEndsTheProcessSayingSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto refused = [] {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        rlimit tight{used + (1u << 20), RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &tight);
        os::start_detached([] {});
    };
    EXPECT_DEATH(refused(), "failed to spawn thread");
}
#endif

}  // namespace
