#pragma once

// What a copy job tells of how it went: how it ended, why it was refused, and its counts. The
// engine reports values; the words are the front ends'.

#include "engine/fs/fs_error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quolbex {

// How a job ended.
enum class JobEnd {
    Ignored,  // a job was already running: the request did nothing
    Refused,  // a field was empty or invalid; the message was shown, nothing was walked
    Finished, // both passes ran to the end (JobWindow::jobFinished was called)
    Stopped,  // stop() ended it at a yield; no final status text
    // The system had no memory to give it: abandoned where that was met, like a stop (the
    // copies completed before are named, no partial copy is left); no final status text.
    OutOfMemory,
};

// Why a job was refused, in the order the checks run.
enum class Refusal {
    None,
    NoSource,           // the source field is empty
    NoDestination,      // the destination field is empty
    SourceMissing,      // the source is no folder that can be opened
    DestinationMissing, // the destination is no folder that can be opened
    BadStart,           // the start number is no whole number of the field's range
    BadDigits,          // the digit count is no whole number up to kMaxDigits
    BadSize,            // the minimum size is no number of bytes
    BadPrefix,          // the prefix cannot begin a name: see JobReport::refusedCharacter
};

struct JobFailure {
    std::string path; // full path of the entry
    fs::Error error;  // what failed, with the system's reason
};

// What a job did. Counts are valid for every end; they are zero for Ignored and Refused.
//
// Every file the copy pass selected (its extension in the list, its size at least the minimum
// or unreadable) is in exactly one of filesCopied, notKnownKept and filesNotCopied. A source
// folder the copy pass could not read, and the destination when it could not be opened or
// flushed, are failures of their own: their files are in no count.
struct JobReport {
    JobEnd end = JobEnd::Ignored;
    Refusal refusal = Refusal::None; // why, when refused
    // With Refusal::BadPrefix: the prefix's first character that no name may hold ("/", or on
    // Windows one of < > : " / \ | ? * and the control characters). The front ends name it.
    char refusedCharacter = '\0';
    std::int64_t measuredBytes = 0; // byte total of the measuring pass
    std::int64_t filesCopied = 0;   // files copied (or already in place), names on the disk
    std::int64_t bytesCopied = 0;   // the bytes those copies hold
    // Copies that got their names, but the flush after failed, so that the names may not be on
    // the disk; they are not among filesCopied.
    std::int64_t notKnownKept = 0;
    std::int64_t filesNotCopied = 0; // selected files that failed, each reported
    std::int64_t foldersNotRead = 0; // source folders the copy pass could not read, each reported
    // Why the destination could not be opened for the copy pass or flushed, when it could not
    // (reported); unset otherwise.
    std::optional<fs::Error> destinationError;
    // Every failure reported: filesNotCopied + foldersNotRead, and 1 for a destinationError.
    std::int64_t failureCount = 0;
    std::vector<JobFailure> failures; // the first kMaxListedFailures of them, in their order
    // What the destination's file system could not keep of some copies, which were made all
    // the same: said once a job, not for each file.
    bool timesNotKept = false;       // their modification times
    bool permissionsNotKept = false; // their permission bits
    // The system refused a helper thread, and the job went on without it
    // (JobWindow::helperThreadRefused was called).
    bool helperThreadRefused = false;
    // The job waited for another job that held the destination folder's lock
    // (JobWindow::waitingForOtherJob).
    bool waitedForOtherJob = false;
};

// How many failures a report keeps, and the end-of-job message lists.
inline constexpr std::size_t kMaxListedFailures = 20;

} // namespace quolbex
