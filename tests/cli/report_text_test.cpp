// The byte counts, rates and times the command line prints, over the whole range of the
// engine's 64-bit totals.

#include "cli/report_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace quolbex::cli {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = kKiB * 1024;
constexpr std::int64_t kPiB = kMiB * kMiB * 1024;
constexpr std::int64_t kEiB = kPiB * 1024;

TEST(FormatBytes, EveryTotalUpToTheLargestPrintsInItsUnit) {
    const std::pair<std::int64_t, const char *> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {60000, "58.6 KiB"},
        // Rounded to one decimal these would read 1024.0 in the smaller unit.
        {kMiB - 1, "1.0 MiB"},
        {kMiB * 1024 - 1, "1.0 GiB"},
        {kEiB - 1, "1.0 EiB"},
        {1023 * kPiB, "1023.0 PiB"},
        {kEiB, "1.0 EiB"},
        {2 * kEiB, "2.0 EiB"}, // two sparse files of 2^60 bytes
        {kEiB * 4, "4.0 EiB"}, // 2^62, one of the two files that overflowed a total
        {kEiB * 4 + (kEiB * 4 - 1), "8.0 EiB"},
        {kMax, "8.0 EiB"}, // where the engine's totals stop
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

struct RateCase {
    std::int64_t bytes;
    double seconds;
    const char *text;
};

TEST(FormatRate, AnyTotalOverAnyTimeIsARate) {
    const RateCase cases[] = {
        {0, 1.0, "0 B/s"},
        {1000, 0.0, "0 B/s"}, // no time measured
        {1023, 1.0, "1023 B/s"},
        {10236, 10.0, "1.0 KiB/s"}, // 1023.6 B/s rounds up into the next unit
        {3 * kMiB, 2.0, "1.5 MiB/s"},
        // Faster than any 64-bit count of bytes a second: a large sparse file in no time.
        {kMax, 0.001, "8000.0 EiB/s"},
        {kMax, 1e-9, "8000000000.0 EiB/s"},
    };
    for (const RateCase &c : cases)
        EXPECT_EQ(formatRate(c.bytes, c.seconds), c.text) << c.bytes << " in " << c.seconds;
}

TEST(FormatClock, MinutesOrHoursWithoutOverflow) {
    const std::pair<std::int64_t, const char *> cases[] = {
        {-5, "0:00"},
        {0, "0:00"},
        {59, "0:59"},
        {61, "1:01"},
        {3599, "59:59"},
        {3600, "1:00:00"},
        {kMax, "2562047788015215:30:07"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(formatClock(seconds), text) << seconds;
}

struct SummaryCase {
    const char *name;
    JobEnd end;
    bool dryRun;
    std::int64_t files;
    std::int64_t bytes;
    std::int64_t failures; // files not copied
    const char *text;
    std::int64_t notKnownKept = 0;
    std::int64_t folders = 0;                                // folders not read
    std::optional<fs::Operation> destination = std::nullopt; // what failed on the destination
};

TEST(SummaryText, LargestTotalsPrintExactlyAndInUnits) {
    const SummaryCase cases[] = {
        {"Finished", JobEnd::Finished, false, 3, 60000, 0,
         "3 files copied, 58.6 KiB (60000 bytes) in 2.00 s, 29.3 KiB/s"},
        {"LargestTotal", JobEnd::Finished, false, 2, kMax, 0,
         "2 files copied, 8.0 EiB (9223372036854775807 bytes) in 2.00 s, 4.0 EiB/s"},
        {"DryRunHasNoRate", JobEnd::Finished, true, 1, kMax, 0,
         "1 file would be copied, 8.0 EiB (9223372036854775807 bytes) in 2.00 s"},
        {"StoppedWithFailures", JobEnd::Stopped, false, 1, kMiB, 2,
         "stopped: 1 file copied, 1.0 MiB (1048576 bytes) in 2.00 s, 512.0 KiB/s, 2 not "
         "copied"},
        // The last flush failed: the copies named before it are not counted as copied.
        {"NamesNotKnownToBeKept", JobEnd::Finished, false, 0, 0, 212,
         "0 files copied, 0 B (0 bytes) in 2.00 s, 0 B/s, 212 not copied, 90 not known to be kept",
         90},
        // A folder and the destination are no files: said after the counts, which add up to
        // the files selected.
        {"FolderNotRead", JobEnd::Finished, false, 3, 60000, 0,
         "3 files copied, 58.6 KiB (60000 bytes) in 2.00 s, 29.3 KiB/s, 1 folder not read", 0, 1},
        {"FoldersNotReadBesideFiles", JobEnd::Finished, false, 3, 60000, 2,
         "3 files copied, 58.6 KiB (60000 bytes) in 2.00 s, 29.3 KiB/s, 2 not copied, 4 folders "
         "not read",
         0, 4},
        {"DestinationNotFlushed", JobEnd::Finished, false, 246, 2460000, 0,
         "246 files copied, 2.3 MiB (2460000 bytes) in 2.00 s, 1.2 MiB/s, 54 not known to be "
         "kept, destination not flushed",
         54, 0, fs::Operation::Flush},
        {"DestinationNotOpened", JobEnd::Finished, false, 0, 0, 0,
         "0 files copied, 0 B (0 bytes) in 2.00 s, 0 B/s, destination not opened", 0, 0,
         fs::Operation::OpenFolder},
    };
    for (const SummaryCase &c : cases) {
        JobReport report;
        report.end = c.end;
        report.filesCopied = c.files;
        report.bytesCopied = c.bytes;
        report.filesNotCopied = c.failures;
        report.notKnownKept = c.notKnownKept;
        report.foldersNotRead = c.folders;
        if (c.destination)
            report.destinationError = fs::Error{*c.destination, "/dst", {}};
        report.failureCount = c.failures + c.folders + (c.destination ? 1 : 0);
        Options options;
        options.dryRun = c.dryRun;
        EXPECT_EQ(summaryText(report, options, 2.0), c.text) << c.name;
    }
}

// What a card's file system could not keep is said once, at the end, for the destination.
TEST(MetadataText, SaysWhatTheDestinationDidNotKeep) {
    struct Case {
        bool times;
        bool permissions;
        const char *text;
    };
    const Case cases[] = {
        {false, false, ""},
        {true, false,
         "'/media/card\\tx': the file system did not keep the modification times of the copies"},
        {false, true,
         "'/media/card\\tx': the file system did not keep the permission bits of the copies"},
        {true, true,
         "'/media/card\\tx': the file system did not keep the modification times and permission "
         "bits of the copies"},
    };
    for (const Case &c : cases) {
        JobReport report;
        report.end = JobEnd::Finished;
        report.timesNotKept = c.times;
        report.permissionsNotKept = c.permissions;
        Options options;
        options.destination = "/media/card\tx"; // a tab, printed escaped
        EXPECT_EQ(metadataText(report, options), c.text);
    }
}

// A refused prefix always said "contains a folder separator", "x:" and "a?b" (Windows) alike.
TEST(RefusalText, RefusedPrefixNamesItsCharacter) {
    const std::pair<char, const char *> cases[] = {
        {'/', "name prefix 'a/b' contains a folder separator"},
#ifdef _WIN32
        // A backslash is Windows' folder separator: a quoted name shows it as it is.
        {'\\', "name prefix 'a\\b' contains a folder separator"},
#else
        // A backslash in a quoted name is shown doubled, as ls -b shows it.
        {'\\', "name prefix 'a\\\\b' contains a folder separator"},
#endif
        {':', "name prefix 'a:b' contains a colon (:)"},
        {'*', "name prefix 'a*b' contains an asterisk (*)"},
        {'?', "name prefix 'a?b' contains a question mark (?)"},
        {'"', "name prefix 'a\"b' contains a double quote (\")"},
        {'<', "name prefix 'a<b' contains a less-than sign (<)"},
        {'>', "name prefix 'a>b' contains a greater-than sign (>)"},
        {'|', "name prefix 'a|b' contains a vertical bar (|)"},
        // The quoted prefix shows a control character escaped; the words say which it is.
        {'\t', "name prefix 'a\\tb' contains a control character (\\t)"},
    };
    for (const auto &[character, text] : cases) {
        JobReport report;
        report.end = JobEnd::Refused;
        report.refusal = Refusal::BadPrefix;
        report.refusedCharacter = character;
        Options options;
        options.prefix = std::string("a") + character + "b";
        EXPECT_EQ(refusalText(report, options), text) << static_cast<int>(character);
    }
}

} // namespace
} // namespace quolbex::cli
