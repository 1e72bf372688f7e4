// Importing a folder again after it grew: what is in the destination already is not copied again,
// whatever numbers the second job's walk gives it, and the dry run says so beforehand.

#include "scripted_window.h"

#include "engine/copy_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;

struct RerunCase {
    const char *name;
    const char *added; // a file added to the source before the second job ("" for none)
    const char *start; // the start number of the second job
    bool foreignFile;  // the destination holds another program's file of the same size
};

void PrintTo(const RerunCase &c, std::ostream *os) {
    *os << c.name;
}

class RerunTest : public ::testing::TestWithParam<RerunCase> {
protected:
    RerunTest() {
        // Several files of one size, so that sizes alone tell nothing.
        for (unsigned i = 1; i <= 12; ++i)
            writeFile(src() / ("a" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".jpg"),
                      i % 3 == 0 ? 20000 + i : 20000, i);
        fsys::create_directories(dst());
        window.source = src().string();
        window.destination = dst().string();
    }
    fsys::path src() const { return temp / "src"; }
    fsys::path dst() const { return temp / "dst"; }
    std::multiset<std::string> contents(const fsys::path &folder) const {
        std::multiset<std::string> result;
        for (const std::string &name : listTree(folder))
            result.insert(readText(folder / name));
        return result;
    }

    TempDir temp;
    ScriptedWindow window;
    CopyJob job{window};
};

TEST_P(RerunTest, WhatAnEarlierJobCopiedIsNotCopiedAgain) {
    const RerunCase &c = GetParam();
    const std::string foreign(20000, 'f');
    if (c.foreignFile)
        writeText(dst() / "Nume000007.JPG", foreign);
    ASSERT_EQ(job.run().failureCount, 0);

    if (*c.added != '\0')
        writeFile(src() / c.added, 20000, 99);
    window.start = c.start;
    window.copied.clear();
    const JobReport plan = job.run(JobOptions{true});
    const std::vector<std::string> planned = window.copied;
    window.copied.clear();
    const JobReport report = job.run();

    std::multiset<std::string> expected = contents(src());
    if (c.foreignFile)
        expected.insert(foreign);
    EXPECT_EQ(contents(dst()), expected) << "a file was copied twice or lost";
    EXPECT_EQ(readText(dst() / "Nume000007.JPG"),
              c.foreignFile ? foreign : readText(src() / "a07.jpg"));
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(report.filesCopied, static_cast<std::int64_t>(listTree(src()).size()));
    EXPECT_EQ(window.copied, planned);
    EXPECT_EQ(plan.filesCopied, report.filesCopied);
}

INSTANTIATE_TEST_SUITE_P(Reruns, RerunTest,
                         ::testing::Values(RerunCase{"NewFileFirst", "a00.jpg", "1", false},
                                           RerunCase{"NewFileInTheMiddle", "a06b.jpg", "1", false},
                                           RerunCase{"NewFileLast", "a13.jpg", "1", false},
                                           RerunCase{"OtherStart", "", "100", false},
                                           RerunCase{"OtherStartAndNewFile", "a00.jpg", "50",
                                                     false},
                                           RerunCase{"SameSizeForeignFile", "a00.jpg", "1", true}),
                         [](const auto &row) { return std::string(row.param.name); });

// Two equal files of one job are both copied, also when an earlier job's copy holds their
// content: that copy stands in for one of them only.
TEST_F(RerunTest, EqualFilesOfOneJobAreBothCopied) {
    ASSERT_EQ(job.run().failureCount, 0);
    fsys::copy_file(src() / "a05.jpg", src() / "a00.jpg");
    fsys::copy_file(src() / "a05.jpg", src() / "a14.jpg");
    const JobReport report = job.run();
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(contents(dst()), contents(src()));
}

// ---- How a re-import numbers its new copies ---------------------------------------------------

// One job of a sequence: the files added to the source before it, and the copies it adds to the
// destination (name -> the source file it holds).
struct ReimportJob {
    std::vector<std::string> added;
    std::map<std::string, std::string> newCopies;
    const char *start = "1";
    const char *digits = "6";
};

struct ReimportCase {
    const char *name;
    std::vector<ReimportJob> jobs;
    std::vector<std::string> foreign = {}; // the destination's files of another program
};

void PrintTo(const ReimportCase &c, std::ostream *os) {
    *os << c.name;
}

class ReimportNumbersTest : public ::testing::TestWithParam<ReimportCase> {
protected:
    ReimportNumbersTest() {
        fsys::create_directories(src());
        fsys::create_directories(dst());
        window.source = src().string();
        window.destination = dst().string();
    }
    fsys::path src() const { return temp / "g1"; }
    fsys::path dst() const { return temp / "dst"; }

    TempDir temp;
    ScriptedWindow window;
    CopyJob job{window};
};

// A copy found in place takes no number; a new one takes the next number after the highest in
// use for the prefix and digit count, never below the start. Broke when each file found in
// place used up a number (zz.jpg became Nume000008.JPG, 5-7 never used).
TEST_P(ReimportNumbersTest, NewCopiesFollowTheLastNumberInUse) {
    const ReimportCase &c = GetParam();
    std::map<std::string, std::string> expected; // destination name -> content
    for (const std::string &name : c.foreign) {
        writeText(dst() / name, "another program's " + name);
        expected[name] = readText(dst() / name);
    }
    unsigned seed = 1;
    for (std::size_t j = 0; j < c.jobs.size(); ++j) {
        const ReimportJob &step = c.jobs[j];
        SCOPED_TRACE("job " + std::to_string(j + 1));
        for (const std::string &name : step.added)
            writeFile(src() / name, 20000, seed++);
        for (const auto &[copy, source] : step.newCopies)
            expected[copy] = readText(src() / source);
        window.start = step.start;
        window.digits = step.digits;
        const JobReport report = job.run();
        EXPECT_EQ(report.failureCount, 0);
        EXPECT_EQ(report.filesCopied, static_cast<std::int64_t>(listTree(src()).size()));
        std::map<std::string, std::string> found;
        for (const std::string &name : listTree(dst()))
            found[name] = readText(dst() / name);
        ASSERT_EQ(found.size(), expected.size())
            << "a copy was made twice or not at all: " << ::testing::PrintToString(listTree(dst()));
        for (const auto &[name, content] : expected)
            EXPECT_TRUE(found.count(name) != 0 && found[name] == content) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reimports, ReimportNumbersTest,
    ::testing::Values(
        ReimportCase{"NewFilesFollowTheLastCopy",
                     {{{"a.jpg", "b.jpg", "c.jpg"},
                       {{"Nume000001.JPG", "a.jpg"},
                        {"Nume000002.JPG", "b.jpg"},
                        {"Nume000003.JPG", "c.jpg"}}},
                      {{"0new.jpg"}, {{"Nume000004.JPG", "0new.jpg"}}},
                      {{"zz.jpg"}, {{"Nume000005.JPG", "zz.jpg"}}}}},
        ReimportCase{"NewFilesBetweenOldOnesInWalkOrder",
                     {{{"a.jpg", "c.jpg", "e.jpg"},
                       {{"Nume000001.JPG", "a.jpg"},
                        {"Nume000002.JPG", "c.jpg"},
                        {"Nume000003.JPG", "e.jpg"}}},
                      {{"b.jpg", "d.jpg", "f.jpg"},
                       {{"Nume000004.JPG", "b.jpg"},
                        {"Nume000005.JPG", "d.jpg"},
                        {"Nume000006.JPG", "f.jpg"}}}}},
        ReimportCase{
            "NeverBelowTheStart",
            {{{"a.jpg", "b.jpg"}, {{"Nume000001.JPG", "a.jpg"}, {"Nume000002.JPG", "b.jpg"}}},
             {{"c.jpg"}, {{"Nume000100.JPG", "c.jpg"}}, "100"},
             {{"d.jpg"}, {{"Nume000101.JPG", "d.jpg"}}, "1"}}},
        ReimportCase{"AnotherProgramsNumberCounts",
                     {{{"a.jpg"}, {{"Nume000011.JPG", "a.jpg"}}},
                      {{"b.jpg"}, {{"Nume000012.JPG", "b.jpg"}}}},
                     {"Nume000010.PNG", "Nume000003.JPG"}},
        ReimportCase{
            "AnotherDigitCountHasNumbersOfItsOwn",
            {{{"a.jpg", "b.jpg"}, {{"Nume000001.JPG", "a.jpg"}, {"Nume000002.JPG", "b.jpg"}}},
             {{"c.jpg"}, {{"Nume001.JPG", "c.jpg"}}, "1", "3"},
             // Nume001.JPG is no copy of six digits: c.jpg is copied again.
             {{"d.jpg"}, {{"Nume000003.JPG", "c.jpg"}, {"Nume000004.JPG", "d.jpg"}}}}}),
    [](const auto &row) { return std::string(row.param.name); });

// On a large tree: after N copies, k new files spread through the walk get N+1 .. N+k in walk
// order. Broke when the files found in place used up numbers.
TEST_F(ReimportNumbersTest, AfterManyCopiesNewFilesTakeTheNextNumbers) {
    constexpr int kCopies = 1500;
    window.minimumSize = "0";
    const auto nameOf = [](int i, const char *tail) {
        std::string digits = std::to_string(i);
        return "f" + std::string(5 - digits.size(), '0') + digits + tail + ".jpg";
    };
    for (int i = 0; i < kCopies; ++i)
        writeFile(src() / ("d" + std::to_string(i % 7)) / nameOf(i, ""), 64,
                  static_cast<unsigned>(i + 1));
    ASSERT_EQ(job.run().filesCopied, kCopies);
    // New files before the first, between others and after the last, in several folders.
    const std::vector<std::pair<std::string, int>> added = {
        {"d0", 0}, {"d0", 700}, {"d3", 3}, {"d3", 1499 - 4}, {"d6", 1499 - 2}};
    std::vector<std::string> walkOrder;
    walkOrder.reserve(added.size());
    for (const auto &[folder, after] : added)
        walkOrder.push_back(folder + "/" + nameOf(after, "b"));
    for (std::size_t k = 0; k < walkOrder.size(); ++k)
        writeFile(src() / walkOrder[k], 64, static_cast<unsigned>(100000 + k));
    const JobReport report = job.run();
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(report.filesCopied, kCopies + static_cast<std::int64_t>(walkOrder.size()));
    EXPECT_EQ(listTree(dst()).size(), kCopies + walkOrder.size());
    for (std::size_t k = 0; k < walkOrder.size(); ++k) {
        const std::string copy =
            "Nume00" + std::to_string(kCopies + 1 + static_cast<int>(k)) + ".JPG";
        EXPECT_EQ(readText(dst() / copy), readText(src() / walkOrder[k])) << copy;
    }
}

} // namespace
} // namespace quolbex::test
