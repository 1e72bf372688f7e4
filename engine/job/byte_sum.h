#pragma once

#include <cstdint>
#include <limits>

namespace quolbex {

// `a + b`, held at the largest value instead of overflowing.
inline std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

} // namespace quolbex
