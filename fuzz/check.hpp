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

}  // namespace fuzz
