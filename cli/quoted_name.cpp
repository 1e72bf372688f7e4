#include "quoted_name.h"

#include "engine/escaped_text.h"

namespace quolbex::cli {

std::string quotedName(std::string_view text) {
    const std::string escaped = escapedText(text);
    std::string out;
    out.reserve(escaped.size() + 2);
    out += '\'';
    for (const char c : escaped) {
        if (c == '\'')
            out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

} // namespace quolbex::cli
