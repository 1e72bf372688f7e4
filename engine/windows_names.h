#pragma once

// The names Windows refuses to give a file, whatever its file system could store. Windows
// programs reach such a file only by special paths, so the job never makes one there. The rules
// are plain text rules, the same on every system, so that they are tested everywhere.

#include <string_view>
#include <system_error>

namespace quolbex {

// Whether `text` holds a character that Windows refuses anywhere in a name: < > : " / \ | ? *
// and the control characters (codes below 32).
bool holdsCharacterWindowsRefuses(std::string_view text);

// Why Windows refuses the file name `name` (UTF-8): it holds a character it refuses, it ends in
// a dot or a space, or it is a device's name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in
// any case, also with an extension: "con.jpg"). An empty code when Windows takes the name; the
// codes' messages say why in plain words.
std::error_code nameWindowsRefuses(std::string_view name);

} // namespace quolbex
