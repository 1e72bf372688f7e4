#pragma once

// The names Windows refuses to give a file, whatever its file system could store. Windows
// programs reach such a file only by special paths, so the job never makes one there. The rules
// are plain text rules, the same on every system, so that they are tested everywhere.

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace quolbex {

// The first character of `text` that Windows refuses anywhere in a name: < > : " / \ | ? * and
// the control characters (codes below 32); nothing when it holds none.
std::optional<char> characterWindowsRefuses(std::string_view text);

// Whether `text` holds a character that Windows refuses anywhere in a name.
inline bool holdsCharacterWindowsRefuses(std::string_view text) {
    return characterWindowsRefuses(text).has_value();
}

// Why Windows refuses the file name `name` (UTF-8): it holds a character it refuses, it ends in
// a dot or a space, or it is a device's name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in
// any case, also with an extension: "con.jpg"). An empty code when Windows takes the name; the
// codes' messages say why in plain words.
std::error_code nameWindowsRefuses(std::string_view name);

// How many numbers in a row rename mode passes over because Windows refuses their names before
// the file fails: more than a run of device names holds (LPT1 to LPT9), few enough that a name
// refused for its extension fails at once.
inline constexpr std::int64_t kMaxRefusedNumbers = 16;

struct NumberWindowsTakes {
    std::int64_t number = 0; // the first number whose name Windows takes
    std::error_code refused; // set when none within the bound: why the last one was refused
};

// Rename mode's numbers on Windows: the first number from `from` on whose name (`prefix`,
// StrNumar of the number with `digits`, ".", `extension`) Windows takes, passing over those it
// refuses (with the prefix "LPT" and no digits, LPT1.JPG to LPT9.JPG: LPT10.JPG is taken), at
// most kMaxRefusedNumbers of them. When all are refused, `number` is `from` and `refused` says
// why.
NumberWindowsTakes numberWindowsTakes(std::string_view prefix, std::int64_t from,
                                      std::int64_t digits, std::string_view extension);

} // namespace quolbex
