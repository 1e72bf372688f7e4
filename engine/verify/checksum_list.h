#pragma once

// A list of checksums, one file a line, as `xxhsum -H2` writes it and `xxhsum -c` checks it:
// 32 hexadecimal digits of the file's XXH3-128 hash, two spaces, the file's name relative to the
// list's folder. The job adds every copy it counts; the list is written whole at the end, through
// a temporary renamed over it, merged with the list an earlier job left there.

#include "engine/verify/content_hash.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quolbex {

struct ChecksumEntry {
    std::string name; // relative to the list's folder, "/" between folders
    fs::ContentHash hash;
};

// The entry one line of a list holds (without its line end); nothing when it is no such line.
std::optional<ChecksumEntry> parseChecksumLine(std::string_view line);
// The line of an entry, with its line end.
std::string checksumLine(const ChecksumEntry &entry);
// Whether a name can stand in a list: a line end in it would end its line.
bool listableName(std::string_view name);

// Where the job tells the hashes of the copies it counts.
class ChecksumSink {
public:
    virtual ~ChecksumSink() = default;
    // The copy named `target` in the destination holds content of this hash.
    virtual void add(const std::string &target, const fs::ContentHash &hash) = 0;
};

// The list a job writes at `listPath` (UTF-8) for the copies it makes in `destination`.
class ChecksumList final : public ChecksumSink {
public:
    ChecksumList(std::string listPath, const std::string &destination);

    void add(const std::string &target, const fs::ContentHash &hash) override;

    // Before the job: whether the list can be written where it is to go: its folder exists,
    // and what lies at its path is no file or a list. What is wrong in words (without the list's
    // path, which the caller names), or nothing.
    std::optional<std::string> checkPlace() const;

    // Names that could not be listed (a line end in them).
    const std::vector<std::string> &unlisted() const { return unlisted_; }
    std::size_t size() const { return entries_.size(); }

    // Reads the list left at the path before, if any, and fails when it is no list; then writes
    // that list's entries with this job's over them (a name listed again takes its new hash, new
    // names follow the old ones) into a temporary of the list's folder, puts it on the disk and
    // renames it over the list. What is wrong in words (without the list's path), or nothing.
    std::optional<std::string> write() const;

private:
    std::string listPath_;
    std::string prefix_; // the destination's path relative to the list's folder, "" or ".../"
    std::vector<ChecksumEntry> entries_;
    std::vector<std::string> unlisted_;
};

// What checking a list found.
struct ListCheck {
    std::int64_t good = 0;
    std::int64_t differing = 0;
    std::int64_t unreadable = 0;          // missing or unreadable files
    std::optional<std::string> listError; // why the list cannot be read, or its bad line (no path)
};

// Checks every entry of the list at `listPath` against the file it names, read from the device
// where the system allows. `told` hears each entry's outcome: its path, and an empty text for a
// file that holds its listed content, else what is wrong.
ListCheck
checkList(const std::string &listPath,
          const std::function<void(const std::string &path, const std::string &problem)> &told);

} // namespace quolbex
