// The readers of the numeric fields under any text, and printed numbers read back. Input: the
// text of a field; its first eight bytes also serve as a number to print and read again.

#include "engine/naming/number_text.h"
#include "fuzz_support.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

using namespace quolbex;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// What a whole number is, said another way than the reader says it: spaces around, a sign, digits.
// `digits` receives the digits without their leading zeros, `negative` the sign.
bool isWholeNumberText(std::string_view text, std::string_view &digits, bool &negative) {
    text = trimSpaces(text);
    if (text.empty())
        return false;
    negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    for (char c : text)
        if (!isDigit(c))
            return false;
    while (text.size() > 1 && text.front() == '0')
        text.remove_prefix(1);
    digits = text;
    return true;
}

// Whether decimal digits without leading zeros stand for a value within the 64-bit range.
bool fitsInt64(std::string_view digits, bool negative) {
    const std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

void checkText(std::string_view text) {
    const auto whole = parseWholeNumber(text);
    std::string_view digits;
    bool negative = false;
    const bool wellFormed = isWholeNumberText(text, digits, negative);
    FUZZ_CHECK(whole.has_value() == (wellFormed && fitsInt64(digits, negative)));
    if (whole) {
        // The value printed reads back as itself, and its digits are the text's.
        FUZZ_CHECK(parseWholeNumber(std::to_string(*whole)) == whole);
        std::string printed = std::to_string(*whole);
        FUZZ_CHECK(printed == (negative && digits != "0" ? "-" : "") + std::string(digits));
    }

    const auto start = parseStartNumber(text);
    const bool in32 = whole && *whole >= std::numeric_limits<std::int32_t>::min() &&
                      *whole <= std::numeric_limits<std::int32_t>::max();
    FUZZ_CHECK(start.has_value() == in32);
    FUZZ_CHECK(!start || start == whole);
    const auto count = parseDigits(text);
    FUZZ_CHECK(count.has_value() == (in32 && *whole <= kMaxDigits));
    FUZZ_CHECK(!count || count == whole);

    const auto size = parseSize(text);
    if (size)
        FUZZ_CHECK(!std::isnan(*size));
    // A whole number is a size too, the same value rounded once to a double.
    if (whole) {
        FUZZ_CHECK(size.has_value());
        FUZZ_CHECK(*size == static_cast<double>(*whole));
    }
    // A size holds nothing but spaces, a sign, digits and at most one dot.
    if (size) {
        for (char c : text)
            FUZZ_CHECK(isDigit(c) || c == ' ' || c == '.' || c == '+' || c == '-');
    }
}

// Numbers printed as a person types them read back exactly.
void checkPrinted(const std::uint8_t *data, std::size_t size) {
    if (size < 8)
        return;
    std::int64_t whole = 0;
    std::memcpy(&whole, data, sizeof whole);
    FUZZ_CHECK(parseWholeNumber(std::to_string(whole)) == whole);
    FUZZ_CHECK(parseWholeNumber("  " + std::to_string(whole) + " ") == whole);

    double real = 0;
    std::memcpy(&real, data, sizeof real);
    if (!std::isfinite(real))
        return;
    // The shortest fixed-point text that names this very double: digits and a dot, no exponent.
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, real, std::chars_format::fixed);
    FUZZ_CHECK(ec == std::errc());
    const auto read = parseSize(std::string_view(text, static_cast<std::size_t>(end - text)));
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(*read == real);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    checkText(std::string_view(reinterpret_cast<const char *>(data), size));
    checkPrinted(data, size);
    return 0;
}
