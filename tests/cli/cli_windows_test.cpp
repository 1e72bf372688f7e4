// quolbex-cli.exe on a tree with what Windows users have in theirs: hidden and system entries,
// names outside the ANSI code page (on the command line too), names Windows keeps for devices, a
// read-only file, a destination inside the source spelled in other case, a path beyond 300
// characters. Nothing hidden is copied, every other file is copied or reported, no temporary is
// left, and the program ends.

#include "child_process.h"
#include "temp_tree.h"
#include "tests/support/win32_files.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace quolbex::test {
namespace {

class CliWindowsTest : public ::testing::Test {
protected:
    CliWindowsTest() {
        // The source folder's own name is outside the ANSI code page: it must reach the
        // program whole through its command line.
        const std::wstring src = source();
        writeRaw(src + L"\\shown.jpg", patternBytes(20000, 1));
        writeRaw(src + L"\\日本語.jpg", patternBytes(20000, 2));
        writeRaw(src + L"\\café.avi", patternBytes(20000, 3));
        writeRaw(src + L"\\con.jpg", patternBytes(20000, 4));
        writeRaw(src + L"\\aux.avi", patternBytes(20000, 5));
        writeRaw(src + L"\\readonly.jpg", patternBytes(20000, 6));
        addAttributes(src + L"\\readonly.jpg", FILE_ATTRIBUTE_READONLY);
        writeRaw(src + L"\\hidden.jpg", patternBytes(20000, 7));
        addAttributes(src + L"\\hidden.jpg", FILE_ATTRIBUTE_HIDDEN);
        writeRaw(src + L"\\system.avi", patternBytes(20000, 8));
        addAttributes(src + L"\\system.avi", FILE_ATTRIBUTE_SYSTEM);
        writeRaw(src + L"\\hidden folder\\inside.jpg", patternBytes(20000, 9));
        addAttributes(src + L"\\hidden folder", FILE_ATTRIBUTE_HIDDEN);
        std::wstring deep = src;
        while (deep.size() < 300)
            deep += L"\\" + std::wstring(50, L'd');
        writeRaw(deep + L"\\deep.jpg", patternBytes(20000, 10));
        // The destination lies inside the source; it is named in other case on the command line.
        makeFolders(src + L"\\out");
        makeFolders(root() + L"\\kept");
    }
    ~CliWindowsTest() override { removeTree(root() + L"\\Fotos ñ 日本"); }

    std::wstring root() const { return temp_.path().wstring(); }
    std::wstring source() const { return root() + L"\\Fotos ñ 日本"; }

    // Every file copied, by what it holds: the sources that are neither hidden nor system.
    static const std::map<std::string, std::string> &copiedSources() {
        static const std::map<std::string, std::string> sources = {
            {patternBytes(20000, 1), "shown.jpg"}, {patternBytes(20000, 2), "日本語.jpg"},
            {patternBytes(20000, 3), "café.avi"},  {patternBytes(20000, 4), "con.jpg"},
            {patternBytes(20000, 5), "aux.avi"},   {patternBytes(20000, 6), "readonly.jpg"},
            {patternBytes(20000, 10), "deep.jpg"}};
        return sources;
    }

    TempFolder temp_;
};

TEST_F(CliWindowsTest, RenameModeCopiesEveryFileThatIsNotHidden) {
    const std::wstring out = source() + L"\\out";
    Outcome run = runCli({utf8(source()), utf8(source() + L"\\OUT")});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("7 files copied, ")) << run.out;
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << "lines end in \\n alone";
    const std::map<std::string, std::string> entries = entriesOf(out);
    std::map<std::string, std::string> found;
    const std::regex sequenceName("Nume00000[1-7]\\.(JPG|AVI)");
    for (const auto &[name, content] : entries) {
        EXPECT_TRUE(std::regex_match(name, sequenceName)) << "not a copy's name: " << name;
        ASSERT_EQ(copiedSources().count(content), 1u) << name << " holds no source's bytes";
        const std::string &sourceName = copiedSources().at(content);
        EXPECT_EQ(sourceName.substr(sourceName.size() - 3) == "avi", name.ends_with(".AVI"))
            << name << " from " << sourceName;
        EXPECT_TRUE(found.emplace(sourceName, name).second) << sourceName << " copied twice";
        const DWORD attributes = attributesOf(out + L"\\" + wide(name));
        EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << name;
        EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, sourceName == "readonly.jpg")
            << name;
    }
    EXPECT_EQ(found.size(), copiedSources().size());
}

TEST_F(CliWindowsTest, KeepNameModeReportsTheNamesWindowsKeepsForDevices) {
    const std::wstring kept = root() + L"\\kept";
    Outcome run = runCli({"-k", utf8(source()), utf8(kept)});

    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<std::string> expectedErr = {
        "quolbex-cli: '" + utf8(source()) +
            "\\aux.avi': cannot name the copy: Windows keeps this name for a device",
        "quolbex-cli: '" + utf8(source()) +
            "\\con.jpg': cannot name the copy: Windows keeps this name for a device"};
    EXPECT_EQ(linesOf(run.err), expectedErr);
    EXPECT_TRUE(run.out.starts_with("5 files copied, ")) << run.out;
    std::map<std::string, std::string> expected;
    for (const auto &[content, name] : copiedSources())
        if (name != "con.jpg" && name != "aux.avi")
            expected[name] = content;
    EXPECT_EQ(entriesOf(kept), expected) << "hidden entries, temporaries or device names copied";
}

} // namespace
} // namespace quolbex::test
