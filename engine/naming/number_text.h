#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quolbex {

// StrNumar: `nr` in decimal, a negative number keeping its minus sign, with "0" put in front
// until the text is `n` characters long. Never shortened; n <= 0 adds nothing.
// StrNumar(1, 6) == "000001", StrNumar(123, 2) == "123", StrNumar(-5, 4) == "00-5".
std::string StrNumar(std::int64_t nr, std::int64_t n);

// Reads a whole number: optional spaces around, an optional sign, decimal digits. Returns
// nothing for any other text or a value outside std::int64_t.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

// Reads a size: like parseWholeNumber, but the digits may carry a fraction after ".", as in
// "20000", "-1", "19999.5" or ".5". Returns nothing for any other text.
std::optional<double> parseSize(std::string_view text);

// The largest digit count a sequence name may ask for: no file name is longer.
inline constexpr std::int64_t kMaxDigits = 255;

// Reads a start number as the copy job takes it: a whole number within the 32-bit range.
std::optional<std::int64_t> parseStartNumber(std::string_view text);
// Reads a digit count as the copy job takes it: a whole number within the 32-bit range and at
// most kMaxDigits.
std::optional<std::int64_t> parseDigits(std::string_view text);

} // namespace quolbex
