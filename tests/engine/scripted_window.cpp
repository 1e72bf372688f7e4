#include "scripted_window.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

#include <stdlib.h>

namespace quolbex::test {

void ScriptedWindow::showMessage(const std::string &text) {
    showMessageWithDetails(text, "");
}
void ScriptedWindow::showMessageWithDetails(const std::string &text, const std::string &detail) {
    messages.push_back(text);
    details.push_back(detail);
    events.push_back("message " + text);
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
void ScriptedWindow::fileFailed(const std::string &path, const std::string &) {
    failedPaths.push_back(path);
}

std::vector<std::string> ScriptedWindow::eventsOf(const std::string &kind) const {
    std::vector<std::string> found;
    for (const auto &event : events)
        if (event.rfind(kind + " ", 0) == 0)
            found.push_back(event.substr(kind.size() + 1));
    return found;
}

std::int64_t ScriptedWindow::lastValue() const {
    const auto values = eventsOf("value");
    return values.empty() ? -1 : std::stoll(values.back());
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quolbex-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (std::filesystem::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1) && !ec)
        return;
    // A test left entries that cannot be removed as they are: make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path &path, std::size_t size, unsigned seed) {
    std::filesystem::create_directories(path.parent_path());
    std::string data(size, '\0');
    std::minstd_rand random(seed);
    for (char &c : data)
        c = static_cast<char>(random() & 0xff);
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
}

void writeText(const std::filesystem::path &path, const std::string &content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string readText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> listTree(const std::filesystem::path &root) {
    std::vector<std::string> entries;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string relative = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_directory() && !entry.is_symlink())
            relative += '/';
        entries.push_back(relative);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace quolbex::test
