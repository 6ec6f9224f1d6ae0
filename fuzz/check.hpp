#pragma once
// A property that must hold for every input: a violation aborts, and libFuzzer keeps the input that did it.
// Unlike assert it stays on in optimised builds.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define QM_FUZZ_CHECK(cond)                                                                  \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace fuzz {

inline std::string_view bytes(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Whether an answer's first line is "HTTP/1.<digit> 200", alone or followed by a blank and a reason.
inline bool says_200(std::string_view answer) {
    std::string_view line = answer.substr(0, answer.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[7] < '0' || line[7] > '9') return false;
    return line.substr(8, 4) == " 200" && (line.size() == 12 || line[12] == ' ');
}

}  // namespace fuzz
