// The copy-name form on its own: the names rename mode writes, and how a name found in the
// destination is read back into its parts and its number.

#include "engine/naming/copy_name.h"
#include "engine/naming/number_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quolbex::test {
namespace {

struct CopyNameCase {
    const char *name;
    const char *prefix;
    // The parts the name splits into under the prefix; numberText nullptr: not of the form.
    const char *numberText;
    const char *extension;
    // The number it holds for the digit count, when it is StrNumar's text of that count.
    std::int64_t digits;
    std::optional<std::int64_t> number;
};

// Each name of the form is composed back from its parts; each number read is StrNumar's text.
// Broke when a name was split at its last dot (clip.final.avi), when the prefix's own dot was
// taken for the form's, and when a number of another digit count read as this one's.
TEST(CopyNameTest, ComposedNamesSplitBackIntoTheirParts) {
    const CopyNameCase cases[] = {
        {"Nume000001.JPG", "Nume", "000001", "JPG", 6, 1},
        {"Nume000001.JPG", "Nume", "000001", "JPG", 5, std::nullopt}, // 5 digits write 00001
        {"Nume0000001.JPG", "Nume", "0000001", "JPG", 6, std::nullopt},
        {"Nume1234567.JPG", "Nume", "1234567", "JPG", 6, 1234567}, // never shortened
        {"Foto025.FINAL.AVI", "Foto", "025", "FINAL.AVI", 3, 25},
        {"a.b000002.JPEG", "a.b", "000002", "JPEG", 6, 2},
        {"000007.xxx", "", "000007", "xxx", 6, 7},
        {"Nume00-5.JPG", "Nume", "00-5", "JPG", 4, -5},
        {"Nume-5.JPG", "Nume", "-5", "JPG", 2, -5},
        {"Nume7.JPG", "Nume", "7", "JPG", 0, 7},
        {"Nume.JPG", "Nume", "", "JPG", 0, std::nullopt},
        {"Nume000001.", "Nume", "000001", "", 6, 1},
        {"Numex01.JPG", "Nume", "x01", "JPG", 3, std::nullopt},
        {"Nume000003", "Nume", nullptr, nullptr, 6, std::nullopt},    // no extension
        {"x000003.JPG", "Nume", nullptr, nullptr, 6, std::nullopt},   // another prefix
        {"Num000003.JPG", "Nume", nullptr, nullptr, 6, std::nullopt}, // a shorter one
    };
    for (const CopyNameCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " under \"" + c.prefix + '"');
        const std::optional<CopyNameParts> parts = splitCopyName(c.name, c.prefix);
        if (c.numberText == nullptr) {
            EXPECT_FALSE(parts);
            continue;
        }
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->numberText, c.numberText);
        EXPECT_EQ(parts->extension, c.extension);
        EXPECT_EQ(composeCopyName(c.prefix, parts->numberText, parts->extension), c.name);
        EXPECT_EQ(numberOfDigitCount(parts->numberText, c.digits), c.number);
        if (c.number) {
            EXPECT_EQ(composeCopyName(c.prefix, *c.number, c.digits, c.extension), c.name);
        }
    }
}

TEST(CopyNameTest, NumberOfCopyNameReadsWhatStrNumarWrites) {
    const std::pair<const char *, std::optional<std::int64_t>> cases[] = {
        {"000001", 1},
        {"123", 123},
        {"000000", 0},
        {"0", 0},
        {"00-5", -5},
        {"-5", -5},
        {"", std::nullopt},
        {"0-", std::nullopt},
        {"1-2", std::nullopt},
        {"--1", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto &[text, number] : cases)
        EXPECT_EQ(numberOfCopyName(text), number) << '"' << text << '"';
}

} // namespace
} // namespace quolbex::test
