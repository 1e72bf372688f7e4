// The extension table under any text. Input: the first job's extension text, a NUL, the second
// job's text, a NUL, then candidate extensions separated by "/" (which no file name holds).

#include "engine/walk/extension_table.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quolbex::ExtensionTable;

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at; (at = text.find(separator)) != std::string_view::npos;) {
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.push_back(text);
    return parts;
}

bool hasLowerCase(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Fills the table from `txt` as a job does and checks what it then holds.
void fillAndCheck(ExtensionTable &table, std::string_view txt) {
    table.reset();
    table.extensii(txt);
    const auto tokens = split(txt, ';');
    // One entry per ";": the text after the last one is never stored.
    FUZZ_CHECK(table.extCount == tokens.size() - 1);
    FUZZ_CHECK(table.extList.size() >= table.extCount);
    for (std::size_t i = 0; i < table.extCount; ++i) {
        const std::string &entry = table.extList[i];
        FUZZ_CHECK(!hasLowerCase(entry));
        FUZZ_CHECK(trimSpaces(entry).size() == entry.size());
        // Each token, typed as a file's extension, is found: estein upper-cases it as extensii
        // did.
        std::string typed(trimSpaces(tokens[i]));
        FUZZ_CHECK(typed.size() == entry.size());
        FUZZ_CHECK(table.estein(typed));
        FUZZ_CHECK(typed == entry);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto parts = split(input, '\0');
    ExtensionTable table;
    fillAndCheck(table, parts[0]);
    if (parts.size() < 2)
        return 0;
    // A second job over the same table: entries an earlier job left beyond the count stay in
    // the table but must never match.
    fillAndCheck(table, parts[1]);
    if (parts.size() < 3)
        return 0;
    for (std::string_view candidate : split(parts[2], '/')) {
        std::string sir(candidate);
        std::string upper(candidate);
        quolbex::asciiUpper(upper);
        const bool found = table.estein(sir);
        FUZZ_CHECK(sir == upper); // changed in place, whatever the result
        const auto current = table.extList.begin() + static_cast<std::ptrdiff_t>(table.extCount);
        FUZZ_CHECK(found == (std::find(table.extList.begin(), current, upper) != current));
        // The extension of a file name: after its first dot, or the whole name without one.
        const std::string_view extension = quolbex::extensionOf(candidate);
        FUZZ_CHECK(candidate.ends_with(extension));
        if (extension.size() == candidate.size()) {
            FUZZ_CHECK(candidate.find('.') == std::string_view::npos);
        } else {
            FUZZ_CHECK(candidate.find('.') == candidate.size() - extension.size() - 1);
        }
    }
    return 0;
}
