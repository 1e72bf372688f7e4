/*
 * Turns each call a job makes on its window into stored strings, and gives tests the folders,
 * files and listings they check the result with. Window calls append to `events` in the order they
 * come, as a kind word, a space and the value; eventsOf() and lastValue() find them again by that
 * kind. Copies and failures go to lists of their own and leave no event. The free functions below
 * work on the real file system.
 */
#include "scripted_window.h"

#include "tests/support/unique_folder.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace quolbex::test {

void ScriptedWindow::showMessage(const std::string &text) {
    messages.push_back(text);
    // Keeps the lists in step: details[i] and unfolded[i] belong to messages[i].
    details.emplace_back();
    unfolded.push_back(text);
    events.push_back("message " + text);
}
void ScriptedWindow::showMessageWithDetails(const ListMessage &message) {
    messages.push_back(message.foldedText());
    details.push_back(message.details);
    unfolded.push_back(message.unfoldedText());
    events.push_back("message " + message.foldedText());
}
void ScriptedWindow::setStatusText(const std::string &text) {
    events.push_back("status " + text);
}
void ScriptedWindow::setProgressRange(std::int64_t maximum) {
    events.push_back("range " + std::to_string(maximum));
}
void ScriptedWindow::setProgressValue(std::int64_t value) {
    events.push_back("value " + std::to_string(value));
}
void ScriptedWindow::attachProgressBar(int panelIndex, int marginTwips) {
    events.push_back("attach " + std::to_string(panelIndex) + " " + std::to_string(marginTwips));
}
void ScriptedWindow::setBarColor(std::uint32_t colorRef) {
    events.push_back("color " + std::to_string(colorRef));
}
void ScriptedWindow::yield() {
    ++yields;
    // Calling an empty std::function throws, hence the test. The count goes up first, so the hook
    // already sees its own yield in it.
    if (onYield)
        onYield();
}
void ScriptedWindow::keepAlive() {
    ++keepAlives;
    if (onKeepAlive)
        onKeepAlive();
}
void ScriptedWindow::fileCopied(const std::string &from, const std::string &to) {
    copied.push_back(from + " -> " + to);
}
void ScriptedWindow::fileFailed(const std::string &path, const fs::Error &error) {
    JobPresentation::fileFailed(path, error);
    failedPaths.push_back(path);
}

std::vector<std::string> ScriptedWindow::eventsOf(const std::string &kind) const {
    std::vector<std::string> found;
    // The match is at position 0 and includes the space, so a kind matches only as a whole word:
    // "range" turns "range 42" into "42".
    for (const auto &event : events)
        if (event.rfind(kind + " ", 0) == 0)
            found.push_back(event.substr(kind.size() + 1));
    return found;
}

std::int64_t ScriptedWindow::lastValue() const {
    const auto values = eventsOf("value");
    // -1 stands for no value event so far.
    return values.empty() ? -1 : std::stoll(values.back());
}

TempDir::TempDir() : path_(makeUniqueFolder("quolbex-test-")) {
    if (path_.empty())
        throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    removeFolder(path_);
}

void writeFile(const std::filesystem::path &path, std::size_t size, unsigned seed) {
    std::filesystem::create_directories(path.parent_path());
    std::string data(size, '\0');
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform. Seed 0 gives the same bytes as seed 1.
    std::minstd_rand random(seed);
    for (char &c : data)
        c = static_cast<char>(random() & 0xff);
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
}

void writeText(const std::filesystem::path &path, const std::string &content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

FileText readText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty text, just like an empty file.
    return FileText(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

void PrintTo(const FileText &text, std::ostream *out) {
    constexpr std::size_t kShown = 64;
    *out << text.size() << " bytes, hash " << std::hex
         << std::hash<std::string_view>{}(std::string_view(text)) << std::dec;
    // Only short text of printable ASCII is shown; a line break or a byte above '~' leaves just
    // size and hash.
    if (text.size() <= kShown &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; }))
        *out << " \"" << static_cast<const std::string &>(text) << '"';
}

std::vector<std::string> listTree(const std::filesystem::path &root) {
    std::vector<std::string> entries;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
        // is_directory() follows links, so a link to a folder is ruled out separately; the
        // iterator does not descend into it either.
        if (entry.is_directory() && !entry.is_symlink())
            relative += '/';
        entries.push_back(relative);
    }
    // The iterator's order is unspecified; sorting makes lists comparable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace quolbex::test

namespace quolbex::test {

FileIdentity identityOf(const std::filesystem::path &path) {
#ifdef _WIN32
    // Backup semantics let CreateFileW open folders too; access 0 suffices to query the file's
    // information.
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!ok)
        return {};
    // The high half is widened before the shift, as shifting 32 bits by 32 is undefined: high 1,
    // low 2 gives 4294967298.
    return {info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
#else
    struct stat st {};
    // stat() follows links, so a link has its target's identity.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
#endif
}

} // namespace quolbex::test
