// Copies get their names only once their data is on the disk: in batches, each after its flush,
// in the order of the walk. The fault back end watches every naming call and counts those that
// gave a name to data written since its last flush.

#include "fault_backend.h"
#include "job_fixture.h"
#include "scripted_window.h"

#include "engine/copy_job.h"
#include "engine/fs/file_system.h"
#include "engine/fs/fs_backend.h"
#include "engine/naming/durable_naming.h"

#include <gtest/gtest.h>

#include <signal.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kNoByteLimit = std::int64_t{1} << 40;
constexpr std::size_t kLong = (3 << 20) / 2; // too large to be copied ahead: the job copies it

std::error_code code(int value) {
    return {value, std::generic_category()};
}

struct SourceFile {
    std::string path; // relative to the source folder
    std::size_t size;
};

class DurableNamingTest : public ::testing::Test, public JobFixture {
public:
    // Writes `files`, given in the order of the walk, each with its own content.
    void writeSources(const std::vector<SourceFile> &files) {
        unsigned seed = 1;
        for (const SourceFile &file : files)
            writeFile(src() / file.path, file.size, seed++);
    }
    // What the window heard of a copy from `source` (relative) to `target` (a name).
    std::string reported(const std::string &source, const std::string &target) const {
        // A relative path in the table is written with "/"; the job joins with the system's
        // separator.
        return (src() / fsys::path(source).make_preferred()).string() + " -> " +
               (dst() / target).string();
    }
    void emptyDestination() {
        fsys::remove_all(dst());
        fsys::create_directories(dst());
    }
};

// The number text of a copy's sequence name with the default fields.
std::string sequenceName(int number, const char *extension = "JPG") {
    std::string digits = std::to_string(number);
    return "Nume" + std::string(6 - digits.size(), '0') + digits + "." + extension;
}

// ---- Names follow the data -------------------------------------------------------------------

struct NamingCase {
    const char *name;
    bool unnamedFiles;
    std::optional<bool> coversFiles; // unset: the back end's own
    BatchLimits limits;
};

void PrintTo(const NamingCase &c, std::ostream *os) {
    *os << c.name;
}

class NamingTest : public DurableNamingTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(NamingTest, EveryNameIsGivenToFlushedDataInWalkOrder) {
    const NamingCase &c = GetParam();
    const std::vector<SourceFile> files = {
        {"a.jpg", 30000},      {"big.jpg", kLong},      {"dup.jpg", 21000},
        {"empty.jpg", 0},      {"sub1/c.jpg", 40000},   {"sub1/dup.jpg", 22000},
        {"sub2/d.jpg", kLong}, {"sub2/dup.jpg", 23000}, {"sub2/deep/f.jpg", 25000},
    };
    writeSources(files);
    window.minimumSize = "0";
    const JobOptions options{.batches = c.limits};

    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keep-name mode" : "rename mode");
        emptyDestination();
        window.copied.clear();
        window.keep = keep;
        JobReport report;
        int namedBeforeFlush = -1;
        {
            FaultBackend system({});
            system.unnamedFiles = c.unnamedFiles;
            system.coversFiles = c.coversFiles;
            report = job.run(options);
            namedBeforeFlush = system.namedBeforeFlush();
        }
        EXPECT_EQ(namedBeforeFlush, 0);
        EXPECT_EQ(report.end, JobEnd::Finished);
        EXPECT_EQ(report.failureCount, 0);
        EXPECT_EQ(report.filesCopied, static_cast<std::int64_t>(files.size()));

        // Reports in the order of the walk; the copy visited last holds a shared name.
        std::vector<std::string> reports;
        std::map<std::string, std::string> expected; // name -> source
        int number = 1;
        for (const SourceFile &file : files) {
            const std::string target =
                keep ? fsys::path(file.path).filename().string() : sequenceName(number++);
            reports.push_back(reported(file.path, target));
            expected[target] = file.path;
        }
        EXPECT_EQ(window.copied, reports);
        std::vector<std::string> names;
        for (const auto &[name, source] : expected) {
            names.push_back(name);
            EXPECT_EQ(readText(dst() / name), readText(src() / source)) << name;
        }
        EXPECT_EQ(listTree(dst()), names); // no temporaries either
    }
}

INSTANTIATE_TEST_SUITE_P(
    Batches, NamingTest,
    ::testing::Values(NamingCase{"OneBatch", true, std::nullopt, {}},
                      NamingCase{"BatchesOfTwo", true, std::nullopt, {kNoByteLimit, 1h, 2}},
                      NamingCase{"BatchPerCopyByAge", true, std::nullopt, {kNoByteLimit, 0ms, 0}},
                      NamingCase{
                          "NamedTemporariesBatchPerCopyByBytes", false, std::nullopt, {1, 1h, 0}},
                      NamingCase{"EachFileFlushed", true, false, {kNoByteLimit, 1h, 3}},
                      NamingCase{"NamedTemporariesEachFileFlushed", false, false, {1, 1h, 0}}),
    [](const auto &row) { return std::string(row.param.name); });

// ---- Failures ---------------------------------------------------------------------------------

TEST_F(DurableNamingTest, NoCopyOfABatchWhoseFlushFailsGetsAName) {
    writeSources({{"1.jpg", 20000},
                  {"2.jpg", 20000},
                  {"3.jpg", 20000},
                  {"4.jpg", 20000},
                  {"5.jpg", 20000},
                  {"6.jpg", 20000}});
    const JobOptions options{.batches = {kNoByteLimit, 1h, 2}};
    JobReport report;
    {
        // One flush of the whole file system per batch: the second batch's fails.
        FaultBackend system({{FaultOp::Flush, code(EIO), 2, ""}});
        system.coversFiles = true;
        report = job.run(options);
        EXPECT_EQ(system.namedBeforeFlush(), 0);
    }
    EXPECT_EQ(report.end, JobEnd::Finished);
    // The first batch's names were given before the flush that failed: they may be lost with
    // it, so only the last batch counts as copied.
    EXPECT_EQ(report.filesCopied, 2);
    EXPECT_EQ(report.notKnownKept, 2);
    EXPECT_EQ(window.failedPaths,
              (std::vector<std::string>{(src() / "3.jpg").string(), (src() / "4.jpg").string()}));
    for (const JobFailure &failure : report.failures)
        EXPECT_EQ(failure.error.message(), "cannot flush to disk: Input/output error");
    // Only the copies counted as copied are told: the first batch's names may be lost.
    EXPECT_EQ(window.copied, (std::vector<std::string>{reported("5.jpg", sequenceName(5)),
                                                       reported("6.jpg", sequenceName(6))}));
    // The numbers of the failed copies were given before their flush: they stay unused.
    EXPECT_EQ(listTree(dst()), (std::vector<std::string>{sequenceName(1), sequenceName(2),
                                                         sequenceName(5), sequenceName(6)}));
    EXPECT_EQ(readText(dst() / sequenceName(5)), readText(src() / "5.jpg"));
    EXPECT_EQ(window.eventsOf("status").back(), "Finish! (2 not copied, 2 not known to be kept)");
}

// Where the folder flush does not cover the files (through FUSE it reaches only the folder),
// the names of a batch wait for no later batch's flush: the folder is flushed after them, before
// the next batch's copies are flushed and named. Without it, only the job's last flush put them
// on the disk.
TEST_F(DurableNamingTest, WhereEachFileIsFlushedTheFolderIsFlushedAfterEachBatchsNames) {
    writeSources({{"1.jpg", 20000},
                  {"2.jpg", 20000},
                  {"3.jpg", 20000},
                  {"4.jpg", 20000},
                  {"5.jpg", 20000},
                  {"6.jpg", 20000}});
    const JobOptions options{.batches = {kNoByteLimit, 1h, 2}};
    JobReport report;
    std::vector<std::pair<FaultOp, std::string>> log;
    {
        FaultBackend system({});
        system.coversFiles = false;
        report = job.run(options);
        log = system.log();
        EXPECT_EQ(system.namedBeforeFlush(), 0);
    }
    EXPECT_EQ(report.filesCopied, 6);
    // Each name is followed by a flush of the folder before any copy is flushed again.
    std::set<std::string> names; // a back end may try more than one call for a name
    int folderFlushes = 0;
    bool nameWaits = false;
    for (const auto &[op, path] : log) {
        if (op == FaultOp::Name) {
            names.insert(path);
            nameWaits = true;
        } else if (op == FaultOp::Flush && path == dst().string()) {
            ++folderFlushes;
            nameWaits = false;
        } else if (op == FaultOp::Flush) {
            EXPECT_FALSE(nameWaits) << "a copy was flushed while names waited for the folder's";
        }
    }
    EXPECT_FALSE(nameWaits);
    EXPECT_EQ(names.size(), 6u);
    EXPECT_GE(folderFlushes, 3); // one for each batch's names, and the job's last
}

// A batch closes by its age as well as by its bytes and its count, so that copies do not wait
// for their names while the job is slow (a long copy, a slow source). Without the age, a
// batch far from its limits waited for the end of the job.
TEST_F(DurableNamingTest, ABatchClosesByItsAgeWhileTheJobGoesOn) {
    writeSources({{"1.jpg", 20000}, {"2.jpg", 20000}, {"3.jpg", 20000}});
    const JobOptions options{.batches = {kNoByteLimit, 20ms, 1000}};
    FaultBackend system({});
    int flushesWhileCopying = -1;
    window.onYield = [&] {
        if (window.yields == 1) {
            // The first copy waits past the age; the batch closes as the second comes.
            std::this_thread::sleep_for(100ms);
        } else if (window.yields == 2) {
            // Its flush begins on the flusher's thread at once.
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (system.calls(FaultOp::Flush) == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            flushesWhileCopying = system.calls(FaultOp::Flush);
        }
    };
    const JobReport report = job.run(options);
    EXPECT_EQ(report.filesCopied, 3);
    EXPECT_GT(flushesWhileCopying, 0) << "no batch was flushed before the job's end";
}

TEST_F(DurableNamingTest, WaitingCopiesHoldNoMoreFilesOpenThanTwoBatches) {
    std::vector<SourceFile> files;
    files.reserve(10);
    for (int i = 0; i < 10; ++i)
        files.push_back({"f" + std::to_string(i) + ".jpg", kLong});
    writeSources(files);
    const JobOptions options{.batches = {kNoByteLimit, 1h, 2}};
    // After each copy, at most two batches' copies (4) may still wait for their names, and the
    // batch named before them for the flush that keeps its names, before it is told (6). Where
    // each copy is flushed on its own, no batch's flush keeps names: up to four batches' names
    // (8) wait for a flush of their own, beside the two batches and the one being named (14).
    fs::Folder destination;
    ASSERT_TRUE(destination.open(dst().string()).done());
    const std::size_t mostToWait = destination.flushCoversFiles() ? 6 : 14;
    std::size_t mostWaiting = 0;
    window.onYield = [&] {
        const auto made = static_cast<std::size_t>(job.fileNo - 1);
        mostWaiting = std::max(mostWaiting, made - window.copied.size());
    };
    int mostOpen = 0;
    JobReport report;
    {
        FaultBackend system({});
        report = job.run(options);
        mostOpen = system.mostOpenTemporaries();
        EXPECT_EQ(system.namedBeforeFlush(), 0);
    }
    EXPECT_EQ(report.filesCopied, 10);
    EXPECT_LE(mostWaiting, mostToWait);
    // Those that wait, and the one being written.
    EXPECT_LE(mostOpen, 5);
    EXPECT_EQ(listTree(dst()).size(), 10u);
}

struct OutOfFilesCase {
    const char *name;
    int failingCreate;                    // which creation of a temporary finds no file to spare
    std::vector<std::string> failedFiles; // what is reported
};

TEST_F(DurableNamingTest, RunningOutOfFilesNamesTheWaitingCopiesAndCopiesAgain) {
    writeSources({{"a.jpg", kLong}, {"b.jpg", kLong}, {"c.jpg", kLong}, {"d.jpg", kLong}});
    const JobOptions options{.batches = {kNoByteLimit, 1h, 0}};
    const OutOfFilesCase cases[] = {
        // The two waiting copies hold files: once they are named, c.jpg is copied again.
        {"with copies waiting", 3, {}},
        // Nothing waits that could give a file back: a file another thread held comes free
        // after a short wait, and a.jpg is copied then.
        {"with nothing waiting", 1, {}},
        // A shortage that lasts: each file is tried a few times, then the failure stands.
        {"every time", 0, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}},
    };
    for (const OutOfFilesCase &c : cases) {
        SCOPED_TRACE(c.name);
        emptyDestination();
        window.failedPaths.clear();
        JobReport report;
        std::vector<std::pair<FaultOp, std::string>> log;
        {
            // Named temporaries, each flushed on its own: the same on every back end.
            FaultBackend system({{FaultOp::Create, code(EMFILE), c.failingCreate, ".quolbex-"}});
            system.unnamedFiles = false;
            system.coversFiles = false;
            report = job.run(options);
            log = system.log();
            if (c.failingCreate != 0) {
                EXPECT_EQ(system.injected(), 1);
            }
        }
        std::vector<std::string> failedPaths;
        for (const std::string &name : c.failedFiles)
            failedPaths.push_back((src() / name).string());
        EXPECT_EQ(window.failedPaths, failedPaths);
        EXPECT_EQ(report.filesCopied, static_cast<std::int64_t>(4 - c.failedFiles.size()));
        EXPECT_EQ(listTree(dst()).size(), 4 - c.failedFiles.size());
        if (c.failingCreate != 3)
            continue;
        // Between the refused creation and the next one, the waiting copies got their names.
        std::vector<std::size_t> creations;
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i].first == FaultOp::Create)
                creations.push_back(i);
        ASSERT_GT(creations.size(), 3u);
        std::set<std::string> namedBetween;
        for (std::size_t i = creations[2]; i < creations[3]; ++i)
            if (log[i].first == FaultOp::Name)
                namedBetween.insert(fsys::path(log[i].second).filename().string());
        EXPECT_EQ(namedBetween, (std::set<std::string>{sequenceName(1), sequenceName(2)}));
        EXPECT_EQ(readText(dst() / sequenceName(3)), readText(src() / "c.jpg"));
    }
}

// ---- Names that earlier copies wait for -------------------------------------------------------

struct WaitingNameCase {
    const char *name;
    std::function<void(DurableNamingTest &)> setUp;
    std::map<std::string, std::string> expected; // name in the destination -> source
};

TEST_F(DurableNamingTest, ANameAnEarlierCopyWaitsForIsNoOtherFilesPlace) {
    const WaitingNameCase cases[] = {
        // Rename mode after keep-name mode: the number the second file would take names the
        // first file's copy, which still waits; that the destination holds the second file's
        // very content under that name now does not make the second file "in place".
        {"sequence name after a kept name",
         [](DurableNamingTest &t) {
             writeFile(t.src() / sequenceName(2), 20000, 1);
             writeFile(t.src() / "z.jpg", 20000, 2);
             writeFile(t.dst() / sequenceName(2), 20000, 2);
             t.window.keep = true;
             t.window.onYield = [&t] { t.window.keep = false; };
         },
         {{sequenceName(2), sequenceName(2)}, {sequenceName(3), "z.jpg"}}},
        // Keep-name mode: the file visited last keeps the shared name, even where the
        // destination held its content before the job.
        {"kept name shared by two files",
         [](DurableNamingTest &t) {
             writeFile(t.src() / "a" / "x.jpg", 20000, 1);
             writeFile(t.src() / "b" / "x.jpg", 20000, 2);
             writeFile(t.dst() / "x.jpg", 20000, 2);
             t.window.keep = true;
         },
         {{"x.jpg", "b/x.jpg"}}},
    };
    for (const WaitingNameCase &c : cases) {
        SCOPED_TRACE(c.name);
        fsys::remove_all(src());
        emptyDestination();
        window.onYield = nullptr;
        c.setUp(*this);
        const auto sources = [&] {
            std::map<std::string, std::string> content;
            for (const auto &[name, source] : c.expected)
                content[name] = readText(src() / source);
            return content;
        }();
        const JobOptions options{.batches = {kNoByteLimit, 1h, 0}};
        const JobReport report = job.run(options);
        EXPECT_EQ(report.failureCount, 0);
        std::vector<std::string> names;
        for (const auto &[name, content] : sources) {
            names.push_back(name);
            EXPECT_EQ(readText(dst() / name), content) << name;
        }
        EXPECT_EQ(listTree(dst()), names);
    }
}

// A name another program takes while the copy waits for its flush is looked at by the rules,
// which compare that entry with the source: in the folder the walk opened, wherever it is now.
// Here the entry holds the source's very bytes, read-only, and the source's folder was moved
// away meanwhile: the file is in place. When the source's folder was opened again by its path
// for that comparison, the comparison failed, and the file was reported as refused.
TEST_F(DurableNamingTest, NameTakenWhileWaitingIsComparedWithTheSourceWhereverItsFolderWent) {
#if defined(QUOLBEX_PORTABLE_FS) || defined(_WIN32)
    GTEST_SKIP() << "this back end knows folders by their path, and a folder open here cannot "
                    "be moved";
#endif
    writeFile(src() / "album" / "a.jpg", 30000, 3);
    const std::string content = readText(src() / "album" / "a.jpg");
    window.keep = true;
    bool moved = false;
    Fault meanwhile{FaultOp::Flush, {}, 1, ""};
    meanwhile.action = [&] {
        // Before the first flush: the copy is written, and waits for it.
        writeText(dst() / "a.jpg", content);
        fsys::permissions(dst() / "a.jpg", fsys::perms::owner_read | fsys::perms::group_read);
        fsys::rename(src() / "album", src() / "moved");
        moved = true;
    };
    JobReport report;
    {
        FaultBackend system({meanwhile});
        report = job.run(JobOptions{.batches = {kNoByteLimit, 1h, 0}});
    }
    ASSERT_TRUE(moved);
    EXPECT_EQ(report.failureCount, 0)
        << (report.failures.empty() ? std::string() : report.failures[0].error.message());
    EXPECT_EQ(report.filesCopied, 1);
    EXPECT_EQ(window.copied, std::vector<std::string>{reported("album/a.jpg", "a.jpg")});
    EXPECT_EQ(readText(dst() / "a.jpg"), content);
    EXPECT_EQ(listTree(dst()), std::vector<std::string>{"a.jpg"});
}

// A file waiting for its name holds its source's folder open: the waiting files of many folders
// (one file each here) hold no more folders than one batch's count, beside the files of two
// batches' copies. Without that bound each waiting file held one more descriptor.
TEST_F(DurableNamingTest, WaitingFilesHoldNoMoreSourceFoldersThanOneBatchsCount) {
    constexpr std::size_t kBatchFiles = 2;
    constexpr std::size_t kFiles = 8;
    fs::Folder destination;
    ASSERT_TRUE(destination.open(dst().string()).done());
    std::size_t named = 0;
    DurableNaming naming(
        destination, BatchLimits{kNoByteLimit, 1h, kBatchFiles},
        [&](CopyCandidate &) {
            ++named;
            return true;
        },
        [](const CopyCandidate &) {}, [] {});
    std::size_t mostFolders = 0;
    for (std::size_t i = 0; i < kFiles; ++i) {
        const fsys::path folder = src() / ("roll" + std::to_string(i));
        writeFile(folder / "a.jpg", 20000, static_cast<unsigned>(i));
        auto source = std::make_shared<fs::Folder>();
        ASSERT_TRUE(source->open(folder.string()).done());
        fs::FileInfo info;
        ASSERT_TRUE(source->fileInfo("a.jpg", info).done());
        CopyCandidate file(source, "a.jpg", i, "JPG", info);
        file.target = "c" + std::to_string(i) + ".jpg";
        file.copy = std::make_unique<fs::PendingCopy>();
        std::int64_t copied = 0;
        ASSERT_TRUE(file.copy->write(*source, "a.jpg", info.id, destination, {}, copied).done());
        naming.add(std::move(file));
        naming.poll();
        // One folder for each file added and not named yet.
        mostFolders = std::max(mostFolders, i + 1 - named);
    }
    naming.finish();
    EXPECT_EQ(named, kFiles);
    EXPECT_LE(mostFolders, kBatchFiles);
}

#ifndef _WIN32
// ---- Stopping and ending at once --------------------------------------------------------------

struct EndCase {
    const char *name;
    bool unnamedFiles;
    std::function<bool(CopyJob &)> end; // inside the long copy; true: the program ends there
    std::vector<std::string> left;      // what the destination holds after
};

class EndTest : public DurableNamingTest, public ::testing::WithParamInterface<EndCase> {};

void PrintTo(const EndCase &c, std::ostream *os) {
    *os << c.name;
}

// The job ends inside the copy of a long file; the copies made before it still wait in their
// batch. Whatever way it ends, the destination holds exactly the copies the job reported,
// complete, and no temporary.
TEST_P(EndTest, OnlyReportedCompleteCopiesAreLeft) {
    const EndCase &c = GetParam();
    window.keep = true;
    writeSources({{"a.jpg", 20000}, {"b.jpg", 30000}, {"c.jpg", 20u << 20}, {"d.jpg", 20000}});
    const JobOptions options{.batches = {kNoByteLimit, 1h, 0}};
    const fsys::path reports = temp / "reports";
    const pid_t pid = ::fork();
    if (pid == 0) {
        FaultBackend system({});
        system.unnamedFiles = c.unnamedFiles;
        const auto saveReports = [&] {
            std::ofstream out(reports);
            for (const std::string &line : window.copied)
                out << fsys::path(line.substr(line.rfind('/') + 1)).string() << '\n';
        };
        window.onYield = [&] {
            if (window.yields == 3 && c.end(job)) { // after a.jpg, after b.jpg, inside c.jpg
                saveReports();
                ::_exit(0);
            }
        };
        const JobReport report = job.run(options);
        saveReports();
        ::_exit(report.end == JobEnd::Stopped ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> reported;
    std::ifstream in(reports);
    for (std::string line; std::getline(in, line);)
        reported.push_back(line);
    EXPECT_EQ(reported, c.left);
    EXPECT_EQ(listTree(dst()), c.left);
    for (const std::string &name : c.left)
        EXPECT_EQ(readText(dst() / name), readText(src() / name)) << name;
}

const std::vector<std::string> kMadeBefore = {"a.jpg", "b.jpg"};

bool stop(CopyJob &job) {
    job.stop();
    return false;
}

bool endAfterNaming(CopyJob &job) {
    job.nameCompletedCopies();
    job.discardTemporary();
    return true;
}

bool endAtOnce(CopyJob &job) {
    job.discardTemporary();
    return true;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndTest,
    ::testing::Values(
        EndCase{"StopNamesTheCompletedCopies", true, stop, kMadeBefore},
        EndCase{"StopWithNamedTemporaries", false, stop, kMadeBefore},
        EndCase{"EndAfterNamingTheCompletedCopies", true, endAfterNaming, kMadeBefore},
        EndCase{"EndAfterNamingWithNamedTemporaries", false, endAfterNaming, kMadeBefore},
        EndCase{"EndAtOnce", true, endAtOnce, {}},
        EndCase{"EndAtOnceWithNamedTemporaries", false, endAtOnce, {}}),
    [](const auto &row) { return std::string(row.param.name); });

// ---- Temporaries left behind ------------------------------------------------------------------

// A process that has ended, and one that runs until it is killed.
struct Processes {
    pid_t ended = 0;
    pid_t running = 0;
    Processes() {
        ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        ::waitpid(ended, nullptr, 0);
        running = ::fork();
        if (running == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~Processes() {
        ::kill(running, SIGKILL);
        ::waitpid(running, nullptr, 0);
    }
};

TEST_F(DurableNamingTest, TemporariesOfEndedProcessesAreRemovedAtTheStartOfTheCopyPass) {
    const Processes processes;
    const auto temporary = [](pid_t pid, int n) {
        return ".quolbex-" + std::to_string(pid) + "-" + std::to_string(n) + ".tmp";
    };
    const std::string stale = temporary(processes.ended, 7);
    const std::vector<std::string> kept = {
        temporary(processes.running, 3),                        // its process still runs
        temporary(::getpid(), 900000),                          // this very process's
        ".quolbex-" + std::to_string(processes.ended) + ".tmp", // not a temporary's name
        ".quolbex-x-1.tmp",
        temporary(processes.ended, 8) + ".part",
        "photo.jpg",
    };
    const auto fillDestination = [&] {
        writeText(dst() / stale, "left by a power cut");
        for (const std::string &name : kept)
            writeText(dst() / name, name);
        fsys::create_directory(dst() / temporary(processes.ended, 9)); // a folder
        fsys::create_symlink(src() / "a.jpg", dst() / temporary(processes.ended, 10));
    };
    writeFile(src() / "a.jpg", 20000);
    fillDestination();
    auto before = listTree(dst());
    job.run(JobOptions{.dryRun = true});
    EXPECT_EQ(listTree(dst()), before) << "a dry run removes nothing";

    job.run();
    before.erase(std::find(before.begin(), before.end(), stale));
    before.insert(std::lower_bound(before.begin(), before.end(), sequenceName(1)), sequenceName(1));
    EXPECT_EQ(listTree(dst()), before);
    for (const std::string &name : kept)
        EXPECT_EQ(readText(dst() / name), name);
}

// A job in another process-id namespace (a container, a sandbox) copies into the same folder.
// Its temporary carries its process id there, which names an ended process here. The
// clean-up at the start of a copy pass removed it under the running job; it is to stay while
// that job holds it, and to go once that job has ended.
TEST_F(DurableNamingTest, ALiveJobsTemporaryInAnotherPidNamespaceIsKept) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second process-id namespace, with a chosen process id in it, needs root";
    writeFile(src() / "a.jpg", 20000);
    // A process id that has ended here: the job in the namespace is given the same number.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);

    constexpr int kNoNamespace = 3; // the system gave no namespace or not the number asked for
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        if (::unshare(CLONE_NEWPID) != 0)
            ::_exit(kNoNamespace);
        const pid_t first = ::fork(); // process 1 of the new namespace
        if (first == 0) {
            // The number the namespace's next process gets.
            {
                std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
                lastPid << ended - 1;
            }
            const pid_t holder = ::fork();
            if (holder == 0) {
                if (::getpid() != ended)
                    ::_exit(kNoNamespace);
                // Without unnamed files, as on FAT: the copy waits as a named temporary.
                FaultBackend system({});
                system.unnamedFiles = false;
                fs::Folder source;
                fs::Folder destination;
                fs::FileInfo info;
                fs::PendingCopy copy;
                std::int64_t copied = 0;
                if (!source.open(src().string()).done() ||
                    !destination.open(dst().string()).done() ||
                    !source.fileInfo("a.jpg", info).done() ||
                    !copy.write(source, "a.jpg", info.id, destination, {}, copied).done() ||
                    copy.temporaryName().empty())
                    ::_exit(4);
                char byte = 1;
                if (::write(ready[1], &byte, 1) != 1)
                    ::_exit(5);
                (void)::read(release[0], &byte, 1);
                ::_exit(0); // killed, in effect: the temporary stays behind
            }
            int status = 0;
            ::waitpid(holder, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 6);
        }
        int status = 0;
        ::waitpid(first, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 7);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    const bool holding = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    const auto endHolder = [&] {
        ::close(release[1]);
        int status = 0;
        ::waitpid(outer, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    if (!holding) {
        const int status = endHolder();
        if (status == kNoNamespace)
            GTEST_SKIP() << "the system gave no second process-id namespace with a chosen "
                            "process id (unshare or ns_last_pid refused)";
        FAIL() << "the job in the namespace did not hold its copy (status " << status << ")";
    }
    const std::string prefix = ".quolbex-" + std::to_string(ended) + "-";
    const auto temporaries = [&] {
        std::vector<std::string> found;
        for (const std::string &name : listTree(dst()))
            if (name.starts_with(prefix))
                found.push_back(name);
        return found;
    };
    const std::vector<std::string> held = temporaries();
    ASSERT_EQ(held.size(), 1u);

    job.run();
    EXPECT_EQ(temporaries(), held) << "the temporary of a running job was taken for stale";
    EXPECT_EQ(readText(dst() / sequenceName(1)), readText(src() / "a.jpg"));

    ASSERT_EQ(endHolder(), 0);
    ASSERT_EQ(temporaries(), held) << "it stays behind, as after a kill";
    job.run();
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "its job has ended: it is stale";
}

#else
TEST(DurableNamingEndTest, EndingAndStaleTemporaries) {
    GTEST_SKIP() << "these cases end a forked child process at chosen moments and name "
                    "temporaries after process ids that have ended: POSIX only";
}
#endif

} // namespace
} // namespace quolbex::test
