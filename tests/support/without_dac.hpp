#pragma once
// Runs a piece of a test as if file permissions applied: as root the work runs on a thread of its own that
// has dropped the capabilities which bypass permission bits, so a read-only folder is read-only there too.
#include <functional>

namespace testing_support {

void run_without_dac(const std::function<void()>& work);

}  // namespace testing_support
