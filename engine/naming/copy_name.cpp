/*
 * Joins a prefix, number text and extension into a copy's name, and takes such names apart again.
 * Splitting only locates the number text; turning it into a value is a separate step, which the
 * digit-count check builds on.
 */
#include "engine/naming/copy_name.h"

#include "engine/naming/number_text.h"

namespace quolbex {

std::string composeCopyName(std::string_view prefix, std::string_view numberText,
                            std::string_view extension) {
    std::string name;
    name.reserve(prefix.size() + numberText.size() + 1 + extension.size());
    name += prefix;
    name += numberText;
    name += '.';
    name += extension;
    return name;
}

std::string composeCopyName(std::string_view prefix, std::int64_t number, std::int64_t digits,
                            std::string_view extension) {
    return composeCopyName(prefix, StrNumar(number, digits), extension);
}

std::optional<CopyNameParts> splitCopyName(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    // The prefix is gone by now, so its own dots cannot end the number text.
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    return CopyNameParts{name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<std::int64_t> numberOfCopyName(std::string_view numberText) {
    // Zeros go first because they precede the sign: "00-5" leaves "-5".
    const std::size_t start = numberText.find_first_not_of('0');
    if (start == std::string_view::npos)
        return numberText.empty() ? std::nullopt : std::optional<std::int64_t>(0);
    const std::string_view rest = numberText.substr(start);
    // The sign is dropped for this check only, which also rejects a lone "-"; the parse below
    // still gets it.
    const std::string_view digits = rest.front() == '-' ? rest.substr(1) : rest;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return parseWholeNumber(rest);
}

std::optional<std::int64_t> numberOfDigitCount(std::string_view numberText, std::int64_t digits) {
    const std::optional<std::int64_t> number = numberOfCopyName(numberText);
    // Reading ignores the count of leading zeros, so the number is written back: "0000042" reads
    // as 42, but 6 digits give "000042".
    if (!number || StrNumar(*number, digits) != numberText)
        return std::nullopt;
    return number;
}

} // namespace quolbex
