// The status quolbex-cli ends with, decided from the job's report and what became of the
// output, without running the program: the worst of what happened decides.

#include "cli/exit_status.h"

#include <gtest/gtest.h>

namespace quolbex::cli {
namespace {

constexpr int kStopped = 130; // what the platform gives a stopped job, made up here

struct ExitCase {
    const char *name;
    JobEnd end;
    std::int64_t failures;
    std::int64_t notKnownKept;
    bool written;
    bool closed;
    int status;
    bool listWritten = true; // --checksums FILE
};

TEST(ExitStatusOf, TheWorstOfWhatHappenedDecides) {
    const ExitCase cases[] = {
        {"AllCopied", JobEnd::Finished, 0, 0, true, false, kExitCopied},
        {"OneFileFailed", JobEnd::Finished, 1, 0, true, false, kExitSomeFailed},
        {"ManyFilesFailed", JobEnd::Finished, 1000000, 0, true, false, kExitSomeFailed},
        {"SummaryNotWritten", JobEnd::Finished, 0, 0, false, false, kExitSomeFailed},
        {"FailedAndNotWritten", JobEnd::Finished, 2, 0, false, false, kExitSomeFailed},
        // Every copy named, but a flush after the last names failed: they may be lost.
        {"CopiesNotKnownToBeKept", JobEnd::Finished, 0, 5, true, false, kExitSomeFailed},
        // The reader left after the job's last yield: its record is cut short all the same.
        {"ReaderGoneAfterTheLastFile", JobEnd::Finished, 0, 0, true, true, kStopped},
        {"ReaderGoneAndFailures", JobEnd::Finished, 3, 0, false, true, kStopped},
        {"Stopped", JobEnd::Stopped, 0, 0, true, false, kStopped},
        {"OutOfMemory", JobEnd::OutOfMemory, 0, 0, true, false, kExitSomeFailed},
        {"OutOfMemoryWithOutputGone", JobEnd::OutOfMemory, 0, 0, true, true, kStopped},
        {"StoppedWithFailures", JobEnd::Stopped, 4, 0, false, false, kStopped},
        {"Refused", JobEnd::Refused, 0, 0, true, false, kExitRefused},
        // A refusal prints one line and nothing of a job, whatever the stop status would be.
        {"RefusedWithOutputGone", JobEnd::Refused, 0, 0, false, true, kExitRefused},
        {"NotStarted", JobEnd::Ignored, 0, 0, true, false, kExitRefused},
        // --checksums: every file copied, but the list could not be written whole.
        {"ChecksumListNotWritten", JobEnd::Finished, 0, 0, true, false, kExitSomeFailed, false},
        {"ChecksumListNotWrittenAfterAStop", JobEnd::Stopped, 0, 0, true, false, kStopped, false},
        {"ChecksumListNotWrittenWithOutputGone", JobEnd::Finished, 0, 0, true, true, kStopped,
         false},
    };
    for (const ExitCase &c : cases) {
        JobReport report;
        report.end = c.end;
        report.failureCount = c.failures;
        report.notKnownKept = c.notKnownKept;
        const OutputEnd output{.written = c.written,
                               .closed = c.closed,
                               .stoppedStatus = kStopped,
                               .listWritten = c.listWritten};
        EXPECT_EQ(exitStatusOf(report, output), c.status) << c.name;
    }
}

struct CheckCase {
    const char *name;
    std::int64_t good;
    std::int64_t differing;
    std::int64_t unreadable;
    bool listUnreadable;
    bool written;
    int status;
};

// --check FILE: a list that cannot be read refuses, any file that does not hold its listed
// content (or lines that did not arrive) is a failure.
TEST(ExitStatusOfCheck, AListNotReadRefusesAFileNotHoldingItsContentFails) {
    const CheckCase cases[] = {
        {"AllHold", 3, 0, 0, false, true, kExitCopied},
        {"EmptyList", 0, 0, 0, false, true, kExitCopied},
        {"OneDiffers", 3, 1, 0, false, true, kExitSomeFailed},
        {"OneMissing", 3, 0, 1, false, true, kExitSomeFailed},
        {"LinesNotWritten", 3, 0, 0, false, false, kExitSomeFailed},
        {"ListUnreadable", 0, 0, 0, true, true, kExitRefused},
        {"BadLineAfterGoodOnes", 2, 1, 0, true, false, kExitRefused},
    };
    for (const CheckCase &c : cases) {
        ListCheck checked;
        checked.good = c.good;
        checked.differing = c.differing;
        checked.unreadable = c.unreadable;
        if (c.listUnreadable)
            checked.listError = "cannot read the checksum list";
        EXPECT_EQ(exitStatusOfCheck(checked, c.written), c.status) << c.name;
    }
}

TEST(ExitStatusOfPrinting, HelpThatDidNotArriveIsAFailure) {
    EXPECT_EQ(exitStatusOfPrinting(true), kExitCopied);
    EXPECT_EQ(exitStatusOfPrinting(false), kExitSomeFailed);
}

} // namespace
} // namespace quolbex::cli
