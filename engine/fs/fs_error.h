#pragma once

// What a file-system operation that went wrong says: which operation, on which path, and the
// system's own reason. Rendered to text only where it is shown.

#include <string>
#include <system_error>
#include <utility>

namespace quolbex::fs {

// The operations whose failure the engine reports, each with its phrase.
enum class Operation {
    OpenFolder,       // "cannot open folder"
    ListFolder,       // "cannot list folder"
    ReadSize,         // "cannot read size"
    NotRegular,       // "not a regular file" (no system reason)
    OpenForReading,   // "cannot open for reading"
    Replaced,         // "replaced by another file while being copied" (no system reason)
    CreateTemporary,  // "cannot create a file in the destination"
    Read,             // "cannot read"
    Write,            // "cannot write"
    SetMetadata,      // "cannot set times and permissions"
    NameCopy,         // "cannot name the copy"
    ReplaceExisting,  // "cannot replace the existing file"
    ExistingReadOnly, // "the existing PATH is read-only" (no system reason)
    ExistingIsSource, // "the existing PATH is a file of the source tree" (no system reason)
    Changed,          // "changed while it was being copied" (no system reason)
    FolderLoop,       // "leads back into a folder above it" (no system reason)
    Flush,            // "cannot flush to disk"
    FolderReplaced,   // "was moved or replaced while the job ran ..." (no system reason)
    ReadBackDiffers,  // "the copy read back differs from its source" (no system reason)
};

struct Error {
    Operation operation = Operation::Read;
    std::string path;     // the entry the operation was about
    std::error_code code; // the system's reason; empty for the operations that have none

    // The reason in plain words, as the job reports it beside the entry's path:
    // "cannot open folder: Permission denied".
    std::string message() const;

    // Whether the system refused for lack of space: a full disk or an exhausted quota.
    bool isOutOfSpace() const;
};

// How an operation that may be stopped ended: done, stopped on request, or failed with an error.
class [[nodiscard]] Outcome {
public:
    Outcome() = default; // done
    Outcome(Error error) : kind_(Kind::Failed), error_(std::move(error)) {}
    static Outcome stopped() {
        Outcome outcome;
        outcome.kind_ = Kind::Stopped;
        return outcome;
    }

    bool done() const { return kind_ == Kind::Done; }
    bool wasStopped() const { return kind_ == Kind::Stopped; }
    bool failed() const { return kind_ == Kind::Failed; }
    // The error; valid only when failed().
    const Error &error() const { return error_; }

private:
    enum class Kind { Done, Stopped, Failed };
    Kind kind_ = Kind::Done;
    Error error_;
};

} // namespace quolbex::fs
