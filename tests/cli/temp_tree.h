#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quolbex::test {

namespace stdfs = std::filesystem;

// A unique temporary folder, removed with everything in it when the object goes away.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const stdfs::path &path() const { return path_; }

private:
    stdfs::path path_;
};

// `size` bytes that differ from file to file by `seed`, so that a copy of the wrong file shows.
std::string patternBytes(std::size_t size, unsigned seed);
// Writes `content` to `path`, creating its folders.
void writeFile(const stdfs::path &path, const std::string &content);
std::string readFile(const stdfs::path &path);
// Lines of a text, without their newlines.
std::vector<std::string> linesOf(const std::string &text);
// Every entry directly in `folder`, hidden ones too, with its content ("<folder>" for a folder).
std::map<std::string, std::string> folderContents(const stdfs::path &folder);

} // namespace quolbex::test
