/*
 * Turns the window's texts into job values by handing each to its parser, whose empty result
 * passes on to the caller; only the prefix keeps its text, beside the character that rules it out.
 */
#include "engine/job/field_values.h"

#include "engine/fs/windows_names.h"
#include "engine/job_window.h"
#include "engine/naming/number_text.h"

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
    Prefix prefix{window_.prefixText(), std::nullopt};
    prefix.refused = refusedPrefixCharacter(prefix.text);
    return prefix;
}

std::optional<char> refusedPrefixCharacter(std::string_view prefix) {
#ifdef _WIN32
    return characterWindowsRefuses(prefix);
#else
    // Elsewhere only the separator is refused: "a/b" gives '/', while "a:b" passes.
    if (prefix.find('/') != std::string_view::npos)
        return '/';
    return std::nullopt;
#endif
}

} // namespace quolbex
