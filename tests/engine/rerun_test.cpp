// Importing a folder again after it grew: what is in the destination already is not copied again,
// whatever numbers the second job's walk gives it, and the dry run says so beforehand.

#include "scripted_window.h"

#include "engine/copy_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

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

} // namespace
} // namespace quolbex::test
