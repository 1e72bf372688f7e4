#include "engine/walk/extension_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quolbex {
namespace {

// Only the first extCount elements of extList are current; those after them may be left from an
// earlier text.
std::vector<std::string> entries(const ExtensionTable &table) {
    return {table.extList.begin(), table.extList.begin() + static_cast<long>(table.extCount)};
}

TEST(Extensii, StoresTrimmedUpperCaseTokens) {
    const std::pair<const char *, std::vector<std::string>> cases[] = {
        {"jpg;jpeg;mpg;mpeg;wmv;asf;avi;\r\n", {"JPG", "JPEG", "MPG", "MPEG", "WMV", "ASF", "AVI"}},
        {"jpg;jpeg", {"JPG"}},                // text after the last ";" is dropped
        {"jpg", {}},                          // no ";", no entry
        {" jpg ;", {"JPG"}},                  // spaces trimmed at both ends
        {"\tjpg;", {"\tJPG"}},                // only spaces are trimmed
        {"jpg;\r\navi;", {"JPG", "\r\nAVI"}}, // the line break stays in the token
        {"jpg;;avi;", {"JPG", "", "AVI"}},    // two ";" in a row store an empty entry
        {";", {""}},
        {"  ;", {""}},
        {".jpg;", {".JPG"}},
        {"jpg;jpg;", {"JPG", "JPG"}},
        {"Mp3;éa;", {"MP3", "éA"}}, // bytes outside ASCII are kept as they are
    };
    for (const auto &[text, expected] : cases) {
        ExtensionTable table;
        table.extensii(text);
        EXPECT_EQ(entries(table), expected) << '"' << text << '"';
    }
}

// The lookup changes its argument in place, so each row works on a fresh copy. "avi" is not found
// because its entry was stored with the line break in front, and "mpeg" because only whole entries
// match.
TEST(Estein, UpperCasesItsArgumentWhateverTheResult) {
    ExtensionTable table;
    table.extensii("jpg;jpeg;mpg;\r\navi;");
    const std::pair<std::string, bool> cases[] = {
        {"jpg", true},  {"Jpg", true},       {"JPEG", true}, {"mpeg", false},
        {"avi", false}, {"2004.jpg", false}, {"", false},    {"jpg ", false},
    };
    for (auto [candidate, expected] : cases) {
        std::string sir = candidate;
        EXPECT_EQ(table.estein(sir), expected) << candidate;
        std::string upper = candidate;
        asciiUpper(upper);
        EXPECT_EQ(sir, upper);
    }
}

TEST(Estein, EmptyEntryMatchesOnlyAnEmptyCandidate) {
    ExtensionTable table;
    table.extensii("jpg;;");
    std::string empty;
    std::string avi = "avi";
    EXPECT_TRUE(table.estein(empty));
    EXPECT_FALSE(table.estein(avi));
}

TEST(Estein, LeftoverEntriesOfAnEarlierJobAreNotConsulted) {
    ExtensionTable table;
    table.extensii("jpg;jpeg;mpg;");
    // After the reset "avi;" is stored in slot 0 again, which leaves "JPEG" in slot 1 but outside
    // the count.
    table.reset();
    table.extensii("avi;");
    std::string avi = "avi";
    std::string jpeg = "jpeg";
    EXPECT_TRUE(table.estein(avi));
    EXPECT_FALSE(table.estein(jpeg));
    EXPECT_EQ(table.extList.size(), 3u); // never cleared, only overwritten
    EXPECT_EQ(table.extList[1], "JPEG");
}

// The 8000 tokens make 30 + 360 + 4500 + 42000 = 46890 characters, so neither the entry count nor
// the text length may be capped below that.
TEST(Extensii, TakesMoreThanAThousandEntriesAndLongTexts) {
    std::string text;
    for (int i = 0; i < 8000; ++i)
        text += "e" + std::to_string(i) + ";";
    ASSERT_GT(text.size(), 32767u);
    ExtensionTable table;
    table.extensii(text);
    EXPECT_EQ(table.extCount, 8000u);
    std::string last = "e7999";
    EXPECT_TRUE(table.estein(last));
}

// The first dot counts, not the last: "photo.2004.jpg" gives "2004.jpg", which an entry "JPG" does
// not match. A name without a dot is returned whole.
TEST(ExtensionOf, EverythingAfterTheFirstDot) {
    const std::pair<const char *, const char *> cases[] = {
        {"a.jpg", "jpg"},
        {"photo.2004.jpg", "2004.jpg"},
        {"clip.final.avi", "final.avi"},
        {".avi", "avi"},
        {"jpg", "jpg"},
        {"name.", ""},
        {"a..b", ".b"},
    };
    for (const auto &[name, extension] : cases)
        EXPECT_EQ(extensionOf(name), extension) << name;
}

} // namespace
} // namespace quolbex
