/*
 * Gathers the hashes of a job's copies into a checksum list, and checks such a list against the
 * files it names. A name gets the destination's path relative to the list's folder as it is added,
 * and checking joins it to that folder again. Writing reads the old list, merges it in memory with
 * the job's entries and replaces it by a rename, so that a failure before the rename leaves the
 * old list whole. Both ways go through readList, which gives up at the first malformed line.
 */
#include "engine/verify/checksum_list.h"

#include "engine/fs/file_system.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quolbex {

namespace sfs = std::filesystem;

namespace {

// 128 bits at four bits a digit.
constexpr std::size_t kHashDigits = 32;

// Going through char8_t has the bytes read as UTF-8; plain chars would be taken in the system's
// narrow encoding, which on Windows may be another.
sfs::path pathOf(const std::string &utf8) {
    return sfs::path(std::u8string(reinterpret_cast<const char8_t *>(utf8.data()), utf8.size()));
}

std::string textOf(const std::u8string &text) {
    return std::string(reinterpret_cast<const char *>(text.data()), text.size());
}

// The folder a list lies in, absolute, with its links resolved as far as it exists.
sfs::path listFolderOf(const std::string &listPath) {
    std::error_code ec;
    sfs::path absolute = sfs::absolute(pathOf(listPath), ec);
    if (ec)
        absolute = pathOf(listPath);
    // The constructor resolves the destination the same way: lexically_relative compares text
    // only, so a link resolved on one side alone would give a wrong prefix.
    sfs::path folder = sfs::weakly_canonical(absolute.parent_path(), ec);
    return ec ? absolute.parent_path() : folder;
}

// Reads the lines of a list; the error in words when it cannot be read or a line is no entry.
std::optional<std::string> readList(const std::string &listPath, std::vector<ChecksumEntry> &out,
                                    bool mustExist) {
    std::error_code ec;
    const sfs::path path = pathOf(listPath);
    // The status of the link itself: a link that leads nowhere counts as present, and fails at the
    // open below instead of passing for "no list yet".
    if (!mustExist && !sfs::exists(sfs::symlink_status(path, ec)))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read the checksum list";
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The binary open leaves the "\r" of a CRLF line end in place; kept, it would become part
        // of the name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::optional<ChecksumEntry> entry = parseChecksumLine(line);
        if (!entry)
            return "line " + std::to_string(number) +
                   " is not a checksum line (32 hexadecimal digits, two spaces, a name)";
        out.push_back(std::move(*entry));
    }
    // getline stops at a read error as it does at the end. Without this test a list read halfway
    // would pass for a whole one, and write() would drop the rest of it.
    if (in.bad())
        return "cannot read the checksum list";
    return std::nullopt;
}

// Writes `text` to a new file at `path` and puts it on the disk.
bool writeDurably(const sfs::path &path, const std::string &text) {
#ifdef _WIN32
    // "x" makes the open fail when the name exists, so write() removes a leftover temporary first.
    std::FILE *file = _wfopen(path.c_str(), L"wbx");
#else
    std::FILE *file = std::fopen(path.c_str(), "wbx");
#endif
    if (file == nullptr)
        return false;
    // The order matters: fflush hands the stdio buffer to the system, and only what the system has
    // can then be forced to the disk.
    bool good =
        std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
#ifdef _WIN32
    good = good && _commit(_fileno(file)) == 0;
#else
    good = good && ::fsync(::fileno(file)) == 0;
#endif
    // fclose stands first so that the file is closed even when an earlier step failed.
    return std::fclose(file) == 0 && good;
}

bool renameOver(const sfs::path &from, const sfs::path &to) {
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return false;
    // The new name on the disk too.
    const int folder = ::open(to.parent_path().empty() ? "." : to.parent_path().c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    // A folder that cannot be opened or synced is no failure: the list already stands under its
    // new name.
    return true;
#endif
}

} // namespace

std::optional<ChecksumEntry> parseChecksumLine(std::string_view line) {
    // The shortest entry has 35 characters: 32 digits, two spaces and a name of one. The size is
    // tested first because substr throws when it starts past the end.
    if (line.size() < kHashDigits + 3 || line.substr(kHashDigits, 2) != "  ")
        return std::nullopt;
    const std::optional<fs::ContentHash> hash = fs::parseHexHash(line.substr(0, kHashDigits));
    if (!hash)
        return std::nullopt;
    // Everything after the two spaces is the name, further spaces included.
    return ChecksumEntry{std::string(line.substr(kHashDigits + 2)), *hash};
}

std::string checksumLine(const ChecksumEntry &entry) {
    return fs::hexText(entry.hash) + "  " + entry.name + "\n";
}

// "\r" is refused as well: readList would strip it from the end of a name and so read back another
// name.
bool listableName(std::string_view name) {
    return !name.empty() && name.find_first_of("\n\r") == std::string_view::npos;
}

// The list, then the folder it lists, as the command line gives them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
ChecksumList::ChecksumList(std::string listPath, const std::string &destination)
    : listPath_(std::move(listPath)) {
    std::error_code ec;
    sfs::path target = sfs::absolute(pathOf(destination), ec);
    if (!ec) {
        const sfs::path canonical = sfs::weakly_canonical(target, ec);
        if (!ec)
            target = canonical;
    }
    // For a list in /data, the destination /data/photos gives "photos/", /other gives "../other/",
    // and /data itself gives "." and so no prefix.
    const sfs::path relative = target.lexically_relative(listFolderOf(listPath_));
    if (relative.empty()) // another root (another drive): the full path
        prefix_ = textOf(target.generic_u8string()) + "/";
    else if (relative != ".")
        prefix_ = textOf(relative.generic_u8string()) + "/";
}

void ChecksumList::add(const std::string &target, const fs::ContentHash &hash) {
    // The prefix is tested along with the name: a line end in the destination's own path makes
    // each of its files unlistable.
    std::string name = prefix_ + target;
    if (!listableName(name)) {
        unlisted_.push_back(std::move(name));
        return;
    }
    entries_.push_back(ChecksumEntry{std::move(name), hash});
}

std::optional<std::string> ChecksumList::checkPlace() const {
    std::error_code ec;
    const sfs::path folder = listFolderOf(listPath_);
    if (!sfs::is_directory(folder, ec))
        return "the folder of the checksum list does not exist";
    std::vector<ChecksumEntry> earlier;
    // Read only to see that it parses. write() reads the list again and merges what it holds by
    // then.
    return readList(listPath_, earlier, false);
}

std::optional<std::string> ChecksumList::write() const {
    std::vector<ChecksumEntry> earlier;
    if (std::optional<std::string> error = readList(listPath_, earlier, false))
        return error;
    // The last hash this job found for a name (a name kept twice in keep-name mode holds the
    // second file).
    std::unordered_map<std::string, std::size_t> latest;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        latest[entries_[i].name] = i;
    std::string text;
    text.reserve((earlier.size() + entries_.size()) * (kHashDigits + 24));
    std::vector<bool> written(entries_.size(), false);
    std::unordered_map<std::string, bool> earlierNames;
    for (const ChecksumEntry &entry : earlier) {
        // The first line of a repeated name keeps its place, and its hash too when this job has
        // none for the name.
        if (!earlierNames.emplace(entry.name, true).second)
            continue; // listed twice before: once is enough
        const auto now = latest.find(entry.name);
        if (now == latest.end()) {
            text += checksumLine(entry);
            continue;
        }
        text += checksumLine(entries_[now->second]);
        written[now->second] = true;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // Entries a, b, a give latest a = 2 and b = 1: index 0 is passed over as outdated, then b
        // and the second a follow. Those that took an old line's place above are passed over too.
        if (written[i] || latest[entries_[i].name] != i)
            continue;
        text += checksumLine(entries_[i]);
        written[i] = true;
    }
    const sfs::path list = pathOf(listPath_);
    sfs::path temporary = list;
    // In the list's own folder, since a rename cannot cross file systems; the process id keeps two
    // processes from sharing one temporary.
    temporary.replace_filename(pathOf("." + textOf(list.filename().u8string()) + ".quolbex-" +
                                      std::to_string(fs::backend().processId()) + ".tmp"));
    std::error_code ec;
    sfs::remove(temporary, ec); // one this process left (a job run twice in one process)
    if (!writeDurably(temporary, text)) {
        sfs::remove(temporary, ec);
        return "cannot write the checksum list";
    }
    if (!renameOver(temporary, list)) {
        sfs::remove(temporary, ec);
        return "cannot write the checksum list";
    }
    return std::nullopt;
}

ListCheck
checkList(const std::string &listPath,
          const std::function<void(const std::string &path, const std::string &problem)> &told) {
    ListCheck result;
    std::vector<ChecksumEntry> entries;
    if (std::optional<std::string> error = readList(listPath, entries, true)) {
        result.listError = std::move(error);
        return result;
    }
    const sfs::path folder = listFolderOf(listPath);
    fs::Folder open;
    std::string openPath;
    fs::Outcome opened;
    for (const ChecksumEntry &entry : entries) {
        // ".." is resolved as text: /data/lists with "../photos/a.jpg" gives /data/photos/a.jpg. A
        // full path in the list replaces the folder altogether.
        const sfs::path full = (folder / pathOf(entry.name)).lexically_normal();
        const std::string path = textOf(full.u8string());
        const std::string parent = textOf(full.parent_path().u8string());
        const std::string leaf = textOf(full.filename().u8string());
        // Neighbouring entries of one folder share its open handle; a folder that is not open is
        // tried again for each entry.
        if (parent != openPath || !open.isOpen()) {
            openPath = parent;
            opened = open.open(parent);
        }
        // Starts from the folder's outcome, so that a folder that failed to open makes each of its
        // entries unreadable, with the folder's error.
        fs::Outcome hashed = opened;
        fs::ContentHash hash;
        bool fromDevice = false;
        // A name that ends in "/" leaves no file name to open.
        if (hashed.done() && leaf.empty())
            hashed = fs::Error{fs::Operation::NotRegular, path, {}};
        if (hashed.done())
            hashed = open.hashFile(leaf.c_str(), true, hash, fromDevice);
        // Each entry raises one of the three counts and is told once, so the counts add up to the
        // list's entries, repeated names included.
        if (hashed.failed()) {
            ++result.unreadable;
            told(path, hashed.error().message());
        } else if (hash != entry.hash) {
            ++result.differing;
            told(path, "differs from its checksum in the list");
        } else {
            ++result.good;
            told(path, std::string());
        }
    }
    return result;
}

} // namespace quolbex
