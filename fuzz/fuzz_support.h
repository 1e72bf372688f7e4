#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A property the fuzzed code must keep: when it does not, the input is reported by the fuzzer's
// crash handling, with the failed condition on stderr.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// The text without the spaces at its ends, said another way than the engine says it.
inline std::string_view trimSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
