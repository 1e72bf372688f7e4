// The window's words for what a job reports, heard without a window: the refusal sentences
// and the end-of-job message.

#include "scripted_window.h"

#include "ui/job_presentation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace quolbex::test {
namespace {

JobReport refusedPrefix(char character) {
    JobReport report;
    report.end = JobEnd::Refused;
    report.refusal = Refusal::BadPrefix;
    report.refusedCharacter = character;
    return report;
}

// Every refused prefix once said "The Name cannot contain a folder separator!", a colon and a
// question mark (Windows) alike.
TEST(RefusalText, RefusedPrefixNamesItsCharacter) {
    const std::pair<char, const char *> cases[] = {
        {'/', "The Name cannot contain a folder separator!"},
        {'\\', "The Name cannot contain a folder separator!"},
        {':', "The Name cannot contain a colon (:)!"},
        {'*', "The Name cannot contain an asterisk (*)!"},
        {'?', "The Name cannot contain a question mark (?)!"},
        {'"', "The Name cannot contain a double quote (\")!"},
        {'<', "The Name cannot contain a less-than sign (<)!"},
        {'>', "The Name cannot contain a greater-than sign (>)!"},
        {'|', "The Name cannot contain a vertical bar (|)!"},
        {'\t', "The Name cannot contain a control character (\\t)!"},
        {'\x1b', "The Name cannot contain a control character (\\033)!"},
        {'\x01', "The Name cannot contain a control character (\\001)!"},
    };
    for (const auto &[character, text] : cases) {
        SCOPED_TRACE(static_cast<int>(character));
        ScriptedWindow window;
        window.refused(refusedPrefix(character));
        EXPECT_EQ(window.messages, std::vector<std::string>{text});
    }
}

TEST(RefusalText, EveryOtherRefusalKeepsItsSentence) {
    const std::pair<Refusal, const char *> cases[] = {
        {Refusal::NoSource, "Put the Source Folder!"},
        {Refusal::NoDestination, "Put the Destination Folder!"},
        {Refusal::SourceMissing, "The Source Folder does not exist!"},
        {Refusal::DestinationMissing, "The Destination Folder does not exist!"},
        {Refusal::BadStart, "Put a valid Start number!"},
        {Refusal::BadDigits, "Put a valid number of digits!"},
        {Refusal::BadSize, "Put a valid file size!"},
    };
    for (const auto &[refusal, text] : cases) {
        JobReport report;
        report.end = JobEnd::Refused;
        report.refusal = refusal;
        report.refusedCharacter = ':'; // only a prefix's refusal says it
        EXPECT_EQ(refusalText(report), text);
    }
}

struct EndCase {
    const char *name;
    int failures;
    std::int64_t notKnownKept;
    bool permissionsNotKept;
    const char *status;
    const char *folded;   // "" for no box
    const char *unfolded; // the text beside the unfolded list
};

// The end-of-job box: a heading line, the first failures while the list is folded, the notes
// after; unfolded, the list is below and the text keeps the heading and the notes only. The
// box once had no heading and showed its failures twice once "Show Details..." was open.
TEST(EndOfJobMessage, HeadingListOnceAndNotesLast) {
    const EndCase cases[] = {
        {"NothingFailed", 0, 0, false, "Finish!", "", ""},
        {"OneFailure", 1, 0, false, "Finish! (1 not copied)",
         "1 file could not be copied:\n/s/f0.jpg: cannot read size: Permission denied",
         "1 file could not be copied:"},
        {"TwoFailures", 2, 0, false, "Finish! (2 not copied)",
         "2 files could not be copied:\n/s/f0.jpg: cannot read size: Permission denied\n"
         "/s/f1.jpg: cannot read size: Permission denied",
         "2 files could not be copied:"},
        {"FailuresAndANoteOfTheCard", 1, 0, true, "Finish! (1 not copied)",
         "1 file could not be copied:\n/s/f0.jpg: cannot read size: Permission denied\n\n"
         "The file system of /d did not keep the permission bits of the copies.",
         "1 file could not be copied:\n\n"
         "The file system of /d did not keep the permission bits of the copies."},
        {"FailuresAndCopiesNotKnownToBeKept", 1, 3, true,
         "Finish! (1 not copied, 3 not known to be kept)",
         "1 file could not be copied:\n/s/f0.jpg: cannot read size: Permission denied\n\n"
         "The file system of /d did not keep the permission bits of the copies.\n\n"
         "3 copies are not known to be kept: a flush of the destination failed after they were "
         "named",
         "1 file could not be copied:\n\n"
         "The file system of /d did not keep the permission bits of the copies.\n\n"
         "3 copies are not known to be kept: a flush of the destination failed after they were "
         "named"},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWindow window;
        JobReport report;
        report.end = JobEnd::Finished;
        report.failureCount = c.failures;
        report.filesNotCopied = c.failures;
        report.notKnownKept = c.notKnownKept;
        report.permissionsNotKept = c.permissionsNotKept;
        for (int i = 0; i < c.failures; ++i) {
            const std::string path = "/s/f" + std::to_string(i) + ".jpg";
            const fs::Error error{fs::Operation::ReadSize, path,
                                  std::make_error_code(std::errc::permission_denied)};
            report.failures.push_back({path, error});
            window.fileFailed(path, error);
        }
        window.jobFinished(report, "/d");
        EXPECT_EQ(window.eventsOf("status").back(), c.status);
        if (*c.folded == '\0') {
            EXPECT_TRUE(window.messages.empty());
            continue;
        }
        ASSERT_EQ(window.messages.size(), 1u);
        EXPECT_EQ(window.messages[0], c.folded);
        EXPECT_EQ(window.unfolded[0], c.unfolded);
        // Each failure once in the unfolded box: in the list below the text, never in the text.
        for (int i = 0; i < c.failures; ++i) {
            const std::string path = "/s/f" + std::to_string(i) + ".jpg";
            EXPECT_NE(window.details[0].find(path), std::string::npos);
            EXPECT_EQ(window.unfolded[0].find(path), std::string::npos);
        }
    }
}

} // namespace
} // namespace quolbex::test

namespace quolbex::test {
namespace {

// Folders that could not be read and the destination's flush are no files: the heading says
// each for what it is, after the files.
TEST(EndOfJobMessage, HeadingNamesFoldersAndTheDestinationApart) {
    ScriptedWindow window;
    JobReport report;
    report.end = JobEnd::Finished;
    report.filesNotCopied = 2;
    report.foldersNotRead = 1;
    report.destinationError =
        fs::Error{fs::Operation::Flush, "/d", std::make_error_code(std::errc::io_error)};
    report.failureCount = 4;
    for (const char *path : {"/s/a.jpg", "/s/b.jpg", "/s/sub"}) {
        const fs::Error error{fs::Operation::ReadSize, path,
                              std::make_error_code(std::errc::permission_denied)};
        report.failures.push_back({path, error});
        window.fileFailed(path, error);
    }
    report.failures.push_back({"/d", *report.destinationError});
    window.jobFinished(report, "/d");
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].substr(0, window.messages[0].find('\n')),
              "2 files could not be copied, 1 folder could not be read, the destination could not "
              "be flushed:");

    JobReport destinationOnly;
    destinationOnly.end = JobEnd::Finished;
    destinationOnly.destinationError = report.destinationError;
    destinationOnly.failureCount = 1;
    destinationOnly.failures.push_back({"/d", *report.destinationError});
    ScriptedWindow other;
    other.jobFinished(destinationOnly, "/d");
    ASSERT_EQ(other.messages.size(), 1u);
    EXPECT_EQ(other.messages[0].substr(0, other.messages[0].find('\n')),
              "The destination could not be flushed:");
}

} // namespace
} // namespace quolbex::test
