/*
 * Keeps a job's extensions in upper case and looks names up among them, reusing the strings an
 * earlier job left.
 */
#include "engine/walk/extension_table.h"

namespace quolbex {

void asciiUpper(std::string &text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

std::string_view extensionOf(std::string_view name) {
    const auto dot = name.find('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

void ExtensionTable::extensii(std::string_view txt) {
    std::size_t tokenStart = 0;
    for (std::size_t i = 0; i < txt.size(); ++i) {
        // Only ";" closes an entry: "avi; mp4 ;mov" stores AVI and MP4, and ";;" stores two empty
        // entries, which match an empty extension.
        if (txt[i] != ';')
            continue;
        std::string_view token = txt.substr(tokenStart, i - tokenStart);
        while (!token.empty() && token.front() == ' ')
            token.remove_prefix(1);
        while (!token.empty() && token.back() == ' ')
            token.remove_suffix(1);
        std::string entry(token);
        asciiUpper(entry);
        if (extCount < extList.size())
            extList[extCount] = std::move(entry);
        else
            extList.push_back(std::move(entry));
        ++extCount;
        tokenStart = i + 1;
    }
}

bool ExtensionTable::estein(std::string &sir) const {
    asciiUpper(sir);
    // Bounded by extCount, not the vector's size: entries beyond it are left from an earlier job
    // and must not match.
    for (std::size_t i = 0; i < extCount; ++i)
        if (extList[i] == sir)
            return true;
    return false;
}

} // namespace quolbex
