/*
 * Runs tables of numbers and texts through the formatting and parsing functions, where an empty
 * optional stands for refused text. The formatter pads to a minimum width; the parsers take the
 * whole text or give nothing.
 */
#include "engine/naming/number_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace quolbex {
namespace {

struct NumberCase {
    std::int64_t nr;
    std::int64_t n;
    const char *text;
};

TEST(StrNumar, FillsWithZerosAndNeverShortens) {
    // The width counts the sign too, and the zeros go in front of it: -5 at width 4 becomes
    // "00-5". A width of zero or less adds nothing.
    const NumberCase cases[] = {
        {1, 6, "000001"},
        {123, 2, "123"},
        {-5, 4, "00-5"},
        {7, 0, "7"},
        {7, -3, "7"},
        {25, 3, "025"},
        {0, 1, "0"},
        {0, 3, "000"},
        {40000, 6, "040000"}, // beyond 16 bits
        {2147483647, 12, "002147483647"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StrNumar(c.nr, c.n), c.text) << c.nr << " with " << c.n << " digits";
}

TEST(ParseWholeNumber, AcceptsSpacesSignAndDigitsOnly) {
    // Only spaces around the number are dropped, so a tab is refused. One past the 64-bit maximum
    // gives nothing instead of wrapping or being clamped.
    const std::pair<const char *, std::optional<std::int64_t>> cases[] = {
        {"1", 1},
        {"  42 ", 42},
        {"-7", -7},
        {"+7", 7},
        {"007", 7},
        {"", {}},
        {" ", {}},
        {"-", {}},
        {"+", {}},
        {"1.5", {}},
        {"12a", {}},
        {"1 2", {}},
        {"\t1", {}},
        {"- 1", {}},
        {"0x10", {}},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", {}},
        {"99999999999999999999", {}},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(parseWholeNumber(text), expected) << '"' << text << '"';
}

TEST(ParseSize, AcceptsAFractionWithADot) {
    // Exact comparison works because 19999.5 and 0.5 have exact binary forms. Digits on one side
    // of the dot are enough.
    const std::pair<const char *, std::optional<double>> cases[] = {
        {"20000", 20000.0}, {" 19999.5 ", 19999.5},
        {"-1", -1.0},       {"0", 0.0},
        {".5", 0.5},        {"5.", 5.0},
        {"+3", 3.0},        {"", {}},
        {".", {}},          {"1,5", {}},
        {"1e3", {}},        {"1.2.3", {}},
        {"abc", {}},        {"-", {}},
        {"nan", {}},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(parseSize(text), expected) << '"' << text << '"';
}

TEST(ParseJobNumbers, StartAndDigitsKeepToTheirRanges) {
    EXPECT_EQ(parseStartNumber("2147483647"), 2147483647);
    EXPECT_EQ(parseStartNumber("-2147483648"), -2147483648LL);
    // One past the signed 32-bit maximum is refused here, though well inside parseWholeNumber's
    // range.
    EXPECT_EQ(parseStartNumber("2147483648"), std::nullopt);
    EXPECT_EQ(parseStartNumber("40000"), 40000);
    EXPECT_EQ(parseDigits("99"), 99);
    EXPECT_EQ(parseDigits("-9"), -9);
    EXPECT_EQ(parseDigits("255"), 255);
    // Longer than any file name: the job would only make names the system refuses.
    EXPECT_EQ(parseDigits("256"), std::nullopt);
    EXPECT_EQ(parseDigits("1000000000"), std::nullopt);
}

} // namespace
} // namespace quolbex
