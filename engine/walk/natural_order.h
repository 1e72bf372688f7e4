#pragma once

#include <string_view>

namespace quolbex {

// Natural order of names: letters compared without regard to ASCII case, runs of digits
// compared by their value ("file9" before "file10"); names equal under these rules are ordered
// by their bytes, so the order is total and the same on every run.
bool naturalLess(std::string_view a, std::string_view b);

} // namespace quolbex
