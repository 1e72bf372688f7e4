#pragma once

#include <string>
#include <string_view>

namespace quolbex::cli {

// A user's text between single quotes, control characters shown as "?", so that a message
// that quotes it stays on one line.
inline std::string quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text)
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    out += "'";
    return out;
}

} // namespace quolbex::cli
