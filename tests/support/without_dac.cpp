#include "without_dac.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

// capset on the raw syscall changes the calling thread only; the rest of the test process keeps its rights.
void drop_dac_on_this_thread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget failed");
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    if (::syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset failed");
}

}  // namespace

void run_without_dac(const std::function<void()>& work) {
    if (::geteuid() != 0) {
        work();
        return;
    }
    std::exception_ptr failure;
    std::thread runner([&] {
        try {
            drop_dac_on_this_thread();
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    runner.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace testing_support
