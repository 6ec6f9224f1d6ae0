#pragma once
// The program's "start at login" registration, as far as setup needs it: ask whether it exists, take it away.
#include "util/result.hpp"

namespace platform {

class LoginItems {
  public:
    virtual ~LoginItems() = default;
    virtual util::Result<bool> is_enabled() = 0;
    virtual util::Result<> disable() = 0;
};

}  // namespace platform
