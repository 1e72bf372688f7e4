#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quolbex {

// When a batch of copies closes: at whichever limit it reaches first. A batch is flushed to disk
// as a whole, and its copies get their names only once that flush is done.
struct BatchLimits {
    std::int64_t bytes = std::int64_t{64} << 20; // its copies hold this many bytes
    std::chrono::milliseconds age{500};          // its first copy has waited this long
    // It holds this many copies; 0: an eighth of the files the process may open, 2 to 2048
    // (DescriptorBudget).
    // Twice as many may wait at once, while one batch is flushed and the next one fills.
    std::size_t files = 0;
};

} // namespace quolbex
