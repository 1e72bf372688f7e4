/*
 * Sorts a mixed list with naturalLess and compares it with one fixed order, then runs the same
 * function over every pair and triple of awkward names to check that it orders them without ties
 * or cycles. The second check backs the first: std::sort needs a consistent ordering, and a single
 * expected result needs one without ties.
 */
#include "engine/walk/natural_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quolbex {
namespace {

TEST(NaturalOrder, SortsDigitRunsByValueAndIgnoresCase) {
    std::vector<std::string> names = {"file10.jpg", "File2.jpg", "file1.jpg", "b",     "A",
                                      "a",          "img007",    "img7",      "img08", "x",
                                      "x1",         "10",        "9",         "Z"};
    // std::sort may swap equivalent elements, so the comparison has to break ties itself: "A"
    // comes before "a", and "img007" before "img7", both of value 7, with "img08" after them.
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return naturalLess(a, b); });
    const std::vector<std::string> expected = {
        "9",          "10",     "A",    "a",     "b", "file1.jpg", "File2.jpg",
        "file10.jpg", "img007", "img7", "img08", "x", "x1",        "Z"};
    EXPECT_EQ(names, expected);
}

TEST(NaturalOrder, IsAStrictTotalOrder) {
    const std::vector<std::string> names = {"a",
                                            "A",
                                            "a1",
                                            "a01",
                                            "a001",
                                            "a1b",
                                            "a01b",
                                            "",
                                            "00",
                                            "0",
                                            "é",
                                            "a.b",
                                            "a_b",
                                            "99999999999999999999",
                                            "100000000000000000000"};
    for (const auto &a : names) {
        EXPECT_FALSE(naturalLess(a, a)) << a;
        for (const auto &b : names) {
            if (a == b)
                continue;
            // Exactly one direction must hold for two different names, so "a1", "a01" and "a001"
            // may not count as equal although their numbers are.
            EXPECT_NE(naturalLess(a, b), naturalLess(b, a)) << a << " vs " << b;
            for (const auto &c : names)
                if (naturalLess(a, b) && naturalLess(b, c)) {
                    EXPECT_TRUE(naturalLess(a, c)) << a << " < " << b << " < " << c;
                }
        }
    }
    // Digit runs longer than any integer type still compare by value.
    EXPECT_TRUE(naturalLess("99999999999999999999", "100000000000000000000"));
}

} // namespace
} // namespace quolbex
