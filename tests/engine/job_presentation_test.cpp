// The window's words for what a job reports, heard without a window: the refusal sentences
// and the end-of-job message.

#include "scripted_window.h"

#include "ui/job_presentation.h"

#include <gtest/gtest.h>

#include <string>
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

} // namespace
} // namespace quolbex::test
