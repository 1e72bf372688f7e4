/*
 * Gives tests a scratch folder and helpers that read, write and list files as raw bytes. A folder
 * that cannot be made or a file that cannot be written is recorded as a gtest failure and the test
 * goes on, while readFile answers a file it cannot open with a marker text.
 */
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quolbex::test {

TempFolder::TempFolder() {
    // mkdtemp replaces the six X's in this buffer, so path_ is taken from it afterwards.
    std::string pattern = (stdfs::temp_directory_path() / "quolbex-cli-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error_code remove_all reports file system errors there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    stdfs::remove_all(path_, ignored);
}

std::string patternBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1u;
    for (char &c : bytes) {
        // Arithmetic wraps at 32 bits; the top byte is taken because the low bits repeat soon.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

void writeFile(const stdfs::path &path, const std::string &content) {
    stdfs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

std::string readFile(const stdfs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<unreadable>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::map<std::string, std::string> folderContents(const stdfs::path &folder) {
    std::map<std::string, std::string> contents;
    for (const stdfs::directory_entry &entry : stdfs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        contents[name] = entry.is_directory() ? "<folder>" : readFile(entry.path());
    }
    return contents;
}

} // namespace quolbex::test
