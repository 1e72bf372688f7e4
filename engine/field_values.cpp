/*
 * Fetches a window text on each call and hands it to a parser or to the prefix check, caching
 * nothing.
 */
#include "field_values.h"

#include "job_window.h"
#include "number_text.h"
#include "windows_names.h"

namespace quolbex {

std::optional<std::int64_t> FieldValues::start() {
    return parseStartNumber(window_.startText());
}

std::optional<std::int64_t> FieldValues::digits() {
    return parseDigits(window_.digitsText());
}

std::optional<fs::MinimumSize> FieldValues::minimumSize() {
    if (const auto value = parseSize(window_.minimumSizeText()))
        return fs::MinimumSize(*value);
    return std::nullopt;
}

FieldValues::Prefix FieldValues::prefix() {
    Prefix prefix{window_.prefixText()};
    // The text is returned even when refused, so callers have to look at the flag.
    prefix.usable = !prefixRefused(prefix.text);
    return prefix;
}

bool prefixRefused(std::string_view prefix) {
#ifdef _WIN32
    return holdsCharacterWindowsRefuses(prefix);
#else
    // "a/b" is refused here, while "a:b" and an empty prefix pass.
    return prefix.find('/') != std::string_view::npos;
#endif
}

} // namespace quolbex
