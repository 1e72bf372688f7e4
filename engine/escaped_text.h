#pragma once

#include <string>
#include <string_view>

namespace quolbex {

// A text (a path, a failure reason) made safe to print on one line, as `ls -b` shows a file
// name: the control characters become C escapes ("\n", "\t", ...) or three-digit octal ones
// ("\033"), and so do the bytes of UTF-8 C1 controls and bytes that are not valid UTF-8.
// Valid UTF-8 text and spaces are kept. Outside Windows a backslash becomes "\\", so that every
// escaped text reads back to one text; on Windows, where the backslash separates folders and no
// name can hold a control character, it is kept.
std::string escapedText(std::string_view text);

} // namespace quolbex
