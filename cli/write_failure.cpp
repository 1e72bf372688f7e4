/*
 * Keeps the first write error of a stream, so that a later flush can still report it.
 */
#include "write_failure.h"

#include "console.h"

#include <cerrno>

namespace quolbex::cli {

void WriteFailure::noteFailed() {
    // Read first, since the check on the next line may change errno.
    const int error = errno;
    const bool noReader = writeFoundNoReader();
    if (!reason_)
        reason_ = noReader ? EPIPE : error;
}

WriteFailure &stdoutWriteFailure() {
    static WriteFailure failure;
    return failure;
}

std::optional<int> flushFailure(std::FILE *stream, WriteFailure &failure) {
    if (std::fflush(stream) != 0)
        failure.noteFailed();
    if (!failure.reason() && !std::ferror(stream))
        return std::nullopt;
    return failure.reason().value_or(EIO);
}

} // namespace quolbex::cli
