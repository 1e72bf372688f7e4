/*
 * Pads integers with zeros and reads numbers back from text. The readers trim spaces, take off one
 * sign and check every remaining character; unusable text gives an empty optional.
 * parseStartNumber and parseDigits run parseWholeNumber first, then narrow its range.
 */
#include "engine/naming/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quolbex {

std::string StrNumar(std::int64_t nr, std::int64_t n) {
    std::string digits = std::to_string(nr);
    const auto length = static_cast<std::int64_t>(digits.size());
    if (n <= length)
        return digits;
    // The early return leaves n > length, so the count is positive: 42 with n = 5 gets three
    // zeros, "00042".
    std::string text(static_cast<std::size_t>(n - length), '0');
    text += digits;
    return text;
}

namespace {

std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Takes an optional sign off the front; returns whether it was a minus.
bool takeSign(std::string_view &text) {
    if (text.empty() || (text.front() != '+' && text.front() != '-'))
        return false;
    const bool negative = text.front() == '-';
    // Takes one sign only: "--5" leaves "-5", which the callers' character checks reject.
    text.remove_prefix(1);
    return negative;
}

} // namespace

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
    text = trimSpaces(text);
    const bool negative = takeSign(text);
    // Without this, "" or a lone "-" would pass both loops and read as 0.
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (!isDigit(c))
            return std::nullopt;
    // Accumulate as a negative number so that the smallest value reads too.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        const int digit = c - '0';
        // Tests before multiplying, as signed overflow is undefined. Division truncates towards
        // zero: at value -922337203685477580 a digit 8 passes and gives kMin, while 9 makes the
        // bound ...579 and is refused.
        if (value < (kMin + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // kMin has no positive counterpart, so 9223372036854775808 reads only with a minus.
        if (value == kMin)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<double> parseSize(std::string_view text) {
    text = trimSpaces(text);
    std::string_view body = text;
    const bool negative = takeSign(body);
    std::size_t digits = 0;
    std::size_t dots = 0;
    for (char c : body) {
        if (isDigit(c))
            ++digits;
        else if (c == '.')
            ++dots;
        else
            return std::nullopt;
    }
    // Refuses "", "+", "." and "1.2.3"; "5." and ".5" pass.
    if (digits == 0 || dots > 1)
        return std::nullopt;
    double value = 0;
    // std::from_chars accepts no leading plus, hence the sign-free body.
    const auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range)
        value = std::numeric_limits<double>::infinity();
    else if (ec != std::errc() || end != body.data() + body.size())
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::int64_t> parseStartNumber(std::string_view text) {
    const auto value = parseWholeNumber(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseDigits(std::string_view text) {
    const auto value = parseWholeNumber(text);
    // Zero and negative counts pass, and StrNumar then pads nothing; 256 is refused.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > kMaxDigits)
        return std::nullopt;
    return value;
}

} // namespace quolbex
