// --verify, --checksums and --check, run as a user runs them: the list is checked by xxhsum -c
// (Debian's xxhash) where it is installed, and by the program's own --check.

#include "child_process.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace quolbex::test {
namespace {

bool haveXxhsum() {
#ifdef _WIN32
    return false;
#else
    return std::system("command -v xxhsum >/dev/null 2>&1") == 0;
#endif
}

// Runs a shell command in `folder`; its exit status.
int runIn(const stdfs::path &folder, const std::string &command) {
#ifdef _WIN32
    (void)folder;
    (void)command;
    return -1;
#else
    const std::string line = "cd '" + folder.string() + "' && " + command;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

class VerifyCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(src_);
        stdfs::create_directories(dst_);
    }
    TempFolder temp_;
    stdfs::path src_ = temp_.path() / "src";
    stdfs::path dst_ = temp_.path() / "dst";
};

// A list xxhsum -H2 wrote passes --check; one wrong hash, or a missing file, fails it with the
// file named; a text that is no list is refused.
TEST_F(VerifyCliTest, CheckAcceptsXxhsumsListAndFailsAWrongHash) {
    if (!haveXxhsum())
        GTEST_SKIP() << "xxhsum (Debian's xxhash) is not installed";
    writeFile(dst_ / "a b.jpg", patternBytes(70000, 1));
    writeFile(dst_ / "sub/c.jpg", patternBytes(1, 2));
    ASSERT_EQ(runIn(dst_, "xxhsum -H2 'a b.jpg' sub/c.jpg > list.xxh"), 0);
    const stdfs::path list = dst_ / "list.xxh";
    Outcome good = runCli({"--check", list.string()});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.out,
              (dst_ / "a b.jpg").string() + ": OK\n" + (dst_ / "sub/c.jpg").string() + ": OK\n");

    std::string text = readFile(list);
    text[0] = text[0] == '0' ? '1' : '0';
    writeFile(list, text);
    Outcome wrong = runCli({"--check", list.string()});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.out, (dst_ / "a b.jpg").string() + ": FAILED\n" +
                             (dst_ / "sub/c.jpg").string() + ": OK\n");
    EXPECT_NE(wrong.err.find("quolbex-cli: '" + (dst_ / "a b.jpg").string() +
                             "': differs from its checksum in the list"),
              std::string::npos)
        << wrong.err;
    // The count's words agree with the number: one file, one that differs.
    EXPECT_NE(wrong.err.find("\n1 file holds its listed content, 1 differs\n"), std::string::npos)
        << wrong.err;
    EXPECT_NE(good.err.find("2 files hold their listed content\n"), std::string::npos) << good.err;

    ASSERT_EQ(runIn(dst_, "xxhsum -H2 'a b.jpg' sub/c.jpg > list.xxh && rm sub/c.jpg"), 0);
    Outcome missing = runCli({"--check", list.string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.out.find("sub/c.jpg: FAILED"), std::string::npos) << missing.out;
    EXPECT_NE(missing.err.find("1 file holds its listed content, 1 missing or unreadable\n"),
              std::string::npos)
        << missing.err;

    writeFile(list, "just some text\n");
    Outcome refused = runCli({"--check", list.string()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("line 1 is not a checksum line"), std::string::npos) << refused.err;
}

// A verified job's list is accepted by xxhsum -c and by --check; a re-import keeps its lines and
// adds the new copy's; the list is beside the copies' folder, its names lead into it.
TEST_F(VerifyCliTest, VerifiedJobsListPassesXxhsumAndAReimportExtendsIt) {
    writeFile(src_ / "a.jpg", patternBytes(30000, 1));
    writeFile(src_ / "sub/b.avi", patternBytes(3 << 20, 2));
    const stdfs::path list = temp_.path() / "card.xxh";
    Outcome first =
        runCli({"--verify", "--checksums", list.string(), src_.string(), dst_.string()});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.err, "");
    std::vector<std::string> lines = linesOf(readFile(list));
    ASSERT_EQ(lines.size(), 2u) << readFile(list);
    EXPECT_TRUE(lines[0].ends_with("  dst/Nume000001.JPG")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("  dst/Nume000002.AVI")) << lines[1];

    writeFile(src_ / "c.jpg", patternBytes(40000, 3));
    Outcome second =
        runCli({"--verify", "--checksums", list.string(), src_.string(), dst_.string()});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    lines = linesOf(readFile(list));
    ASSERT_EQ(lines.size(), 3u) << readFile(list);
    EXPECT_TRUE(lines[2].ends_with("  dst/Nume000003.JPG")) << lines[2];
    Outcome checked = runCli({"--check", list.string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(linesOf(checked.out).size(), 3u) << checked.out;
    if (!haveXxhsum())
        GTEST_SKIP() << "xxhsum (Debian's xxhash) is not installed: the list was not tried with it";
    EXPECT_EQ(runIn(temp_.path(), "xxhsum -c card.xxh >/dev/null"), 0);
    writeFile(dst_ / "Nume000002.AVI", patternBytes(3 << 20, 9));
    EXPECT_NE(runIn(temp_.path(), "xxhsum -c card.xxh >/dev/null 2>&1"), 0);
    EXPECT_EQ(runCli({"--check", list.string()}).exitCode, 1);
}

// A list path that holds something else, or lies in no folder, is refused before anything is
// copied; what is there is left as it is.
TEST_F(VerifyCliTest, AChecksumsFileThatCannotBeWrittenIsRefusedBeforeTheJob) {
    writeFile(src_ / "a.jpg", patternBytes(30000, 1));
    const stdfs::path notes = temp_.path() / "notes.txt";
    writeFile(notes, "my notes\n");
    struct Row {
        stdfs::path list;
        std::string says;
    };
    for (const Row &row : {Row{notes, "line 1 is not a checksum line"},
                           Row{temp_.path() / "none" / "l.xxh", "does not exist"}}) {
        Outcome run = runCli({"--checksums", row.list.string(), src_.string(), dst_.string()});
        EXPECT_EQ(run.exitCode, 2) << row.list;
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
        EXPECT_TRUE(stdfs::is_empty(dst_)) << "nothing is copied";
    }
    EXPECT_EQ(readFile(notes), "my notes\n");
}

TEST_F(VerifyCliTest, CheckTakesNoOtherOperands) {
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"--check", "l.xxh", src_.string(), dst_.string()},
          std::vector<std::string>{"--check", "l.xxh", "--checksums", "m.xxh"},
          std::vector<std::string>{"--check="},
          std::vector<std::string>{"--checksums=", "a", "b"}}) {
        Outcome run = runCli(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments[0];
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
} // namespace quolbex::test
