/*
 * Steps through both names together, comparing digit runs by value and other characters with ASCII
 * letters folded to lower case. The first difference decides, then which name has text left, then
 * the raw bytes.
 */
#include "engine/walk/natural_order.h"

#include <cstddef>

namespace quolbex {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

unsigned char foldCase(char c) {
    // Unsigned, so that bytes above 127 sort after ASCII whether or not char is signed.
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Compares the digit runs starting at a[i] and b[j] by value and moves both past their run.
int compareDigitRuns(std::string_view a, std::size_t &i, std::string_view b, std::size_t &j) {
    while (i < a.size() && a[i] == '0')
        ++i;
    while (j < b.size() && b[j] == '0')
        ++j;
    const std::size_t aStart = i;
    const std::size_t bStart = j;
    while (i < a.size() && isDigit(a[i]))
        ++i;
    while (j < b.size() && isDigit(b[j]))
        ++j;
    const std::size_t aLength = i - aStart;
    const std::size_t bLength = j - bStart;
    // With leading zeros gone, the longer run is the larger number ("10" over "9"), so nothing is
    // converted and no length can overflow.
    if (aLength != bLength)
        return aLength < bLength ? -1 : 1;
    return a.substr(aStart, aLength).compare(b.substr(bStart, bLength));
}

} // namespace

bool naturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            if (const int order = compareDigitRuns(a, i, b, j); order != 0)
                return order < 0;
            continue;
        }
        const unsigned char ca = foldCase(a[i]);
        const unsigned char cb = foldCase(b[j]);
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    if ((i < a.size()) != (j < b.size()))
        return j < b.size();
    // "a01" and "a1" tie until here; their bytes put "a01" first.
    return a < b;
}

} // namespace quolbex
