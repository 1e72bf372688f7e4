#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace quolbex::test {

// Makes a new, empty folder in the system's temporary folder, named `stem` and six random
// characters, and returns its path; an empty path when none could be made.
inline std::filesystem::path makeUniqueFolder(const std::string &stem) {
    namespace fsys = std::filesystem;
    std::error_code ec;
    const fsys::path base = fsys::temp_directory_path(ec);
    if (ec)
        return {};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem;
        for (int i = 0; i < 6; ++i)
            name += kLetters[letter(random)];
        // False for a name that exists already: the folder returned is always a new one.
        if (fsys::create_directory(base / name, ec))
            return base / name;
        if (ec)
            return {};
    }
    return {};
}

} // namespace quolbex::test
