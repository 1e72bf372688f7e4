#pragma once

// The names rename mode gives its copies: the prefix, the number text (StrNumar), "." and the
// extension in upper case, as in "Nume" "000001" "." "JPG". Every name of that form is written
// and read here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quolbex {

// The name of a copy: `prefix`, `numberText`, "." and `extension`, with nothing between them.
std::string composeCopyName(std::string_view prefix, std::string_view numberText,
                            std::string_view extension);
// The same with the number text StrNumar writes for `number` with `digits`.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): StrNumar's order, number then digits
std::string composeCopyName(std::string_view prefix, std::int64_t number, std::int64_t digits,
                            std::string_view extension);

// A name read in the copy form under a prefix. Views into the name read.
struct CopyNameParts {
    std::string_view numberText; // between the prefix and the first "." after it (maybe empty)
    std::string_view extension;  // after that "." (maybe empty, maybe holding more dots)
};

// Splits `name` into the parts that follow `prefix`: nothing when it does not begin with the
// prefix or has no "." after it. The number text is not read: numberOfCopyName reads it.
std::optional<CopyNameParts> splitCopyName(std::string_view name, std::string_view prefix);

// The number a copy name's number text stands for: "000042" is 42, "00-5" is -5 (StrNumar puts
// its zeros before the sign). Nothing for a text StrNumar never writes, or a number outside
// std::int64_t.
std::optional<std::int64_t> numberOfCopyName(std::string_view numberText);

// The number `numberText` stands for when it is exactly what StrNumar writes for that number
// with `digits`: "000042" is 42 for 6 digits but no number of 7, "1234567" is one of 6.
std::optional<std::int64_t> numberOfDigitCount(std::string_view numberText, std::int64_t digits);

} // namespace quolbex
