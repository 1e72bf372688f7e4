// Runs the built quolbex-cli on real temporary trees and checks what it copies, prints and
// returns.

#include "child_process.h"
#include "temp_tree.h"
#include "tests/support/wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quolbex::test {
namespace {

// Names each instance of a table after its row.
struct CaseName {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case> &row) const {
        return row.param.name;
    }
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(src_);
        stdfs::create_directories(dst_);
    }

    // The tree most tests gather from: sizes at and around the default minimum of 20000, an
    // extension not in the default list, a hidden file and a subfolder.
    void makeSampleTree() {
        sample_ = {{"a.jpg", 20000},       {"b.txt", 30000},  {"c.jpg", 19999},
                   {".hidden.jpg", 30000}, {"d.MPEG", 25000}, {"sub/e.avi", 20001}};
        unsigned seed = 1;
        for (const auto &[name, size] : sample_)
            writeFile(src_ / name, patternBytes(size, seed++));
    }

    // Expects the destination to hold exactly `copies`: target name -> source path below src_.
    void expectCopies(const std::map<std::string, std::string> &copies) {
        std::map<std::string, std::string> expected;
        for (const auto &[target, source] : copies)
            expected[target] = readFile(src_ / source);
        EXPECT_EQ(folderContents(dst_), expected);
    }

    std::int64_t sizeOfSources(const std::map<std::string, std::string> &copies) {
        std::int64_t total = 0;
        for (const auto &[target, source] : copies)
            total += static_cast<std::int64_t>(stdfs::file_size(src_ / source));
        return total;
    }

    TempFolder temp_;
    stdfs::path src_ = temp_.path() / "src";
    stdfs::path dst_ = temp_.path() / "dst";
    std::vector<std::pair<std::string, std::size_t>> sample_;
};

TEST_F(CliTest, DefaultsRenameQualifyingFilesInWalkOrder) {
    makeSampleTree();
    Outcome run = runCli({src_.string(), dst_.string()});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::map<std::string, std::string> copies = {{"Nume000001.JPG", "a.jpg"},
                                                 {"Nume000002.MPEG", "d.MPEG"},
                                                 {"Nume000003.AVI", "sub/e.avi"}};
    expectCopies(copies);
    std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_TRUE(lines[0].starts_with("3 files copied, ")) << lines[0];
    EXPECT_NE(lines[0].find("(" + std::to_string(sizeOfSources(copies)) + " bytes) in "),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("/s"), std::string::npos) << "no rate: " << lines[0];
}

// A re-import numbers only its new files, after the last copy: the card imported again as it
// grows. Broke when each file found in place used up a number (zz.jpg became Nume000008.JPG).
TEST_F(CliTest, ReimportNumbersNewFilesAfterTheLastCopy) {
    const std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>>
        jobs = {{{"a.jpg", "b.jpg", "c.jpg"},
                 {{"Nume000001.JPG", "a.jpg"},
                  {"Nume000002.JPG", "b.jpg"},
                  {"Nume000003.JPG", "c.jpg"}}},
                {{"0new.jpg"}, {{"Nume000004.JPG", "0new.jpg"}}},
                {{"zz.jpg"}, {{"Nume000005.JPG", "zz.jpg"}}}};
    std::map<std::string, std::string> copies;
    unsigned seed = 1;
    for (const auto &[added, newCopies] : jobs) {
        for (const std::string &name : added)
            writeFile(src_ / name, patternBytes(20000, seed++));
        copies.insert(newCopies.begin(), newCopies.end());
        const Outcome run = runCli({src_.string(), dst_.string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        expectCopies(copies);
    }
}

struct OptionCase {
    const char *name;
    std::vector<std::string> options;
    std::map<std::string, std::string> copies; // target -> source below the source folder
};
void PrintTo(const OptionCase &row, std::ostream *out) {
    *out << row.name;
}

class CliOptionTest : public CliTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(CliOptionTest, OptionChangesTheCopies) {
    makeSampleTree();
    std::vector<std::string> arguments = GetParam().options;
    arguments.push_back(src_.string());
    arguments.push_back(dst_.string());
    Outcome run = runCli(arguments);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expectCopies(GetParam().copies);
    std::size_t n = GetParam().copies.size();
    std::string count = std::to_string(n) + (n == 1 ? " file copied" : " files copied");
    EXPECT_TRUE(run.out.starts_with(count)) << run.out;
}

const std::map<std::string, std::string> kPrefixedCopies = {
    {"Img098.JPG", "a.jpg"}, {"Img099.MPEG", "d.MPEG"}, {"Img100.AVI", "sub/e.avi"}};
const std::map<std::string, std::string> kOwnNames = {
    {"a.jpg", "a.jpg"}, {"d.MPEG", "d.MPEG"}, {"e.avi", "sub/e.avi"}};

INSTANTIATE_TEST_SUITE_P(
    Options, CliOptionTest,
    ::testing::Values(
        OptionCase{"ExtensionsShort",
                   {"-e", "txt;avi;"},
                   {{"Nume000001.TXT", "b.txt"}, {"Nume000002.AVI", "sub/e.avi"}}},
        OptionCase{
            "ExtensionsLongWithEquals", {"--extensions= txt ;"}, {{"Nume000001.TXT", "b.txt"}}},
        // As people type them: `-e jpg` once copied nothing, its entry never closed by ";".
        OptionCase{
            "OneExtensionWithoutClosingMark", {"-e", "avi"}, {{"Nume000001.AVI", "sub/e.avi"}}},
        OptionCase{"ExtensionsSeparatedByCommas",
                   {"-e", "txt,avi"},
                   {{"Nume000001.TXT", "b.txt"}, {"Nume000002.AVI", "sub/e.avi"}}},
        OptionCase{"BothSeparatorsSpacesAndEmptyEntries",
                   {"--extensions", " ,txt , ;mpeg;;avi"},
                   {{"Nume000001.TXT", "b.txt"},
                    {"Nume000002.MPEG", "d.MPEG"},
                    {"Nume000003.AVI", "sub/e.avi"}}},
        OptionCase{"MinSizeLowered",
                   {"-m", "19999"},
                   {{"Nume000001.JPG", "a.jpg"},
                    {"Nume000002.JPG", "c.jpg"},
                    {"Nume000003.MPEG", "d.MPEG"},
                    {"Nume000004.AVI", "sub/e.avi"}}},
        OptionCase{"MinSizeFraction",
                   {"--min-size", "20000.5"},
                   {{"Nume000001.MPEG", "d.MPEG"}, {"Nume000002.AVI", "sub/e.avi"}}},
        OptionCase{"KeepNamesShort", {"-k"}, kOwnNames},
        OptionCase{"KeepNamesLong", {"--keep-names"}, kOwnNames},
        OptionCase{"KeepNamesIgnoresPrefix", {"-k", "-p", "a/b"}, kOwnNames},
        OptionCase{"PrefixDigitsStartShort", {"-p", "Img", "-d", "3", "-s", "98"}, kPrefixedCopies},
        OptionCase{"PrefixDigitsStartLong",
                   {"--prefix", "Img", "--digits", "3", "--start", "98"},
                   kPrefixedCopies},
        OptionCase{"ValuesAttachedToShortOptions", {"-pImg", "-d3", "-s98"}, kPrefixedCopies},
        OptionCase{"AbbreviatedLongOptions", {"--pre=Img", "--dig=3", "--sta=98"}, kPrefixedCopies},
        OptionCase{"ClusteredFlags", {"-qk"}, kOwnNames},
        OptionCase{
            "NegativeStart",
            {"-s", "-1", "-d", "3"},
            {{"Nume0-1.JPG", "a.jpg"}, {"Nume000.MPEG", "d.MPEG"}, {"Nume001.AVI", "sub/e.avi"}}}),
    CaseName());

TEST_F(CliTest, OptionsMayFollowTheOperands) {
    makeSampleTree();
    Outcome run = runCli({src_.string(), dst_.string(), "--keep-names"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    expectCopies(kOwnNames);
}

TEST_F(CliTest, DoubleDashLetsAFolderNameBeginWithADash) {
    writeFile(temp_.path() / "-k" / "x.jpg", patternBytes(20000, 9));
    Spawn spawn;
    spawn.workingFolder = temp_.path().string();
    spawn.arguments = {"-e", "jpg;", "--", "-k", "dst"};
    Outcome run = runCli(spawn);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(folderContents(dst_),
              (std::map<std::string, std::string>{{"Nume000001.JPG", patternBytes(20000, 9)}}));
}

struct DryRunCase {
    const char *name;
    std::vector<std::string> options;
};
void PrintTo(const DryRunCase &row, std::ostream *out) {
    *out << row.name;
}

class CliDryRunTest : public CliTest, public ::testing::WithParamInterface<DryRunCase> {};

// The plan must be the real job's walk: the same order, numbers and names, including numbers
// passed over because a different file holds the name, and names replaced in keep-name mode.
TEST_P(CliDryRunTest, PlanIsWhatARealRunThenCopies) {
    makeSampleTree();
    writeFile(dst_ / "Nume000002.JPG", "a different file holding the name");
    writeFile(dst_ / "a.jpg", "an older a.jpg");
    std::map<std::string, std::string> before = folderContents(dst_);

    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {"-n", "-m", "0", src_.string(), dst_.string()});
    Outcome plan = runCli(arguments);

    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_EQ(folderContents(dst_), before) << "a dry run wrote to the destination";
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string &line : linesOf(plan.out)) {
        std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << "not a plan line: " << line;
        pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    ASSERT_EQ(pairs.size(), 4u) << plan.out;
    std::vector<std::string> errLines = linesOf(plan.err);
    ASSERT_EQ(errLines.size(), 1u) << plan.err;
    EXPECT_TRUE(errLines[0].starts_with("4 files would be copied")) << errLines[0];

    arguments.erase(std::find(arguments.begin(), arguments.end(), "-n"));
    Outcome real = runCli(arguments);
    ASSERT_EQ(real.exitCode, 0) << real.err;

    std::map<std::string, std::string> expected = before;
    for (const auto &[source, target] : pairs) {
        EXPECT_EQ(stdfs::path(target).parent_path(), dst_) << target;
        expected[stdfs::path(target).filename().string()] = readFile(source);
    }
    EXPECT_EQ(folderContents(dst_), expected);
    EXPECT_TRUE(real.out.starts_with("4 files copied")) << real.out;
}

// A verbose run prints, as each file is copied, the very line its dry run planned for it; the
// summary then goes to stderr, so that stdout is a record of which file became which name.
TEST_P(CliDryRunTest, VerboseRunPrintsThePlannedLineOfEachCopy) {
    makeSampleTree();
    writeFile(dst_ / "Nume000002.JPG", "a different file holding the name");
    writeFile(dst_ / "a.jpg", "an older a.jpg");
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {"-m", "0", src_.string(), dst_.string()});
    std::vector<std::string> planArguments = arguments;
    planArguments.insert(planArguments.begin(), "--dry-run");
    Outcome plan = runCli(planArguments);
    ASSERT_EQ(plan.exitCode, 0) << plan.err;

    arguments.insert(arguments.begin(), "-v");
    Outcome real = runCli(arguments);

    ASSERT_EQ(real.exitCode, 0) << real.err;
    EXPECT_EQ(real.out, plan.out);
    std::vector<std::string> lines = linesOf(real.out);
    ASSERT_EQ(lines.size(), 4u) << real.out;
    for (const std::string &line : lines) {
        std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        EXPECT_EQ(readFile(line.substr(tab + 1)), readFile(line.substr(0, tab))) << line;
    }
    std::vector<std::string> errLines = linesOf(real.err);
    ASSERT_EQ(errLines.size(), 1u) << real.err;
    EXPECT_TRUE(errLines[0].starts_with("4 files copied")) << errLines[0];
}

INSTANTIATE_TEST_SUITE_P(Modes, CliDryRunTest,
                         ::testing::Values(DryRunCase{"Rename", {}},
                                           DryRunCase{"KeepNames", {"-k"}},
                                           DryRunCase{"RenameFromStart", {"-s", "0", "-d", "1"}}),
                         CaseName());

struct EscapeCase {
    const char *name;
    std::string fileName; // without its extension ".jpg"
    std::string shown;    // how a line shows it
};
void PrintTo(const EscapeCase &row, std::ostream *out) {
    *out << row.name;
}

class CliEscapeTest : public CliTest, public ::testing::WithParamInterface<EscapeCase> {};

// A name with a line break or another control character is printed escaped, as ls -b shows it,
// so that each copied file and each failure keeps to its one line; the copy keeps the real name.
TEST_P(CliEscapeTest, ControlCharactersInPathsAreEscaped) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows refuses control characters and backslashes in names, and the "
                    "failure here is a link that leads nowhere, which std::filesystem for "
                    "mingw-w64 cannot make";
#endif
    const std::string name = GetParam().fileName + ".jpg";
    writeFile(src_ / name, patternBytes(100, 1));
    stdfs::create_symlink(src_ / "none", src_ / ("z" + name));
    Outcome run = runCli({"-v", "-k", "-m", "0", src_.string(), dst_.string()});

    EXPECT_EQ(run.exitCode, 1);
    const std::string shown = GetParam().shown + ".jpg";
    EXPECT_EQ(run.out, (src_ / shown).string() + "\t" + (dst_ / shown).string() + "\n");
    std::vector<std::string> errLines = linesOf(run.err);
    ASSERT_EQ(errLines.size(), 2u) << run.err; // the failure, then the summary
    std::string head = "quolbex-cli: '" + (src_ / ("z" + shown)).string() + "': ";
    EXPECT_TRUE(errLines[0].starts_with(head)) << errLines[0];
    EXPECT_GT(errLines[0].size(), head.size()) << "no reason given";
    EXPECT_EQ(readFile(dst_ / name), patternBytes(100, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Names, CliEscapeTest,
    ::testing::Values(EscapeCase{"LineBreak", "two\nlines", "two\\nlines"},
                      EscapeCase{"TabAndCarriageReturn", "a\tb\rc", "a\\tb\\rc"},
                      EscapeCase{"TerminalEscape", "red\x1b[31m", "red\\033[31m"},
                      EscapeCase{"Backslash", "back\\slash", "back\\\\slash"},
                      EscapeCase{"ByteNotUtf8", "caf\xe9", "caf\\351"},
                      EscapeCase{"Utf8Kept", "caf\xc3\xa9", "caf\xc3\xa9"}),
    CaseName());

struct RefusalCase {
    const char *name;
    // "SRC" and "DST" stand for the test's folders, "FILE" for a plain file, "MISSING" for a
    // path that does not exist.
    std::vector<std::string> arguments;
    std::string message; // the whole line after "quolbex-cli: "
};
void PrintTo(const RefusalCase &row, std::ostream *out) {
    *out << row.name;
}

class CliRefusalTest : public CliTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CliRefusalTest, RefusalIsOneLineAndExitTwo) {
    makeSampleTree();
    stdfs::path file = src_ / "a.jpg";
    stdfs::path missing = temp_.path() / "missing";
    auto expand = [&](std::string text) {
        auto replace = [&text](const std::string &from, const std::string &to) {
            for (std::size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        };
        replace("MISSING", missing.string());
        replace("FILE", file.string());
        replace("SRC", src_.string());
        replace("DST", dst_.string());
        return text;
    };
    std::vector<std::string> arguments;
    for (const std::string &a : GetParam().arguments)
        arguments.push_back(expand(a));
    Outcome run = runCli(arguments);

    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quolbex-cli: " + expand(GetParam().message) + "\n");
    EXPECT_TRUE(folderContents(dst_).empty()) << "a refused job copied something";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CliRefusalTest,
    ::testing::Values(
        RefusalCase{"EmptySource", {"", "DST"}, "no source folder given (SOURCE is empty)"},
        RefusalCase{
            "BothEmptyNamesTheSource", {"", ""}, "no source folder given (SOURCE is empty)"},
        RefusalCase{
            "EmptyDestination", {"SRC", ""}, "no destination folder given (DESTINATION is empty)"},
        RefusalCase{"MissingSource",
                    {"MISSING", "DST"},
                    "source folder 'MISSING' does not exist or is not a folder"},
        RefusalCase{"SourceIsAFile",
                    {"FILE", "DST"},
                    "source folder 'FILE' does not exist or is not a folder"},
        RefusalCase{"MissingDestination",
                    {"SRC", "MISSING"},
                    "destination folder 'MISSING' does not exist or is not a folder"},
        RefusalCase{"DestinationCheckedBeforeNumbers",
                    {"-s", "x", "SRC", "MISSING"},
                    "destination folder 'MISSING' does not exist or is not a folder"},
        RefusalCase{"StartNotANumber",
                    {"-s", "1x", "SRC", "DST"},
                    "start number '1x' is not a whole number from -2147483648 to 2147483647"},
        RefusalCase{"StartTooLarge",
                    {"-s", "2147483648", "SRC", "DST"},
                    "start number '2147483648' is not a whole number from -2147483648 to "
                    "2147483647"},
        RefusalCase{"StartCheckedBeforeDigits",
                    {"-s", "", "-d", "x", "SRC", "DST"},
                    "start number '' is not a whole number from -2147483648 to 2147483647"},
        RefusalCase{"DigitsNotANumber",
                    {"-d", "six", "SRC", "DST"},
                    "number of digits 'six' is not a whole number of at most 255"},
        RefusalCase{"DigitsTooMany",
                    {"-d", "256", "SRC", "DST"},
                    "number of digits '256' is not a whole number of at most 255"},
        RefusalCase{"DigitsCheckedBeforeSize",
                    {"-d", "1.5", "-m", "x", "SRC", "DST"},
                    "number of digits '1.5' is not a whole number of at most 255"},
        RefusalCase{"SizeNotANumber",
                    {"-m", "20k", "SRC", "DST"},
                    "minimum size '20k' is not a number of bytes (such as 20000 or 1.5)"},
        RefusalCase{"PrefixWithSeparator",
                    {"-p", "a/b", "SRC", "DST"},
                    "name prefix 'a/b' contains a folder separator"},
        RefusalCase{"ControlCharactersAreEscaped",
                    {"-p", "a/\nb", "SRC", "DST"},
                    "name prefix 'a/\\nb' contains a folder separator"}),
    CaseName());

struct UsageCase {
    const char *name;
    std::vector<std::string> arguments;
    std::string problem; // the line's text before the hint
};
void PrintTo(const UsageCase &row, std::ostream *out) {
    *out << row.name;
}

class CliUsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsageTest, UsageErrorIsOneLineWithHintAndExitTwo) {
    makeSampleTree();
    std::vector<std::string> arguments;
    for (const std::string &a : GetParam().arguments)
        arguments.push_back(a == "SRC" ? src_.string() : a == "DST" ? dst_.string() : a);
    Outcome run = runCli(arguments);

    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quolbex-cli: " + GetParam().problem + " (see 'quolbex-cli --help')\n");
    EXPECT_TRUE(folderContents(dst_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    UsageErrors, CliUsageTest,
    ::testing::Values(
        UsageCase{"NoOperands", {}, "missing SOURCE and DESTINATION"},
        UsageCase{"OneOperand", {"SRC"}, "missing DESTINATION"},
        UsageCase{"ThreeOperands",
                  {"SRC", "DST", "more"},
                  "unexpected argument 'more' (only SOURCE and DESTINATION are taken)"},
        UsageCase{"UnknownLongOption", {"--force", "SRC", "DST"}, "unknown option '--force'"},
        UsageCase{"UnknownShortOption", {"-kx", "SRC", "DST"}, "unknown option '-x'"},
        // --help wins over the operands and the values, not over a line that cannot be read.
        UsageCase{"UnknownOptionBeforeHelp", {"--force", "--help"}, "unknown option '--force'"},
        UsageCase{"UnknownOptionAfterHelp", {"--help", "-x"}, "unknown option '-x'"},
        UsageCase{"AmbiguousAbbreviation", {"--d", "3", "SRC", "DST"}, "ambiguous option '--d'"},
        UsageCase{"MissingValueShort", {"SRC", "DST", "-e"}, "option '-e' needs a value"},
        UsageCase{
            "MissingValueLong", {"SRC", "DST", "--prefix"}, "option '--prefix' needs a value"},
        UsageCase{
            "ValueForAFlag", {"--quiet=yes", "SRC", "DST"}, "option '--quiet' takes no value"},
        // A list that can match no file: these once copied nothing and exited 0.
        UsageCase{"EmptyExtensionList",
                  {"-e", "", "SRC", "DST"},
                  "the extension list '' names no extension"},
        UsageCase{"ExtensionListOfSeparatorsOnly",
                  {"SRC", "--extensions=;", "DST"},
                  "the extension list ';' names no extension"},
        UsageCase{"ExtensionListOfSpacesAndSeparators",
                  {"-e", " , ;\t", "SRC", "DST"},
                  "the extension list ' , ;\\t' names no extension"}),
    CaseName());

TEST_F(CliTest, HelpAndVersionPrintAndCopyNothing) {
    makeSampleTree();
    const std::vector<std::vector<std::string>> helpCalls = {
        {"--help"},
        {"-h"},
        {src_.string(), dst_.string(), "--help"},
        {"--version", "--help"},
        {"-e", "", "--help"}};
    for (const std::vector<std::string> &arguments : helpCalls) {
        Outcome run = runCli(arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.starts_with("Usage: quolbex-cli [OPTIONS] SOURCE DESTINATION\n"))
            << run.out;
        for (const char *option :
             {"--extensions", "--min-size", "--keep-names", "--prefix", "--digits", "--start",
              "--dry-run", "--quiet", "--verbose", "--version"})
            EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    Outcome version = runCli({"--version", src_.string(), dst_.string()});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "quolbex-cli " QUOLBEX_VERSION "\n");
    EXPECT_TRUE(folderContents(dst_).empty());
}

// "/?" asks a Windows program for its help; quolbex-cli.exe took it for a path. Elsewhere it is
// a path like any other (the entry "?" of the root folder) and stays one.
TEST_F(CliTest, SlashQuestionMarkIsHelpOnWindowsAndAPathElsewhere) {
    const Outcome asked = runCli({"/?"});
    const Outcome operand = runCli({"--", "/?"});
    const std::string missing = "quolbex-cli: missing DESTINATION (see 'quolbex-cli --help')\n";
#ifdef _WIN32
    EXPECT_EQ(asked.exitCode, 0);
    EXPECT_EQ(asked.err, "");
    EXPECT_TRUE(asked.out.starts_with("Usage: quolbex-cli [OPTIONS] SOURCE DESTINATION\n"))
        << asked.out;
#else
    EXPECT_EQ(asked.exitCode, 2);
    EXPECT_EQ(asked.err, missing);
#endif
    EXPECT_EQ(operand.exitCode, 2) << "after \"--\" it is a path everywhere";
    EXPECT_EQ(operand.err, missing);
}

struct FailureCase {
    const char *name;
    std::vector<std::string> options;
    // Sets up the fault; returns the path whose failure is expected on stderr.
    std::function<stdfs::path(const stdfs::path &src, const stdfs::path &dst)> makeFault;
    const char *noWindowsFault = nullptr; // why Windows cannot have this fault, if it cannot
};
void PrintTo(const FailureCase &row, std::ostream *out) {
    *out << row.name;
}

class CliFailureTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, FailedFileIsNamedAndExitOne) {
#ifdef _WIN32
    if (GetParam().noWindowsFault != nullptr)
        GTEST_SKIP() << GetParam().noWindowsFault;
#endif
    writeFile(src_ / "good.jpg", patternBytes(20000, 1));
    writeFile(src_ / "sub" / "later.jpg", patternBytes(20000, 2));
    stdfs::path failed = GetParam().makeFault(src_, dst_);
    std::map<std::string, std::string> before = folderContents(dst_);

    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {src_.string(), dst_.string()});
    Outcome run = runCli(arguments);

    EXPECT_EQ(run.exitCode, 1);
    std::vector<std::string> lines = linesOf(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    std::string head = "quolbex-cli: '" + failed.string() + "': ";
    EXPECT_TRUE(lines[0].starts_with(head)) << lines[0];
    EXPECT_GT(lines[0].size(), head.size()) << "no reason given";
    EXPECT_TRUE(run.out.starts_with("2 files copied")) << run.out;
    EXPECT_NE(run.out.find(", 1 not copied\n"), std::string::npos) << run.out;
    // The job went on past the failure.
    std::map<std::string, std::string> after = folderContents(dst_);
    EXPECT_EQ(after.size(), before.size() + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CliFailureTest,
    ::testing::Values(
        FailureCase{"DanglingLink",
                    {"-m", "0"},
                    [](const stdfs::path &src, const stdfs::path &) {
                        stdfs::create_symlink(src / "nowhere", src / "link.jpg");
                        return src / "link.jpg";
                    },
                    "std::filesystem for mingw-w64 cannot make links"},
        // Mode 0444 makes a target read-only for the job even when the tests run as root.
        FailureCase{"ReadOnlyTargetInKeepNameMode",
                    {"-k"},
                    [](const stdfs::path &src, const stdfs::path &dst) {
                        writeFile(src / "kept.jpg", patternBytes(20000, 3));
                        writeFile(dst / "kept.jpg", "read-only");
                        stdfs::permissions(dst / "kept.jpg", stdfs::perms(0444));
                        return src / "kept.jpg";
                    }}),
    CaseName());

// Read-only targets that keep-name mode may not replace, each one line on stderr. With stderr a
// small pipe that the test stops reading, a child copying `src` into `dst` is held inside its
// copy pass without any timing, once the test has read the first line ("b1000.jpg: ").
// The long folder names make each line long, so that few lines fill the pipe.
struct BlockedCopyPass {
    stdfs::path src;
    stdfs::path dst;
    static constexpr int kBlocked = 400;

    explicit BlockedCopyPass(const stdfs::path &root)
        : src(root / std::string(200, 's')), dst(root / std::string(200, 'd')) {
        stdfs::create_directories(dst);
        for (int i = 0; i < kBlocked; ++i) {
            std::string name = "b" + std::to_string(1000 + i) + ".jpg";
            writeFile(src / name, "new");
            writeFile(dst / name, "old");
            stdfs::permissions(dst / name, stdfs::perms(0444));
        }
    }

    Spawn spawn() const {
        Spawn spawn;
        spawn.arguments = {"-k", "-m", "0", src.string(), dst.string()};
        spawn.stderrPipeSize = 4096;
        return spawn;
    }

    static bool isHeld(ChildProcess &child) {
        return child.readUntil([](const std::string &, const std::string &err) {
            return err.find("b1000.jpg': ") != std::string::npos;
        });
    }
};

struct StopCase {
    const char *name;
    int signalNumber; // on Windows SIGINT is Ctrl-C and SIGBREAK Ctrl-Break on the console
    int exitCode;
};
void PrintTo(const StopCase &row, std::ostream *out) {
    *out << row.name;
}

class CliStopTest : public CliTest, public ::testing::WithParamInterface<StopCase> {};

// The signal comes while the child is held in the copy pass; it then stops the job at the next
// yield, which is inside the big file that follows.
TEST_P(CliStopTest, StopSignalEndsTheJobWithNothingPartial) {
#ifdef _WIN32
    // The console events reach only programs on a console, which Wine gives a program only when
    // it runs on a terminal. The test list runs this case once more on one and asks for it.
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
        if (std::getenv("QUOLBEX_TEST_CONSOLE") != nullptr)
            FAIL() << "this run was to have a console";
        GTEST_SKIP() << "no console to press Ctrl-C on";
    }
    if (GetParam().signalNumber == SIGBREAK && runningUnderWine())
        GTEST_SKIP() << "Wine 8 sends Ctrl-Break to no process (GenerateConsoleCtrlEvent fails)";
#endif
    BlockedCopyPass pass(temp_.path());
    const stdfs::path &src = pass.src;
    const stdfs::path &dst = pass.dst;
    writeFile(src / "a.jpg", patternBytes(1000, 1));
    // Big enough to be copied in several slices with a yield between them. Real data: a file
    // of holes alone is copied at once.
    writeFile(src / "c.jpg", patternBytes(24u << 20, 2));

    ChildProcess child(pass.spawn());
    ASSERT_TRUE(BlockedCopyPass::isHeld(child))
        << "the copy pass never reported the first read-only target";
    ASSERT_TRUE(child.sendSignal(GetParam().signalNumber));
    Outcome run = child.finish();

    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    EXPECT_TRUE(run.out.starts_with("stopped: 1 file copied, ")) << run.out;
    std::map<std::string, std::string> contents = folderContents(dst);
    EXPECT_EQ(contents.count("c.jpg"), 0u) << "the file in progress was copied";
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(BlockedCopyPass::kBlocked) + 1)
        << "a temporary was left";
    for (const auto &[name, content] : contents) {
        EXPECT_FALSE(name.starts_with(".")) << "temporary left: " << name;
        // The read-only targets are untouched; the one copy is whole.
        std::string expected = name == "a.jpg" ? readFile(src / name) : "old";
        EXPECT_EQ(content, expected) << name;
    }
}

// A second press while the first has not yet stopped the job ends the program at once, with the
// same status as the first would have: the child is held writing a failure line into a full
// pipe, where the job cannot reach a yield, when both come. Windows only: the second signal of
// the other systems has its own cases (CliSecondSignalTest), as their second signal is another.
TEST_P(CliStopTest, SecondPressEndsTheProgramAtOnceWithTheStoppedStatus) {
#ifndef _WIN32
    GTEST_SKIP() << "a second signal on this system: CliSecondSignalTest";
#else
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
        if (std::getenv("QUOLBEX_TEST_CONSOLE") != nullptr)
            FAIL() << "this run was to have a console";
        GTEST_SKIP() << "no console to press Ctrl-C on";
    }
    if (GetParam().signalNumber == SIGBREAK && runningUnderWine())
        GTEST_SKIP() << "Wine 8 sends Ctrl-Break to no process (GenerateConsoleCtrlEvent fails)";
    BlockedCopyPass pass(temp_.path());
    writeFile(pass.src / "a.jpg", patternBytes(1000, 1));
    writeFile(pass.src / "c.jpg", patternBytes(24u << 20, 2));

    ChildProcess child(pass.spawn());
    ASSERT_TRUE(BlockedCopyPass::isHeld(child))
        << "the copy pass never reported the first read-only target";
    ASSERT_TRUE(child.sendSignal(GetParam().signalNumber));
    ASSERT_TRUE(child.sendSignal(GetParam().signalNumber));
    Outcome run = child.finish();

    // Wine's own handler, which the program left the second press to before, ended it with 0
    // at times.
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    EXPECT_EQ(run.out, "") << "the job reached its end, not the second press";
    const std::map<std::string, std::string> contents = folderContents(pass.dst);
    EXPECT_EQ(contents.count("c.jpg"), 0u) << "the file after the held one was copied";
    if (contents.count("a.jpg") != 0) {
        EXPECT_EQ(contents.at("a.jpg"), readFile(pass.src / "a.jpg"));
    }
#endif
}

#ifdef _WIN32
// What Windows gives a console program that Ctrl-C ends: STATUS_CONTROL_C_EXIT.
constexpr int kStoppedByConsole = static_cast<int>(0xC000013Au);
INSTANTIATE_TEST_SUITE_P(Signals, CliStopTest,
                         ::testing::Values(StopCase{"CtrlC", SIGINT, kStoppedByConsole},
                                           StopCase{"CtrlBreak", SIGBREAK, kStoppedByConsole}),
                         CaseName());
// A job stopped because nobody reads its output: ERROR_NO_DATA, "the pipe is being closed".
constexpr int kStoppedByClosedOutput = 232;
#else
INSTANTIATE_TEST_SUITE_P(Signals, CliStopTest,
                         ::testing::Values(StopCase{"Interrupt", SIGINT, 130},
                                           StopCase{"Terminate", SIGTERM, 143},
                                           StopCase{"HangUp", SIGHUP, 129}),
                         CaseName());
// A job stopped because nobody reads its output: as if SIGPIPE had ended it.
constexpr int kStoppedByClosedOutput = 141;
#endif

// Writes `size` bytes of varied data in slices, without holding them all in memory.
[[maybe_unused]] void writeLargeFile(const stdfs::path &path, std::size_t size) {
    const std::string slice = patternBytes(1u << 20, 7);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < size; written += slice.size())
        out.write(slice.data(),
                  static_cast<std::streamsize>(std::min(slice.size(), size - written)));
    ASSERT_TRUE(out.good()) << path;
}

#ifndef _WIN32
// Waits, without polling, until an entry whose name begins with `prefix` is created in the
// folder watched by the inotify descriptor `watch`. False when none comes within a generous
// deadline.
bool awaitCreated(int watch, const std::string &prefix) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 30'000) <= 0)
            return false;
        const ssize_t n = read(watch, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->len > 0 && std::string_view(event->name).starts_with(prefix))
                return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}
#endif

struct SecondSignalCase {
    const char *name;
    int first;  // the lower-numbered signal: of two pending signals it is handled first
    int second; // and this one right after, before the job reaches a yield
};
void PrintTo(const SecondSignalCase &row, std::ostream *out) {
    *out << row.name;
}

class CliSecondSignalTest : public CliTest,
                            public ::testing::WithParamInterface<SecondSignalCase> {};

// Without unnamed temporaries, the copy in progress is a hidden named file. The child is
// suspended while it writes one; both signals are sent then, so that on resuming it handles the
// second right after the first, with no yield between them: the second ends the program there.
TEST_P(CliSecondSignalTest, SecondSignalEndsTheProgramWithoutATemporary) {
#ifdef _WIN32
    GTEST_SKIP() << "the program is suspended with SIGSTOP and watched with inotify; its copies "
                    "on Windows have no name to leave behind";
#else
    if (std::string why = procCannotBeHidden(); !why.empty())
        GTEST_SKIP() << why;
#ifdef QUOLBEX_PORTABLE_FS
    GTEST_SKIP() << "the std::filesystem back end names its temporaries after a number of its "
                    "own, not the process id the program removes them by";
#endif
    writeLargeFile(src_ / "big.jpg", 64u << 20);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0) << std::strerror(errno);
    if (inotify_add_watch(watch, dst_.c_str(), IN_CREATE) < 0) {
        close(watch);
        FAIL() << "inotify_add_watch: " << std::strerror(errno);
    }

    Spawn spawn;
    spawn.arguments = {"-k", "-m", "0", src_.string(), dst_.string()};
    spawn.hideProc = true;
    ChildProcess child(spawn);
    const bool created = awaitCreated(watch, ".quolbex-");
    const bool suspended = created && child.suspend();
    // Closed only now: closing an inotify descriptor may wait for the kernel a while, and the
    // program would go on copying meanwhile.
    close(watch);
    ASSERT_TRUE(created) << "no named temporary was made";
    ASSERT_TRUE(suspended) << "the program ended before it could be suspended";
    std::map<std::string, std::string> during = folderContents(dst_);
    ASSERT_EQ(during.size(), 1u) << "the copy ended before the program was suspended";
    ASSERT_TRUE(during.begin()->first.starts_with(".quolbex-")) << during.begin()->first;

    child.sendSignal(GetParam().first);
    child.sendSignal(GetParam().second);
    child.resume();
    Outcome run = child.finish();

    EXPECT_FALSE(run.exited) << "exit " << run.exitCode << ": the job reached a yield first";
    EXPECT_EQ(run.signal, GetParam().second);
    EXPECT_TRUE(folderContents(dst_).empty()) << "left: " << folderContents(dst_).begin()->first;
#endif
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Signals, CliSecondSignalTest,
                         ::testing::Values(SecondSignalCase{"CtrlCTwice", SIGINT, SIGINT}),
                         CaseName());
#else
INSTANTIATE_TEST_SUITE_P(
    Signals, CliSecondSignalTest,
    ::testing::Values(SecondSignalCase{"InterruptThenTerminate", SIGINT, SIGTERM},
                      SecondSignalCase{"HangUpThenInterrupt", SIGHUP, SIGINT},
                      SecondSignalCase{"HangUpThenTerminate", SIGHUP, SIGTERM}),
    CaseName());
#endif

// The reader of stderr is gone while the job runs without unnamed temporaries: the failure line
// it cannot print must stop the job like a signal, never end the program with a copy open.
TEST_F(CliTest, ClosedStderrStopsTheJobCleanly) {
    if (std::string why = procCannotBeHidden(); !why.empty())
        GTEST_SKIP() << why;
    writeFile(src_ / "a.jpg", patternBytes(1000, 1));
    writeFile(src_ / "b.jpg", "new");
    writeFile(dst_ / "b.jpg", "old");
    stdfs::permissions(dst_ / "b.jpg", stdfs::perms(0444));
    writeFile(src_ / "c.jpg", patternBytes(24u << 20, 2));

    Spawn spawn;
    spawn.arguments = {"-k", "-m", "0", src_.string(), dst_.string()};
    spawn.stderrReaderGone = true;
    spawn.hideProc = true;
    Outcome run = runCli(spawn);

    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
    EXPECT_EQ(run.exitCode, kStoppedByClosedOutput);
    EXPECT_TRUE(run.out.starts_with("stopped: 1 file copied, ")) << run.out;
    EXPECT_EQ(folderContents(dst_), (std::map<std::string, std::string>{
                                        {"a.jpg", readFile(src_ / "a.jpg")}, {"b.jpg", "old"}}));
}

// A plan piped into a reader that is gone: the job stops as soon as the lines cannot go out.
TEST_F(CliTest, ClosedStdoutStopsADryRun) {
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        writeFile(src_ / (std::string(60, 'p') + std::to_string(1000 + i) + ".jpg"), "x");
    Spawn spawn;
    spawn.arguments = {"-n", "-m", "0", src_.string(), dst_.string()};
    spawn.stdoutReaderGone = true;
    Outcome run = runCli(spawn);

    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
    EXPECT_EQ(run.exitCode, kStoppedByClosedOutput);
    std::vector<std::string> lines = linesOf(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_TRUE(lines[0].starts_with("stopped: ")) << lines[0];
    EXPECT_LT(std::stoi(lines[0].substr(9)), kFiles) << lines[0];
    EXPECT_EQ(lines[1], "quolbex-cli: cannot write to standard output: Broken pipe");
    EXPECT_TRUE(folderContents(dst_).empty());
}

// With --verbose the lines come only as the copies' names reach the disk, in batches; a reader that
// was gone from the start went unnoticed until the last names, after every file was copied, and the
// program then exited 1. It is seen at the next yield now: the job stops, and what it copied is
// whole.
TEST_F(CliTest, ClosedStdoutStopsAVerboseRun) {
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        writeFile(src_ / ("f" + std::to_string(1000 + i) + ".jpg"),
                  patternBytes(20000, static_cast<unsigned>(i + 1)));
    Spawn spawn;
    spawn.arguments = {"-v", src_.string(), dst_.string()};
    spawn.stdoutReaderGone = true;
    Outcome run = runCli(spawn);

    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
    EXPECT_EQ(run.exitCode, kStoppedByClosedOutput);
    std::vector<std::string> lines = linesOf(run.err);
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(lines[0].starts_with("stopped: ")) << lines[0];
    EXPECT_LT(std::stoi(lines[0].substr(9)), kFiles) << lines[0];
    const std::map<std::string, std::string> copies = folderContents(dst_);
    EXPECT_LT(copies.size(), static_cast<std::size_t>(kFiles));
    int number = 1;
    for (const auto &[name, content] : copies) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "Nume%06d.JPG", number);
        EXPECT_EQ(name, expected) << "only whole copies, in order, no temporary";
        EXPECT_EQ(content, readFile(src_ / ("f" + std::to_string(999 + number) + ".jpg")));
        ++number;
    }
}

// The case of the report: "quolbex-cli -v SOURCE DESTINATION | head -1". The copies of a small
// tree all get their names at the end, where the job yields no more; head leaves after the
// first line, and the program said it was done (exit 1) instead of stopped.
TEST_F(CliTest, VerboseRunIntoHeadStopsWith141) {
#ifdef _WIN32
    GTEST_SKIP() << "runs a POSIX shell pipeline";
#else
    if (std::system("command -v bash >/dev/null 2>&1 && command -v head >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "bash and head are needed for the pipeline";
    constexpr int kFiles = 1500;
    for (int i = 0; i < kFiles; ++i)
        writeFile(src_ / ("f" + std::to_string(1000 + i) + ".jpg"),
                  patternBytes(20000, static_cast<unsigned>(i + 1)));
    const stdfs::path out = temp_.path() / "head.out";
    const stdfs::path err = temp_.path() / "cli.err";
    const std::string command = "bash -c '\"$0\" -v \"$1\" \"$2\" 2>\"$4\" | head -1 >\"$3\"; "
                                "exit ${PIPESTATUS[0]}' " +
                                std::string(QUOLBEX_CLI_PATH) + " " + src_.string() + " " +
                                dst_.string() + " " + out.string() + " " + err.string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kStoppedByClosedOutput) << readFile(err);
    EXPECT_EQ(readFile(out),
              (src_ / "f1000.jpg").string() + "\t" + (dst_ / "Nume000001.JPG").string() + "\n");
    int number = 1;
    for (const auto &[name, content] : folderContents(dst_)) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "Nume%06d.JPG", number);
        EXPECT_EQ(name, expected) << "only whole copies, in order, no temporary";
        EXPECT_EQ(content, readFile(src_ / ("f" + std::to_string(999 + number) + ".jpg")));
        ++number;
    }
#endif
}

// The soft limit on open files is raised at start; the limits are read while the child is held
// in its copy pass.
TEST_F(CliTest, OpenFileLimitIsRaisedToTheHardOne) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows sets no per-process limit on open files";
#else
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0) << std::strerror(errno);
    if (limit.rlim_max <= 64)
        GTEST_SKIP() << "the hard limit on open files is " << limit.rlim_max
                     << ": nothing to raise";
    BlockedCopyPass pass(temp_.path());
    Spawn spawn = pass.spawn();
    spawn.openFileLimit = 64;
    ChildProcess child(spawn);
    ASSERT_TRUE(BlockedCopyPass::isHeld(child)) << "the copy pass never began";

    std::ifstream limits("/proc/" + std::to_string(child.pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max open files")) {
    }
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    unsigned long long soft = 0;
    unsigned long long hard = 0;
    ASSERT_TRUE(fields >> soft >> hard) << "no open-file limit in: " << line;
    EXPECT_EQ(hard, limit.rlim_max);
    EXPECT_EQ(soft, hard);
#endif
}

// A system short of processes, memory or descriptors (a container's pids.max, systemd's
// TasksMax, a `ulimit` in a script): every helper thread and descriptor the job could do
// without is done without, and all 600 files of 30 folders are copied. Before, a refused
// thread ended the program with "terminate called after throwing an instance of
// 'std::system_error'" (exit 134), and a small open-file limit skipped whole folders ("cannot
// open folder: Too many open files").
struct ScarceCase {
    const char *name;
    int resource;
    unsigned long value; // soft and hard, as `ulimit` sets it
    bool refusesThreads; // the job is expected to say, with -v, that it went without
};
void PrintTo(const ScarceCase &row, std::ostream *out) {
    *out << row.name;
}

class CliScarceTest : public CliTest, public ::testing::WithParamInterface<ScarceCase> {};

TEST_P(CliScarceTest, AllFilesAreCopiedWhateverTheLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no such per-process limits";
#else
    const ScarceCase &c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (c.resource == RLIMIT_AS)
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space at start";
    if (c.resource == RLIMIT_NPROC && c.value < 2)
        GTEST_SKIP() << "LeakSanitizer's check at exit needs a thread of its own";
#endif
    // A user id no other process has, one for each case, which may run at the same time:
    // RLIMIT_NPROC counts every thread of the user.
    const auto kLoneId = static_cast<unsigned>(47300 + c.value);
    if (c.resource == RLIMIT_NPROC && ::geteuid() != 0)
        GTEST_SKIP() << "RLIMIT_NPROC counts every process of the test's user; the test needs "
                        "root to run the program as a user of its own";
    for (int folder = 0; folder < 30; ++folder)
        for (int file = 0; file < 20; ++file)
            writeFile(src_ / ("roll" + std::to_string(100 + folder)) /
                          ("p" + std::to_string(100 + file) + ".jpg"),
                      patternBytes(2000 + static_cast<std::size_t>(file),
                                   static_cast<unsigned>(20 * folder + file)));
    Spawn spawn;
    spawn.arguments = {"-v", "-m", "1", src_.string(), dst_.string()};
    spawn.limits = {{c.resource, c.value}};
    if (c.resource == RLIMIT_NPROC) {
        spawn.runAsId = kLoneId;
        stdfs::permissions(temp_.path(), stdfs::perms::owner_all | stdfs::perms::group_read |
                                             stdfs::perms::group_exec | stdfs::perms::others_read |
                                             stdfs::perms::others_exec);
        ASSERT_EQ(::chown(dst_.c_str(), kLoneId, kLoneId), 0) << std::strerror(errno);
        // The build may lie where only root may go (a clone in /root): that user runs a copy.
        spawn.program = (temp_.path() / "quolbex-cli").string();
        stdfs::copy_file(QUOLBEX_CLI_PATH, spawn.program);
        stdfs::permissions(spawn.program, stdfs::perms::owner_all | stdfs::perms::group_read |
                                              stdfs::perms::group_exec | stdfs::perms::others_read |
                                              stdfs::perms::others_exec);
    }
    const Outcome run = runCli(spawn);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << ": " << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("Too many open files"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
    EXPECT_EQ(linesOf(run.out).size(), 600u);
    EXPECT_EQ(folderContents(dst_).size(), 600u);
    EXPECT_NE(run.err.find("600 files copied"), std::string::npos) << run.err;
    if (c.refusesThreads) {
        EXPECT_NE(run.err.find("the system refused a helper thread"), std::string::npos) << run.err;
    }
#endif
}

#ifndef _WIN32
INSTANTIATE_TEST_SUITE_P(Limits, CliScarceTest,
                         ::testing::Values(ScarceCase{"ulimit -u 1", RLIMIT_NPROC, 1, true},
                                           ScarceCase{"ulimit -u 2", RLIMIT_NPROC, 2, true},
                                           ScarceCase{"ulimit -u 4", RLIMIT_NPROC, 4, false},
                                           ScarceCase{"ulimit -v 30000", RLIMIT_AS, 30000ul << 10,
                                                      false},
                                           ScarceCase{"ulimit -n 20", RLIMIT_NOFILE, 20, false},
                                           ScarceCase{"ulimit -n 24", RLIMIT_NOFILE, 24, false},
                                           ScarceCase{"ulimit -n 32", RLIMIT_NOFILE, 32, false},
                                           ScarceCase{"ulimit -n 40", RLIMIT_NOFILE, 40, false}),
                         [](const ::testing::TestParamInfo<ScarceCase> &row) {
                             std::string name;
                             for (const char ch : std::string_view(row.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(ch)))
                                     name += ch;
                             return name;
                         });
#else
// Windows has none of these limits: the cases are not made there.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CliScarceTest);
#endif

struct ProgressCase {
    const char *name;
    bool terminal;
    bool quiet;
    bool expectProgress;
};
void PrintTo(const ProgressCase &row, std::ostream *out) {
    *out << row.name;
}

class CliProgressTest : public CliTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(CliProgressTest, ProgressOnlyOnATerminalWithoutQuiet) {
#ifdef _WIN32
    if (GetParam().terminal)
        GTEST_SKIP() << "stderr alone cannot be put on a console that the test reads: Wine 8 "
                        "attaches no program to a pseudo console";
#endif
    makeSampleTree();
    Spawn spawn;
    spawn.stderrOnTerminal = GetParam().terminal;
    if (GetParam().quiet)
        spawn.arguments.push_back("--quiet");
    spawn.arguments.insert(spawn.arguments.end(), {src_.string(), dst_.string()});
    Outcome run = runCli(spawn);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("3 files copied")) << run.out;
    if (GetParam().expectProgress) {
        EXPECT_NE(run.err.find(" of "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find('%'), std::string::npos) << run.err;
        // The line is taken away at the end, so the shell's prompt starts clean.
        EXPECT_TRUE(run.err.ends_with("\r\033[K")) << run.err;
    } else {
        EXPECT_EQ(run.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, CliProgressTest,
                         ::testing::Values(ProgressCase{"Pipe", false, false, false},
                                           ProgressCase{"TerminalQuiet", true, true, false},
                                           ProgressCase{"Terminal", true, false, true}),
                         CaseName());

TEST_F(CliTest, UnwritableOutputIsReportedAndExitOne) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that is always full, as /dev/full is";
#else
    makeSampleTree();
    Spawn spawn;
    spawn.stdoutFile = "/dev/full";
    spawn.arguments = {"--dry-run", src_.string(), dst_.string()};
    Outcome run = runCli(spawn);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(
        run.err.find("quolbex-cli: cannot write to standard output: No space left on device\n"),
        std::string::npos)
        << run.err;
#endif
}

} // namespace
} // namespace quolbex::test
