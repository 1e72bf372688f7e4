// The checksum list: its lines as xxhsum -H2 writes them, the merge with an earlier list, the
// write through a temporary, and the check of a list against the files it names.

#include "scripted_window.h"

#include "engine/verify/checksum_list.h"
#include "engine/verify/content_hash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quolbex::test {
namespace {

namespace stdfs = std::filesystem;

fs::ContentHash hashOf(const std::string &bytes) {
    return fs::ContentHasher::of(bytes.data(), bytes.size());
}

// XXH3-128 of "hello" as xxhsum -H2 prints it: a wrong byte or half order shows here.
TEST(ContentHash, KnownValueInXxhsumsForm) {
    EXPECT_EQ(fs::hexText(hashOf("hello")), "b5e9c1ad071b3e7fc779cfaa5e523818");
    // Given in pieces, the same.
    fs::ContentHasher pieces;
    pieces.update("he", 2);
    // An empty piece in the middle must leave the running state as it was.
    pieces.update("", 0);
    pieces.update("llo", 3);
    EXPECT_EQ(pieces.digest(), hashOf("hello"));
    // Without the reset the next digest would cover "hellohello", so this shows that one hasher
    // can serve file after file.
    pieces.reset();
    pieces.update("hello", 5);
    EXPECT_EQ(pieces.digest(), hashOf("hello"));
}

TEST(ContentHash, HexTextReadsBackAndRefusesOtherText) {
    const fs::ContentHash hash = hashOf("some bytes");
    EXPECT_EQ(fs::parseHexHash(fs::hexText(hash)), hash);
    std::string upper = fs::hexText(hash);
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper-case digits are accepted on reading, though the comparison is of the parsed hash and
    // not of the text.
    EXPECT_EQ(fs::parseHexHash(upper), hash);
    // One digit short, one too many, then two texts of the right length 32 whose last character is
    // no hex digit.
    for (const std::string &bad : {std::string(31, 'a'), std::string(33, 'a'),
                                   std::string(31, 'a') + "g", std::string(31, 'a') + " "})
        EXPECT_FALSE(fs::parseHexHash(bad)) << bad;
}

TEST(ChecksumLine, ReadsWhatItWritesAndRefusesOtherLines) {
    // The name holds a double space itself, so a parser that split at the last pair of spaces
    // would return "b.jpg"; the separator is the pair right after the digits.
    const ChecksumEntry entry{"sub dir/a  b.jpg", hashOf("x")};
    const std::string line = checksumLine(entry);
    EXPECT_EQ(line, fs::hexText(entry.hash) + "  sub dir/a  b.jpg\n");
    // parseChecksumLine takes the line without its line end, so the final newline is cut off
    // first.
    const auto read = parseChecksumLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, entry.name);
    EXPECT_EQ(read->hash, entry.hash);
    const std::string hex = fs::hexText(entry.hash);
    // In turn: one space instead of two, an empty name, digits alone, the tagged form, and 31
    // digits with three spaces, where the name sits at the usual column but the 32nd character is
    // a space.
    for (const std::string &bad :
         {hex + " a.jpg", hex + "  ", hex, "XXH3 (a.jpg) = " + hex, hex.substr(1) + "   a.jpg"})
        EXPECT_FALSE(parseChecksumLine(bad)) << bad;
    // A line end inside a name would split its entry over two lines; a backslash is harmless to
    // the format and stays allowed.
    EXPECT_FALSE(listableName("a\nb"));
    EXPECT_FALSE(listableName("a\rb"));
    EXPECT_TRUE(listableName("a\\b"));
}

class ChecksumListTest : public ::testing::Test {
protected:
    // Reads a list back as name to hex hash. A line that does not parse or a name that appears
    // twice fails the calling test, so comparing the map also proves the file is well formed. A
    // last line without a newline is still read: substr stops at the end of the text and the
    // position moves there, ending the loop.
    std::map<std::string, std::string> linesByName(const stdfs::path &list) {
        std::map<std::string, std::string> result;
        std::string text = readText(list);
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            const auto entry = parseChecksumLine(line);
            EXPECT_TRUE(entry) << line;
            if (entry) {
                EXPECT_TRUE(result.emplace(entry->name, fs::hexText(entry->hash)).second)
                    << "listed twice: " << entry->name;
            }
        }
        return result;
    }
    TempDir temp;
};

// Names are relative to the list's folder: the destination below it, beside it, or the folder
// itself.
TEST_F(ChecksumListTest, NamesAreRelativeToTheListsFolder) {
    stdfs::create_directories(temp / "cards/dst");
    stdfs::create_directories(temp / "lists");
    const fs::ContentHash hash = hashOf("a");
    struct Row {
        stdfs::path list;
        std::string name;
    };
    // Each row has its own list file, so no row merges with the lines of an earlier one. The name
    // added is "A.JPG" every time; only the list's place changes what is written before it.
    for (const Row &row :
         {Row{temp / "cards/list.xxh", "dst/A.JPG"}, Row{temp / "cards/dst/list.xxh", "A.JPG"},
          Row{temp / "lists/list.xxh", "../cards/dst/A.JPG"}}) {
        ChecksumList list(row.list.string(), (temp / "cards/dst").string());
        list.add("A.JPG", hash);
        // write() returns an error text or nothing, so false means success.
        ASSERT_FALSE(list.write());
        EXPECT_EQ(linesByName(row.list),
                  (std::map<std::string, std::string>{{row.name, fs::hexText(hash)}}))
            << row.list;
    }
}

// A second job's list keeps the first one's lines, gives a name copied again its new hash, and
// adds the new names; a name the job listed twice (kept twice in keep-name mode) holds the last.
TEST_F(ChecksumListTest, ARewriteMergesWithTheEarlierList) {
    stdfs::create_directories(temp / "dst");
    const stdfs::path path = temp / "dst/list.xxh";
    {
        // This object is gone before the second is made, so A.JPG can reach the second list only
        // through the file on disk.
        ChecksumList first(path.string(), (temp / "dst").string());
        first.add("A.JPG", hashOf("a"));
        first.add("B.JPG", hashOf("b"));
        ASSERT_FALSE(first.write());
    }
    ChecksumList second(path.string(), (temp / "dst").string());
    second.add("B.JPG", hashOf("b1"));
    second.add("C.JPG", hashOf("c"));
    second.add("C.JPG", hashOf("c2"));
    ASSERT_FALSE(second.write());
    EXPECT_EQ(linesByName(path),
              (std::map<std::string, std::string>{{"A.JPG", fs::hexText(hashOf("a"))},
                                                  {"B.JPG", fs::hexText(hashOf("b1"))},
                                                  {"C.JPG", fs::hexText(hashOf("c2"))}}));
    // The temporary went with its rename.
    EXPECT_EQ(listTree(temp / "dst"), (std::vector<std::string>{"list.xxh"}));
}

// What is at the list's path and is no list is never overwritten.
TEST_F(ChecksumListTest, AFileThatIsNoListIsLeftAlone) {
    const stdfs::path path = temp / "notes.txt";
    writeText(path, "my notes\n");
    ChecksumList list(path.string(), temp.path().string());
    // With an entry to write, the refusal comes from what the file holds and not from having
    // nothing to do.
    list.add("A.JPG", hashOf("a"));
    const auto error = list.write();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("line 1 is not a checksum line"), std::string::npos) << *error;
    EXPECT_EQ(readText(path), "my notes\n");
    // The refused write must leave no temporary beside the file either.
    EXPECT_EQ(listTree(temp.path()), (std::vector<std::string>{"notes.txt"}));
}

TEST_F(ChecksumListTest, ANameWithALineEndIsNotListed) {
    ChecksumList list((temp / "l.xxh").string(), temp.path().string());
    list.add("a\nb.JPG", hashOf("a"));
    list.add("c.JPG", hashOf("c"));
    // A name that cannot be listed does not fail the write: the other entries are written and the
    // name is reported through unlisted().
    ASSERT_FALSE(list.write());
    EXPECT_EQ(list.unlisted(), (std::vector<std::string>{"a\nb.JPG"}));
    EXPECT_EQ(linesByName(temp / "l.xxh").size(), 1u);
}

// A check finds each file good, different (one changed byte) or missing, and says which.
TEST_F(ChecksumListTest, CheckTellsGoodDifferingAndMissingFiles) {
    writeFile(temp / "d/good.jpg", 300000, 1);
    writeFile(temp / "d/bad.jpg", 300000, 2);
    writeFile(temp / "d/gone.jpg", 10, 3);
    const stdfs::path path = temp / "l.xxh";
    {
        ChecksumList list(path.string(), (temp / "d").string());
        for (const char *name : {"good.jpg", "bad.jpg", "gone.jpg"}) {
            const FileText bytes = readText(temp / "d" / name);
            list.add(name, hashOf(bytes));
        }
        ASSERT_FALSE(list.write());
    }
    {
        std::string bytes = readText(temp / "d/bad.jpg");
        // Flipping the lowest bit changes the byte whatever its value, and the size stays 300000,
        // so only the content can give the difference away.
        bytes[150000] = static_cast<char>(bytes[150000] ^ 1);
        writeText(temp / "d/bad.jpg", bytes);
    }
    stdfs::remove(temp / "d/gone.jpg");
    std::map<std::string, std::string> told;
    const ListCheck checked =
        checkList(path.string(), [&](const std::string &p, const std::string &problem) {
            // Keyed by the bare file name, so the checks below do not depend on the folder part of
            // the reported path.
            told[stdfs::path(p).filename().string()] = problem;
        });
    EXPECT_FALSE(checked.listError);
    EXPECT_EQ(checked.good, 1);
    EXPECT_EQ(checked.differing, 1);
    // The removed file counts as unreadable; there is no separate count for missing ones.
    EXPECT_EQ(checked.unreadable, 1);
    EXPECT_EQ(told["good.jpg"], "");
    EXPECT_EQ(told["bad.jpg"], "differs from its checksum in the list");
    EXPECT_NE(told["gone.jpg"].find("cannot open for reading"), std::string::npos)
        << told["gone.jpg"];
}

TEST_F(ChecksumListTest, CheckOfNoListSaysSo) {
    const ListCheck missing = checkList((temp / "none.xxh").string(), [](auto &, auto &) {});
    ASSERT_TRUE(missing.listError);
    // The first line is valid and names a file that does not exist. Had checking begun before the
    // whole list was parsed, that file would count as unreadable and the sum below would be 1, not
    // 0.
    writeText(temp / "bad.xxh", fs::hexText(hashOf("a")) + "  a\nnot a line\n");
    const ListCheck bad = checkList((temp / "bad.xxh").string(), [](auto &, auto &) {});
    ASSERT_TRUE(bad.listError);
    EXPECT_NE(bad.listError->find("line 2"), std::string::npos) << *bad.listError;
    EXPECT_EQ(bad.good + bad.differing + bad.unreadable, 0) << "nothing checked";
}

} // namespace
} // namespace quolbex::test
