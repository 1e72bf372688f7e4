#pragma once

// Temporary folders for the tests: made new, and removed with what the tests left in them.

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

// Removes `folder` with everything in it, making read-only entries writable first where that is
// what keeps them (a test's read-only files, or on Windows read-only attributes).
inline void removeFolder(const std::filesystem::path &folder) {
    namespace fsys = std::filesystem;
    std::error_code ec;
    if (fsys::remove_all(folder, ec) != static_cast<std::uintmax_t>(-1) && !ec)
        return;
    for (auto it = fsys::recursive_directory_iterator(folder, ec);
         !ec && it != fsys::recursive_directory_iterator(); it.increment(ec))
        fsys::permissions(it->path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
    fsys::remove_all(folder, ec);
}

} // namespace quolbex::test
