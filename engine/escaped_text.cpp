#include "engine/escaped_text.h"

#include <cstddef>

namespace quolbex {

namespace {

void appendOctal(std::string &out, unsigned char byte) {
    out += '\\';
    out += static_cast<char>('0' + ((byte >> 6) & 7));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

// The length of the valid UTF-8 sequence of two or more bytes that starts at `at`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // The range the second byte must lie in; it excludes overlong forms, surrogates and
    // code points above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf)
            return 0;
    return length;
}

} // namespace

std::string escapedText(std::string_view text) {
#ifdef _WIN32
    constexpr bool kEscapeBackslash = false;
#else
    constexpr bool kEscapeBackslash = true;
#endif
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = sequenceLength(text, i);
            // U+0080 to U+009F, the C1 controls, are two bytes led by 0xc2.
            const bool control =
                length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
            if (length == 0 || control) {
                const std::size_t end = i + (length == 0 ? 1 : length);
                for (; i < end; ++i)
                    appendOctal(out, static_cast<unsigned char>(text[i]));
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        ++i;
        if (c >= '\a' && c <= '\r') {
            // The C escapes of the codes 7 to 13, in their order.
            out += '\\';
            out += "abtnvfr"[c - '\a'];
        } else if (c == '\\') {
            out += kEscapeBackslash ? "\\\\" : "\\";
        } else if (c < 0x20 || c == 0x7f) {
            appendOctal(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace quolbex
