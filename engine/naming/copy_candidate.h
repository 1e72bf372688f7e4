#pragma once

#include "engine/fs/file_system.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quolbex {

// A file of the source that qualified for the copy pass, carried from its turn there through its
// copy and its naming to its report as this one object: what a step learns of it stays here for the
// steps after, and nothing of it is looked up again. Its folder stays open (as the walk opened
// it, however its path changes meanwhile) for the steps that read the source, until its name is
// settled; then only its path is kept, for the report.
struct CopyCandidate {
    // The file `fileName` of `folder`, the walk's file number `number`, whose extension (upper
    // case) is `upperExtension`, looked at as `looked`.
    CopyCandidate(std::shared_ptr<const fs::Folder> folder, std::string fileName,
                  std::size_t number, std::string upperExtension, const fs::FileInfo &looked)
        : name(std::move(fileName)), index(number), extension(std::move(upperExtension)),
          info(looked), folder_(std::move(folder)) {}

    // The source's folder; valid until releaseFolder().
    const fs::Folder &source() const { return *folder_; }
    // Whether the source's folder is still held: the same folder for every file of one visit.
    const fs::Folder *heldFolder() const { return folder_.get(); }
    // The source's full path, also after releaseFolder().
    std::string sourcePath() const {
        return fs::joinPath(folder_ ? folder_->path() : folderPath_, name);
    }
    // Lets go of the source's folder, once nothing more reads the source: a copy whose name waits
    // for a flush needs only its path.
    void releaseFolder() {
        if (!folder_)
            return;
        folderPath_ = folder_->path();
        folder_.reset();
        listing = nullptr;
    }

    std::string name;      // in its folder
    std::size_t index = 0; // the walk's number of the file
    std::string extension; // upper case: in rename mode another number is taken with it
    fs::FileInfo info;     // the source as the copy pass looked at it, then as copied
    // Its folder's listing, where it is file `position`, while the folder is held (the walk's
    // visit that holds both); null once released.
    const fs::FolderListing *listing = nullptr;
    std::size_t position = 0;

    // Its name in the destination.
    bool keepName = false;            // chosen in keep-name mode: it replaces a file of its name
    bool inPlace = false;             // its content is in the destination already: nothing written
    std::string target;               // its name in the destination, once chosen
    bool soughtAmongExisting = false; // looked for among the copies of earlier jobs
    bool fingerprintRead = false;     // `fingerprint` has been read (or failed to be)
    std::optional<std::uint64_t> fingerprint = std::nullopt;   // Folder::fingerprint
    bool contentHashRead = false;                              // likewise `contentHash`
    std::optional<fs::ContentHash> contentHash = std::nullopt; // Folder::contentHash

    // Its copy, written (or made ahead), named once its data is on the disk; null when nothing is
    // to be named (in place, a dry run) and once it is named.
    std::unique_ptr<fs::PendingCopy> copy = nullptr;
    std::optional<fs::ContentHash> hash = std::nullopt; // of its source's bytes, when hashed
    // Valid when its turn to be named comes (DurableNaming): whether its data reached the disk,
    // and whether it got its name then (`named`). A failure of either is its failure.
    fs::Outcome flushed;
    bool named = false; // given its name after the flush, which let go of its copy
    // When named after the flush: the folder flush that puts its name on the disk, the first one
    // to begin after it was given.
    std::uint64_t nameFlush = 0;

private:
    std::shared_ptr<const fs::Folder> folder_; // null once released
    std::string folderPath_;                   // set when released
};

} // namespace quolbex
