#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quolbex {

// Upper-cases the ASCII letters of `text` in place; every other byte stays as it is.
void asciiUpper(std::string &text);

// The extension of a file name: everything after its first ".", the whole name when it has
// none, empty when the first "." is the last character. "clip.final.avi" gives "final.avi".
std::string_view extensionOf(std::string_view name);

// The job's table of extensions. Entries are kept across jobs and overwritten from index 0 by
// the next job; only the first `extCount` belong to the current one.
class ExtensionTable {
public:
    // extensii: appends one entry for each ";" of `txt`: the text since the previous ";",
    // without the spaces at both ends, in upper case. Text after the last ";" is dropped.
    void extensii(std::string_view txt);

    // estein: upper-cases `sir` in place and returns whether it equals one of the current
    // job's entries.
    bool estein(std::string &sir) const;

    // Starts a new job's list: the entries stay, but none is consulted until extensii stores
    // new ones.
    void reset() { extCount = 0; }

    std::vector<std::string> extList; // extList: entries, upper case, without their dot
    std::size_t extCount = 0;         // extCount: how many leading entries the current job stored
};

} // namespace quolbex
