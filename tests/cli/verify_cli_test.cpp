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
    EXPECT_EQ(good.out, (dst_ / "a b.jpg").string() + ": OK\n" + (dst_ / "sub/c.jpg").string() +
                            ": OK\n");

    std::string text = readFile(list);
    text[0] = text[0] == '0' ? '1' : '0';
    writeFile(list, text);
    Outcome wrong = runCli({"--check", list.string()});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.out, (dst_ / "a b.jpg").string() + ": FAILED\n" +
                             (dst_ / "sub/c.jpg").string() + ": OK\n");
    EXPECT_NE(wrong.err.find("quolbex-cli: " + (dst_ / "a b.jpg").string() +
                             ": differs from its checksum in the list"),
              std::string::npos)
        << wrong.err;

    ASSERT_EQ(runIn(dst_, "xxhsum -H2 'a b.jpg' sub/c.jpg > list.xxh && rm sub/c.jpg"), 0);
    Outcome missing = runCli({"--check", list.string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.out.find("sub/c.jpg: FAILED"), std::string::npos) << missing.out;

    writeFile(list, "just some text\n");
    Outcome refused = runCli({"--check", list.string()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("line 1 is not a checksum line"), std::string::npos)
        << refused.err;
}

TEST_F(VerifyCliTest, CheckTakesNoOtherOperands) {
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"--check", "l.xxh", src_.string(), dst_.string()},
          std::vector<std::string>{"--check", "l.xxh", "--checksums", "m.xxh"},
          std::vector<std::string>{"--check="}, std::vector<std::string>{"--checksums=", "a", "b"}}) {
        Outcome run = runCli(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments[0];
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
} // namespace quolbex::test
