#pragma once

#include <cstdio>
#include <optional>

namespace quolbex::cli {

// The reason the first failed write to a stream gave, kept at the moment it failed. Asked later,
// errno and the system's last error hold whatever other calls left there, and a flush of a
// stream whose error indicator an earlier write set can succeed with nothing left to write.
// A pipe whose reader left is EPIPE, whatever the system or the C library said
// (writeFoundNoReader), so that it reads "Broken pipe" on every system.
class WriteFailure {
public:
    // Call at once after a write or a flush of the stream failed, before any other call of the
    // system or the C library. Only the first failure is kept.
    void noteFailed();
    // The reason kept (an errno value); nothing while no failure was noted.
    std::optional<int> reason() const { return reason_; }

private:
    std::optional<int> reason_;
};

// The failures of the writes to the standard output: one keeper a process, noted by every
// write to it.
WriteFailure &stdoutWriteFailure();

// Flushes `stream`, whose failed writes `failure` noted: nothing when everything written there
// arrived, else why not: the reason of the first failure (an earlier write's, or this flush's),
// EIO when the stream's error indicator is set and no failure was noted.
std::optional<int> flushFailure(std::FILE *stream, WriteFailure &failure);

} // namespace quolbex::cli
