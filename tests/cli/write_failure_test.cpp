// Why the standard output did not get everything: the reason of the first write that failed,
// kept when it failed. Read at the end instead, errno holds whatever a later call left there
// (a closed pipe then said "No such file or directory", or "Success"), and an unbuffered
// stream's flush succeeds with nothing left to write although its writes failed.

#include "cli/write_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quolbex::cli {
namespace {

#ifndef _WIN32
// A stream into a pipe, with SIGPIPE ignored while it lives (as the program ignores it), the
// pipe's reader kept or closed.
class PipeStream {
public:
    explicit PipeStream(bool readerGone, bool buffered) {
        previous_ = std::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        if (pipe(ends) != 0)
            return;
        reader_ = ends[0];
        if (readerGone) {
            close(reader_);
            reader_ = -1;
        }
        stream_ = fdopen(ends[1], "w");
        if (stream_ != nullptr && !buffered)
            std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
    PipeStream(const PipeStream &) = delete;
    PipeStream &operator=(const PipeStream &) = delete;
    ~PipeStream() {
        if (stream_ != nullptr)
            std::fclose(stream_);
        if (reader_ >= 0)
            close(reader_);
        std::signal(SIGPIPE, previous_);
    }

    std::FILE *stream() const { return stream_; }
    // What arrived at the reader so far (a few bytes at most here).
    std::string read() const {
        char buffer[64];
        const ssize_t got = ::read(reader_, buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

private:
    void (*previous_)(int) = SIG_DFL;
    int reader_ = -1;
    std::FILE *stream_ = nullptr;
};

// Writes `text` to `stream` as the program does: a failure is noted at once.
bool write(std::FILE *stream, const std::string &text, WriteFailure &failure) {
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size())
        return true;
    failure.noteFailed();
    return false;
}
#endif

TEST(WriteFailure, ClosedPipeIsBrokenPipeWhateverErrnoSaysAtTheEnd) {
#ifdef _WIN32
    GTEST_SKIP() << "a POSIX pipe; the closed pipe under Wine is its own test";
#else
    struct Case {
        const char *name;
        bool buffered; // unbuffered: the write fails and the flush has nothing left to write
    };
    for (const Case &c : {Case{"Unbuffered", false}, Case{"Buffered", true}}) {
        SCOPED_TRACE(c.name);
        PipeStream pipe(true, c.buffered);
        ASSERT_NE(pipe.stream(), nullptr);
        WriteFailure failure;
        const bool written = write(pipe.stream(), "line\n", failure);
        EXPECT_EQ(written, c.buffered) << "a buffered write only fails at the flush";
        // What any later call of the C library can leave behind.
        errno = ENOENT;
        EXPECT_EQ(flushFailure(pipe.stream(), failure), std::optional<int>(EPIPE));
        errno = 0;
        EXPECT_EQ(flushFailure(pipe.stream(), failure), std::optional<int>(EPIPE))
            << "asked again, the first failure still answers";
    }
#endif
}

TEST(WriteFailure, EverythingThatArrivedIsNoFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "a POSIX pipe";
#else
    PipeStream pipe(false, true);
    ASSERT_NE(pipe.stream(), nullptr);
    WriteFailure failure;
    ASSERT_TRUE(write(pipe.stream(), "ok\n", failure));
    errno = EIO;
    EXPECT_EQ(flushFailure(pipe.stream(), failure), std::nullopt);
    EXPECT_EQ(pipe.read(), "ok\n");
    EXPECT_EQ(failure.reason(), std::nullopt);
#endif
}

// The first failure is the one told: a later one, for another reason, does not replace it.
TEST(WriteFailure, FirstFailureIsKept) {
#ifdef _WIN32
    SetLastError(0); // a pipe's system codes count as its reader gone
#endif
    WriteFailure failure;
    EXPECT_EQ(failure.reason(), std::nullopt);
    errno = ENOSPC;
    failure.noteFailed();
    errno = EIO;
    failure.noteFailed();
    EXPECT_EQ(failure.reason(), std::optional<int>(ENOSPC));
}

// A write that failed unnoted (a call that forgot to note it) still makes the stream's end a
// failure, not "everything arrived".
TEST(WriteFailure, UnnotedFailedWriteStillFails) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /dev/full";
#else
    std::FILE *full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "this system has no /dev/full";
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_NE(std::fwrite("x", 1, 1, full), 1u);
    WriteFailure failure;
    EXPECT_EQ(flushFailure(full, failure), std::optional<int>(EIO));
    std::fclose(full);
#endif
}

} // namespace
} // namespace quolbex::cli
