// Verified copies: a copy whose bytes read back from the disk differ from those read from the
// source is never named, is removed and reported, and the job goes on; the hashes the job tells
// are those of the sources' bytes, for copies and for files found in place.

#include "fault_backend.h"
#include "job_fixture.h"

#include "engine/checksum_list.h"
#include "engine/content_hash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quolbex::test {
namespace {

namespace stdfs = std::filesystem;

struct Sink final : ChecksumSink {
    std::map<std::string, Hash128> hashes;
    int told = 0;
    void add(const std::string &target, const Hash128 &hash) override {
        hashes[target] = hash;
        ++told;
    }
};

Hash128 hashOfFile(const stdfs::path &path) {
    const FileText bytes = readText(path);
    return ContentHash::of(bytes.data(), bytes.size());
}

// The contents of every file directly in `folder`.
std::multiset<std::string> contentsIn(const stdfs::path &folder) {
    std::multiset<std::string> result;
    for (const auto &entry : stdfs::directory_iterator(folder))
        result.insert(readText(entry.path()));
    return result;
}

struct Row {
    const char *name;
    bool coversFiles;     // one folder flush puts every file's data on the disk (Linux)
    bool unnamedFiles;    // copies are written without a name (O_TMPFILE)
    unsigned aheadWorkers; // copy-ahead threads: copies made and hashed on them
    std::size_t size;
};

class VerifyTest : public ::testing::TestWithParam<Row>, public JobFixture {
protected:
    static constexpr int kFiles = 6;
    void makeSources() {
        for (int i = 0; i < kFiles; ++i)
            writeFile(src() / ("f" + std::to_string(i) + ".jpg"), GetParam().size,
                      static_cast<unsigned>(i + 1));
    }
    JobOptions options() const {
        JobOptions o;
        o.copyAheadWorkers = GetParam().aheadWorkers;
        o.batches.files = 2; // several batches, each read back while the next is copied
        return o;
    }
    void configure(FaultBackend &faults) const {
        faults.coversFiles = GetParam().coversFiles;
        faults.unnamedFiles = GetParam().unnamedFiles;
    }
};

// One copy's bytes change between its write and its read-back: that copy alone is not named and
// is reported with its source's path; its temporary is gone; every other copy holds its source.
TEST_P(VerifyTest, ACopyThatReadsBackDifferentIsNeverNamed) {
    makeSources();
    FaultBackend faults({Fault{FaultOp::CorruptReadBack, {}, 1, ""}});
    configure(faults);
    JobOptions o = options();
    o.verify = true;
    const JobReport report = job.run(o);
    ASSERT_EQ(report.failures.size(), 1u) << "copies: " << report.filesCopied;
    EXPECT_EQ(report.failureCount, 1);
    EXPECT_EQ(report.failures[0].error.operation, fs::Operation::ReadBackDiffers);
    EXPECT_EQ(report.failures[0].error.message(), "the copy read back differs from its source");
    const stdfs::path failed = report.failures[0].path;
    EXPECT_EQ(failed.parent_path(), src());
    EXPECT_EQ(report.filesCopied, kFiles - 1);
    std::multiset<std::string> expected = contentsIn(src());
    expected.erase(expected.find(readText(failed)));
    EXPECT_EQ(contentsIn(dst()), expected) << "no temporary, no copy of the failed file";
    EXPECT_EQ(listTree(dst()).size(), static_cast<std::size_t>(kFiles - 1));
    EXPECT_EQ(faults.namedBeforeFlush(), 0);
}

// Every read-back gives other bytes: nothing is named, every file is reported, the job ends.
TEST_P(VerifyTest, EveryCopyReadingBackDifferentLeavesNothing) {
    makeSources();
    FaultBackend faults({Fault{FaultOp::CorruptReadBack, {}, 0, ""}});
    configure(faults);
    JobOptions o = options();
    o.verify = true;
    const JobReport report = job.run(o);
    EXPECT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.failureCount, kFiles);
    EXPECT_EQ(report.filesCopied, 0);
    EXPECT_TRUE(listTree(dst()).empty());
}

// Without --verify no copy is read back; with a checksum list alone the hashes are the sources'
// bytes as read, and still nothing is read back.
TEST_P(VerifyTest, WithoutVerifyNothingIsReadBack) {
    makeSources();
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "checksums" : "plain");
        stdfs::remove_all(dst());
        stdfs::create_directories(dst());
        FaultBackend faults({Fault{FaultOp::CorruptReadBack, {}, 0, ""}});
        configure(faults);
        Sink sink;
        JobOptions o = options();
        o.checksums = listed ? &sink : nullptr;
        const JobReport report = job.run(o);
        EXPECT_EQ(report.failureCount, 0);
        EXPECT_EQ(report.filesCopied, kFiles);
        EXPECT_EQ(faults.injected(), 0) << "a copy was read back";
        EXPECT_EQ(contentsIn(dst()), contentsIn(src()));
        if (listed) {
            ASSERT_EQ(sink.hashes.size(), static_cast<std::size_t>(kFiles));
            for (const auto &[target, hash] : sink.hashes)
                EXPECT_EQ(hash, hashOfFile(dst() / target)) << target;
        }
    }
}

// A re-import tells the hashes of the files it finds in place as well as of its new copies, and
// with --verify reads those back too.
TEST_P(VerifyTest, AReimportTellsTheFilesFoundInPlace) {
    makeSources();
    {
        FaultBackend faults({});
        configure(faults);
        JobOptions o = options();
        o.verify = true;
        ASSERT_EQ(job.run(o).filesCopied, kFiles);
    }
    writeFile(src() / "new.jpg", GetParam().size, 99);
    FaultBackend faults({});
    configure(faults);
    Sink sink;
    JobOptions o = options();
    o.verify = true;
    o.checksums = &sink;
    const JobReport report = job.run(o);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(report.filesCopied, kFiles + 1);
    EXPECT_EQ(sink.told, kFiles + 1);
    ASSERT_EQ(sink.hashes.size(), static_cast<std::size_t>(kFiles + 1));
    for (const auto &[target, hash] : sink.hashes)
        EXPECT_EQ(hash, hashOfFile(dst() / target)) << target;
}

INSTANTIATE_TEST_SUITE_P(
    Flushes, VerifyTest,
    ::testing::Values(Row{"FolderFlushUnnamed", true, true, 0, 300000},
                      Row{"FolderFlushUnnamedAhead", true, true, 2, 30000},
                      Row{"FolderFlushNamed", true, false, 0, 300000},
                      Row{"FileFlushUnnamedAhead", false, true, 2, 30000},
                      Row{"FileFlushNamed", false, false, 0, 3 << 20}),
    [](const ::testing::TestParamInfo<Row> &row) { return std::string(row.param.name); });

} // namespace
} // namespace quolbex::test
