#pragma once

#include <cstdio>
#include <cstdlib>

// A property the fuzzed code must keep: when it does not, the input is reported by the fuzzer's
// crash handling, with the failed condition on stderr.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
