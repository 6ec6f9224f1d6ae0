#include "settings/password.hpp"

#include <cstdlib>
#include <cstring>

namespace password {

std::optional<std::string> take_from_environment() {
    char* value = std::getenv(kVariable);
    if (!value) return std::nullopt;
    std::optional<std::string> taken;
    if (*value) taken = std::string(value);
    // getenv answers the value inside its "NAME=value" entry; the entry is wiped once the environment no
    // longer lists it.
    const std::size_t name_length = std::strlen(kVariable);
    char* entry = value - name_length - 1;
    ::unsetenv(kVariable);
    ::explicit_bzero(entry, name_length + 1 + std::strlen(value));
    return taken;
}

}  // namespace password
