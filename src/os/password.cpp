#include "os/password.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace password {

std::optional<std::string> take_from_environment() {
    // The environment may list the variable more than once; getenv answers the first, and every copy is
    // wiped, since each stays readable in the block the process started with.
    const std::size_t name_length = std::strlen(kVariable);
    std::vector<char*> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, kVariable, name_length) == 0 && (*entry)[name_length] == '=')
            entries.push_back(*entry);
    std::optional<std::string> taken;
    if (const char* value = std::getenv(kVariable); value && *value) taken = std::string(value);
    // unsetenv drops every entry of the name from the list; the bytes are wiped once nothing lists them.
    ::unsetenv(kVariable);
    for (char* entry : entries)
        ::explicit_bzero(entry, std::strlen(entry));
    return taken;
}

}  // namespace password
