#pragma once

#include <string>
#include <string_view>

namespace quolbex::cli {

// The one form in which the command line's messages show a name the user or the file system
// gave (a path, an option, a value): between single quotes, its control characters, C1
// controls and bytes that are not UTF-8 escaped as `ls -b` shows them (escapedText: "\n",
// "\033", "\351", and a backslash as "\\" outside Windows), and a single quote in it as "\'".
// The message stays on one line, the name's bounds are plain, and outside Windows every shown
// name reads back to one text. The lines of --dry-run and --verbose are records, not messages:
// their fields, bounded by the tab and the newline, take the same escapes without the quotes.
std::string quotedName(std::string_view text);

} // namespace quolbex::cli
