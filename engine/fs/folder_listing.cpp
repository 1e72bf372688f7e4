/*
 * Joins paths and keeps entry names in one shared buffer, which the file and folder lists refer to
 * by offset and length.
 */
#include "engine/fs/file_system.h"
#include "engine/walk/natural_order.h"

#include <algorithm>

namespace quolbex::fs {

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    // The empty test must come first, since back() on an empty string is undefined.
    if (path.empty() || path.back() != kSeparator)
        path += kSeparator;
    path += name;
    return path;
}

void FolderListing::clear() {
    names_.clear();
    files_.clear();
    folders_.clear();
}

FolderListing::Span FolderListing::add(std::string_view name) {
    // Taken before the append; an offset survives reallocation of names_. After "ab" and its NUL,
    // the next name starts at 3.
    const Span span{static_cast<std::uint32_t>(names_.size()),
                    static_cast<std::uint32_t>(name.size())};
    names_ += name;
    names_ += '\0';
    return span;
}

void FolderListing::sort() {
    // Sorting moves only spans; the text in names_ stays put.
    const auto less = [this](Span x, Span y) { return naturalLess(name(x), name(y)); };
    std::sort(files_.begin(), files_.end(), less);
    std::sort(folders_.begin(), folders_.end(), less);
}

} // namespace quolbex::fs
