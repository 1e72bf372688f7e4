// What a job must never do, tried as a hostile user would: lose an original, place a torn or
// padded copy, loop through a folder mounted inside itself, fail on a deep tree, overflow its
// totals, or keep the window waiting while it compares.

#include "fault_backend.h"
#include "job_fixture.h"
#include "scripted_window.h"

#include "engine/copy_job.h"
#include "engine/fs/file_system.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;

constexpr std::int64_t kMiB = 1 << 20;

class ReliabilityTest : public ::testing::Test, public JobFixture {};

// A folder mounted for the length of a test.
class Mount {
public:
    Mount(const fsys::path &target, const char *source, const char *type, unsigned long flags,
          const char *data = nullptr)
        : target_(target) {
#ifdef _WIN32
        (void)source;
        (void)type;
        (void)flags;
        (void)data;
        reason_ = "file systems are mounted with POSIX calls";
#else
        mounted_ = ::geteuid() == 0 && ::mount(source, target.c_str(), type, flags, data) == 0;
        if (!mounted_)
            reason_ = ::geteuid() != 0 ? "mounting needs root" : std::strerror(errno);
#endif
    }
    ~Mount() {
#ifndef _WIN32
        if (mounted_)
            ::umount2(target_.c_str(), MNT_DETACH);
#endif
    }
    bool mounted() const {
        return mounted_;
    }
    const std::string &reason() const {
        return reason_;
    }

private:
    fsys::path target_;
    bool mounted_ = false;
    std::string reason_;
};

// Every file below `root`, by its path relative to it, with its bytes and identity.
struct Entry {
    FileText bytes;
    FileIdentity identity;
    friend bool operator==(const Entry &, const Entry &) = default;
};
void PrintTo(const Entry &entry, std::ostream *out) {
    PrintTo(entry.bytes, out);
}
std::map<std::string, Entry> filesBelow(const fsys::path &root) {
    std::map<std::string, Entry> files;
    for (const std::string &relative : listTree(root))
        if (!relative.ends_with("/"))
            files[relative] = {readText(root / relative), identityOf(root / relative)};
    return files;
}

TEST_F(ReliabilityTest, DestinationThatIsTheSourceNeverLosesAnOriginalInKeepNameMode) {
    writeText(src() / "a.jpg", std::string(20000, 'a'));
    writeText(src() / "sub" / "a.jpg", std::string(20000, 'b'));
    window.keep = true;
    // Spelled another way, so that only the folders' identity tells them apart.
    window.destination = (src() / "sub" / ".." / ".").string();
    const JobReport report = job.run();
    EXPECT_EQ(readText(src() / "a.jpg"), std::string(20000, 'a'));
    EXPECT_EQ(readText(src() / "sub" / "a.jpg"), std::string(20000, 'b'));
    EXPECT_EQ(report.filesCopied, 1); // a.jpg, which is in place already
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, (src() / "sub" / "a.jpg").string());
    EXPECT_EQ(report.failures[0].error.message(),
              "the existing " + (fsys::path(window.destination) / "a.jpg").string() +
                  " is a file of the source tree");
    EXPECT_EQ(listTree(src()), (std::vector<std::string>{"a.jpg", "sub/", "sub/a.jpg"}));
}

// A destination equal to the source or inside it, spelt as a user may spell it: the job only
// ever adds copies to that folder, and no file of the source tree is changed, replaced or
// removed. Gathering a tree into its own top folder, or into a subfolder, is a sensible use.
TEST_F(ReliabilityTest, DestinationEqualToOrInsideTheSourceChangesNoSourceFile) {
    struct Spelling {
        const char *name;
        const char *destination; // SRC stands for the source folder, LINK for a link to it
        bool inside;             // the destination is SRC/out rather than SRC itself
    };
    const std::vector<Spelling> spellings = {
        {"equal", "SRC", false},
        {"equal, trailing separator", "SRC/", false},
        {"equal, ./", "SRC/./", false},
        {"equal, through ..", "SRC/sub/..", false},
        {"inside", "SRC/out", true},
        {"inside, trailing separator", "SRC/out/", true},
        {"inside, ./", "SRC/./out", true},
        {"inside, through ..", "SRC/sub/../out", true},
        {"inside, doubled separator", "SRC//out", true},
#ifndef _WIN32
        {"equal, a link to it", "LINK", false},
        {"inside, through a link to the source", "LINK/out", true},
        {"inside, a link to it", "OUTLINK", true},
#endif
    };
    for (const bool keep : {false, true}) {
        for (const Spelling &spelling : spellings) {
            SCOPED_TRACE(std::string(spelling.name) + (keep ? ", keep-name" : ", rename"));
            TempDir root;
            const fsys::path source = root / "src";
            writeText(source / "a.jpg", std::string(20000, 'a'));
            writeText(source / "sub" / "a.jpg", std::string(20000, 'A')); // a.jpg's name
            writeText(source / "sub" / "b.jpg", std::string(20000, 'b'));
            writeText(source / "out" / "old.jpg", std::string(20000, 'o'));
            writeText(source / "notes.txt", std::string(20000, 'n')); // not of the list
#ifndef _WIN32
            fsys::create_directory_symlink(source, root / "link");
            fsys::create_directory_symlink(source / "out", root / "outlink");
#endif
            std::string destination = spelling.destination;
            const auto replace = [&destination](const std::string &from, const std::string &to) {
                if (destination.starts_with(from))
                    destination.replace(0, from.size(), to);
            };
            replace("SRC", source.string());
            replace("LINK", (root / "link").string());
            replace("OUTLINK", (root / "outlink").string());
            const fsys::path into = spelling.inside ? source / "out" : source;
            const std::map<std::string, Entry> before = filesBelow(source);

            ScriptedWindow w;
            w.source = source.string();
            w.destination = destination;
            w.keep = keep;
            CopyJob j(w);
            const JobReport report = j.run();
            ASSERT_EQ(report.end, JobEnd::Finished);

            // No file of the source tree changed, replaced (its identity) or removed.
            std::map<std::string, Entry> after = filesBelow(source);
            for (const auto &[relative, entry] : before) {
                EXPECT_EQ(after[relative], entry) << relative;
                after.erase(relative);
            }
            // What is left is new, and only in the destination folder: the copies.
            std::multiset<std::string> added;
            for (const auto &[relative, entry] : after) {
                EXPECT_EQ((source / relative).parent_path(), into) << relative;
                added.insert(entry.bytes);
            }
            // The destination inside the source is not walked: out/old.jpg is copied only
            // where out is a folder of the tree like any other. In keep-name mode a copy never
            // takes the name of a file of the source, and equal names from two folders leave
            // the one walked last.
            std::multiset<std::string> expected;
            std::int64_t copied = 3;
            std::int64_t failures = 0;
            const auto bytes = [](char c) { return std::string(20000, c); };
            if (!keep && spelling.inside) {
                expected = {bytes('a'), bytes('A'), bytes('b')};
            } else if (!keep) {
                expected = {bytes('a'), bytes('o'), bytes('A'), bytes('b')};
                copied = 4;
            } else if (spelling.inside) {
                expected = {bytes('A'), bytes('b')}; // a.jpg, then sub/a.jpg over it
            } else {
                expected = {bytes('o'), bytes('b')}; // a.jpg is itself, in place
                failures = 1;                        // sub/a.jpg: a.jpg is a source file
            }
            EXPECT_EQ(added, expected);
            EXPECT_EQ(report.failureCount, failures);
            EXPECT_EQ(report.filesCopied, copied);
        }
    }
}

// A user who owns the destination of a root job renames it away after some copies are named
// and puts a link to a folder of root's in its place. The back end that knew folders by their
// path followed the link: 1323 of root's 1500 files there were overwritten with the job's
// copies. Now nothing in that folder is made or changed, the copies named before are whole in
// the folder where it was moved, nothing more is named, and the job says once that the
// destination was replaced.
TEST_F(ReliabilityTest, DestinationSwappedForALinkMidJobWritesNothingThroughTheLink) {
    {
        std::error_code ec;
        fsys::create_directory_symlink(src(), temp / "probe-link", ec);
        if (ec)
            GTEST_SKIP() << "cannot make a link to a folder here: " << ec.message();
    }
    struct Case {
        const char *name;
        bool keepNames;
        FaultOp swapBefore; // the call before which the swap is made: a naming or a creation
        int nth;            // which one of them
    };
    constexpr int kFiles = 12;
    const Case cases[] = {{"keep-name, before the first name", true, FaultOp::Name, 1},
                          {"keep-name, after a few names", true, FaultOp::Name, 4},
                          {"rename mode, after a few names", false, FaultOp::Name, 4},
                          // No batch is asked after it: the job's end tells.
                          {"rename mode, before the last name", false, FaultOp::Name, kFiles},
                          // The back end itself, before the job has seen anything.
                          {"keep-name, before a temporary", true, FaultOp::Create, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fsys::path root = temp / c.name;
        const fsys::path source = root / "src";
        const fsys::path destination = root / "dst";
        const fsys::path moved = root / "dst-moved";
        const fsys::path other = root / "root-only"; // stands for a folder only root may write
        fsys::create_directories(destination);
        std::map<std::string, FileText> sources;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "p" + std::to_string(10 + i) + ".jpg";
            writeFile(source / name, 20000 + static_cast<std::size_t>(i), static_cast<unsigned>(i));
            sources[name] = readText(source / name);
            // Root's own files, under the names both naming modes give.
            writeText(other / name, "root's " + name);
            writeText(other / ("Nume0000" + std::to_string(10 + i) + ".JPG"), "root's number");
        }
        writeText(other / "Nume000001.JPG", "root's first number");
        const std::vector<std::string> otherNames = listTree(other);
        // An entry made there and removed again still leaves its time on the folder.
        const auto otherTime = fsys::file_time_type::clock::now() - std::chrono::hours(24);
        fsys::last_write_time(other, otherTime);
        std::map<std::string, std::pair<FileText, FileIdentity>> otherBefore;
        for (const std::string &name : otherNames)
            otherBefore[name] = {readText(other / name), identityOf(other / name)};

        window.source = source.string();
        window.destination = destination.string();
        window.keep = c.keepNames;
        window.start = "1";
        window.failedPaths.clear();
        bool swapped = false;
        Fault swap{c.swapBefore, {}, c.nth, ""};
        swap.action = [&] {
            fsys::rename(destination, moved);
            fsys::create_directory_symlink(other, destination);
            swapped = true;
        };
        JobReport report;
        {
            FaultBackend faults({swap});
            // Each copy is a batch of its own, so that the job looks before every name.
            JobOptions options;
            options.batches.files = 1;
            options.copyAheadWorkers = 2;
            report = job.run(options);
        }
        ASSERT_TRUE(swapped) << "the job made fewer calls than the swap waited for";

        EXPECT_EQ(listTree(other), otherNames) << "an entry was made in the folder of the link";
        EXPECT_TRUE(fsys::last_write_time(other) == otherTime)
            << "an entry was made or removed in the folder of the link";
        for (const auto &[name, before] : otherBefore) {
            EXPECT_EQ(readText(other / name), before.first) << name << " was written";
            EXPECT_TRUE(identityOf(other / name) == before.second) << name << " was replaced";
        }

        EXPECT_EQ(report.end, JobEnd::Finished);
        std::string failures;
        for (const JobFailure &failure : report.failures)
            failures += "\n" + failure.path + ": " + failure.error.message();
        ASSERT_EQ(report.failures.size(), 1u) << "one failure, the destination's:" << failures;
        EXPECT_EQ(report.failures[0].path, destination.string());
        EXPECT_EQ(report.failures[0].error.message(),
                  "was moved or replaced while the job ran (another folder or a link in its "
                  "place): nothing was copied into what is there now");

        // What was named before the swap (and, where the folder is held open, the name the
        // swap came before) is whole in the moved folder; nothing more was copied.
        std::int64_t whole = 0;
        for (const std::string &name : listTree(moved)) {
            if (fs::isHiddenName(name))
                continue; // a temporary that could not be removed through the path
            ++whole;
            if (c.keepNames) {
                ASSERT_TRUE(sources.count(name)) << name;
                EXPECT_EQ(readText(moved / name), sources.at(name)) << name;
            } else {
                const int number = std::stoi(name.substr(4, 6));
                ASSERT_GE(number, 1) << name;
                ASSERT_LE(number, kFiles) << name;
                EXPECT_EQ(readText(moved / name),
                          sources.at("p" + std::to_string(9 + number) + ".jpg"))
                    << name;
            }
        }
        EXPECT_EQ(report.filesCopied, whole);
        EXPECT_LE(whole, c.nth) << "copies were named after the swap";
        fsys::remove(destination);
    }
}

// The same user, in the folder they own, puts a link to a file of root's in the place of the
// job's named temporary while the copy is written. The back end that knew files by their path
// set the copy's times and permission bits on root's file, through the link.
TEST_F(ReliabilityTest, TemporarySwappedForALinkHasNoFileChangedThroughTheLink) {
#ifdef _WIN32
    GTEST_SKIP() << "links to files need a privilege on Windows";
#else
    const fsys::path other = temp / "root-only";
    const fsys::path victim = other / "secret";
    writeText(victim, "root's");
    fsys::permissions(victim, fsys::perms(0600));
    const auto old = fsys::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fsys::last_write_time(victim, old);
    writeFile(src() / "a.jpg", 30000, 1);
    fsys::permissions(src() / "a.jpg", fsys::perms(0666));
    bool swapped = false;
    Fault swap{FaultOp::SetMetadata, {}, 1, ""};
    swap.actionOnPath = [&](const std::string &path) {
        const fsys::path temporary(path);
        if (!temporary.filename().string().starts_with(".quolbex-"))
            return;
        fsys::remove(temporary);
        fsys::create_symlink(victim, temporary);
        swapped = true;
    };
    {
        FaultBackend faults({swap});
        faults.unnamedFiles = false; // named temporaries, whatever the system has
        (void)job.run(JobOptions{.copyAheadWorkers = 0});
    }
    ASSERT_TRUE(swapped) << "no named temporary was given times and permissions";
    EXPECT_EQ(readText(victim), "root's");
    EXPECT_EQ(fsys::status(victim).permissions(), fsys::perms(0600));
    EXPECT_TRUE(fsys::last_write_time(victim) == old) << "root's file was given the copy's time";
    EXPECT_EQ(listTree(other), std::vector<std::string>{"secret"});
#endif
}

TEST_F(ReliabilityTest, SourceShorterThanItsSizeIsCopiedAsReadNeverPadded) {
#ifdef _WIN32
    GTEST_SKIP() << "the short source is a Linux kernel file reached through a link, which "
                    "std::filesystem for mingw-w64 cannot make";
#endif
    // A kernel file says 4096 bytes and holds a few: it looks sparse, and reads end early.
    fsys::path kernelFile;
    for (const char *candidate :
         {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling"}) {
        std::error_code ec;
        if (fsys::file_size(candidate, ec) == 4096 && !ec) {
            kernelFile = candidate;
            break;
        }
    }
    if (kernelFile.empty())
        GTEST_SKIP() << "no kernel file that says 4096 bytes and holds fewer";
    const std::string content = readText(kernelFile);
    ASSERT_LT(content.size(), 4096u);
    fsys::create_symlink(kernelFile, src() / "short.jpg");
    window.minimumSize = "0";
    const JobReport report = job.run();
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(readText(dst() / "Nume000001.JPG"), content);
}

// The source is rewritten while it is read: the copy is made again from the new content, or,
// when the source never holds still, reported.
TEST_F(ReliabilityTest, SourceChangingWhileCopiedIsCopiedAgainOrReported) {
    struct Case {
        const char *name;
        int nth; // which read of the source rewrites it (0: every read from 1 MiB on)
        bool copied;
    };
    for (const Case c : {Case{"once", 2, true}, Case{"on every read", 0, false}}) {
        SCOPED_TRACE(c.name);
        fsys::remove_all(dst());
        fsys::create_directories(dst());
        const fsys::path source = src() / "big.jpg";
        writeFile(source, 3 << 20, 1);
        int rewrites = 0;
        Fault rewrite{FaultOp::Read, {}, c.nth, "big.jpg", c.nth == 0 ? kMiB : -1};
        rewrite.action = [&] {
            // Truncated and written anew, as an editor saving over it would; each time to
            // another size, as a time stamp may not tell two quick rewrites apart.
            ++rewrites;
            std::ofstream(source, std::ios::binary | std::ios::trunc)
                << std::string(static_cast<std::size_t>(kMiB + rewrites % 2 * std::int64_t{4096}),
                               static_cast<char>('0' + rewrites % 10));
        };
        FaultBackend faults({rewrite});
        const JobReport report = job.run();
        if (c.copied) {
            EXPECT_EQ(report.failureCount, 0);
            EXPECT_EQ(readText(dst() / "Nume000001.JPG"), readText(source));
        } else {
            ASSERT_EQ(report.failures.size(), 1u);
            EXPECT_EQ(report.failures[0].error.message(), "changed while it was being copied");
            EXPECT_TRUE(listTree(dst()).empty());
        }
    }
}

TEST_F(ReliabilityTest, ReadOnlyFilePutAtTheTargetDuringTheCopyIsNotReplaced) {
    window.keep = true;
    writeFile(src() / "x.jpg", 3 << 20, 1);
    Fault planted{FaultOp::Name, {}, 1, "x.jpg"};
    planted.action = [&] {
        writeText(dst() / "x.jpg", "someone else's");
        fsys::permissions(dst() / "x.jpg", fsys::perms(0444));
    };
    FaultBackend faults({planted});
    const JobReport report = job.run();
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].error.message(),
              "the existing " + (dst() / "x.jpg").string() + " is read-only");
    EXPECT_EQ(readText(dst() / "x.jpg"), "someone else's");
    EXPECT_EQ(listTree(dst()), std::vector<std::string>{"x.jpg"});
}

TEST_F(ReliabilityTest, NameTooLongFailsBeforeAnythingIsWrittenAndTheDryRunSaysSo) {
    writeFile(src() / "a.jpg", 2 << 20);   // never copied ahead: only the job could write it
    window.prefix = std::string(250, 'p'); // with 6 digits and ".JPG": 260 bytes
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "run");
        window.failedPaths.clear();
        int writes = 0;
        {
            FaultBackend faults({});
            const JobReport report = job.run(JobOptions{dryRun});
            writes = faults.calls(FaultOp::Write) + faults.calls(FaultOp::SystemCopy);
            ASSERT_EQ(report.failures.size(), 1u);
            EXPECT_EQ(report.failures[0].error.message(),
                      "cannot name the copy: File name too long");
        }
        EXPECT_EQ(writes, 0);
        EXPECT_TRUE(listTree(dst()).empty());
    }
}

TEST_F(ReliabilityTest, FolderMountedInsideItselfIsWalkedOnceAndReported) {
#ifdef QUOLBEX_PORTABLE_FS
    GTEST_SKIP() << "the portable back end knows folders by their path: a folder mounted inside "
                    "itself has another path there";
#endif
    writeFile(src() / "a.jpg", 20000, 1);
    writeFile(src() / "sub" / "b.jpg", 20000, 2);
    fsys::create_directories(src() / "sub" / "loop");
#ifdef _WIN32
    constexpr unsigned long bind = 0;
#else
    constexpr unsigned long bind = MS_BIND;
#endif
    const Mount loop(src() / "sub" / "loop", src().string().c_str(), nullptr, bind);
    if (!loop.mounted())
        GTEST_SKIP() << "cannot bind-mount a folder inside itself: " << loop.reason();
    const JobReport report = job.run();
    EXPECT_EQ(report.filesCopied, 2);
    EXPECT_EQ(report.measuredBytes, 2 * 20000) << "the measuring pass walked the loop";
    EXPECT_EQ(listTree(dst()), (std::vector<std::string>{"Nume000001.JPG", "Nume000002.JPG"}));
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, (src() / "sub" / "loop").string());
    EXPECT_EQ(report.failures[0].error.message(), "leads back into a folder above it");
}

TEST_F(ReliabilityTest, TreeDeeperThanTheOpenFileLimitIsWalkedWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "the limit on open files is set with setrlimit in a forked child; Windows "
                    "sets no such limit";
#else
    // 1,500 levels, with a sibling at the bottom and files on the way back up, under a limit of
    // 256 open files: each folder is left and met again.
    fsys::path deep = src();
    for (int level = 0; level < 1500; ++level) {
        deep /= "d";
        if (level % 500 == 499)
            writeFile(deep.parent_path() / ("f" + std::to_string(level) + ".jpg"), 20000,
                      static_cast<unsigned>(level));
    }
    writeFile(deep / "bottom.jpg", 20000, 7);
    writeFile(deep.parent_path() / "e" / "sibling.jpg", 20000, 8);
    writeFile(src() / "z" / "last.jpg", 20000, 9);
    // In a child process, so that the limit stays there. Exit code: 10 + files copied when
    // nothing failed.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const struct rlimit limit { 256, 256 };
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(1);
        ScriptedWindow w;
        w.source = window.source;
        w.destination = window.destination;
        CopyJob j(w);
        const JobReport report = j.run();
        ::_exit(report.failureCount == 0 ? 10 + static_cast<int>(report.filesCopied) : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10 + 6);
    EXPECT_EQ(readText(dst() / "Nume000006.JPG"), readText(src() / "z" / "last.jpg"));
#endif
}

TEST_F(ReliabilityTest, TotalsPastTheLargestByteCountAreHeldThere) {
#ifdef QUOLBEX_PORTABLE_FS
    GTEST_SKIP() << "the portable back end writes holes out as data: 2^63 bytes of disk";
#endif
    const Mount disk(temp.path(), "tmpfs", "tmpfs", 0, "size=16m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs for files of 2^62 bytes: " << disk.reason();
    fsys::create_directories(src());
    fsys::create_directories(dst());
    constexpr std::uintmax_t kHuge = std::uintmax_t{1} << 62;
    for (const char *name : {"a.jpg", "b.jpg"}) {
        std::ofstream(src() / name).put('x');
        fsys::resize_file(src() / name, kHuge);
    }
    const JobReport report = job.run();
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(report.measuredBytes, kLargest);
    EXPECT_EQ(report.bytesCopied, kLargest);
    EXPECT_EQ(window.eventsOf("range"), std::vector<std::string>{std::to_string(kLargest)});
    EXPECT_EQ(window.lastValue(), kLargest);
    EXPECT_EQ(fsys::file_size(dst() / "Nume000002.JPG"), kHuge);
}

TEST_F(ReliabilityTest, StopWhileComparingALargeIdenticalFileActsAtOnce) {
    writeFile(src() / "a.jpg", 64 << 20, 1);
    fsys::copy_file(src() / "a.jpg", dst() / "Nume000001.JPG");
    window.onYield = [&] { job.stop(); };
    const JobReport report = job.run();
    EXPECT_EQ(report.end, JobEnd::Stopped);
    EXPECT_EQ(window.yields, 1); // inside the comparison, after its first few MiB
    EXPECT_TRUE(window.copied.empty());
}

// A copy made ahead is used only while its source is as it was copied. A source rewritten with
// bytes of the same size keeps its identity and its size: only the time of its last change tells
// it, and without that look the job named the copy made ahead, with the old bytes.
TEST_F(ReliabilityTest, SourceRewrittenWithTheSameSizeAfterItsCopyAheadIsCopiedAgain) {
    {
        fs::Folder destination;
        if (!destination.open(dst().string()).done() || !destination.canHoldUnnamedCopies())
            GTEST_SKIP() << "no unnamed temporaries here, so no copies are made ahead";
    }
    window.keep = true;
    writeText(src() / "b.jpg", std::string(30000, 'o'));
    // Time stamps may be as coarse as the system's clock tick: the rewrite comes well after.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Copied by the job itself, with a yield every few MiB, while b.jpg is copied ahead.
    writeFile(src() / "a.jpg", 9 * kMiB, 1);
    FaultBackend system({});
    bool rewritten = false;
    window.onYield = [&] {
        if (rewritten)
            return;
        // The copy made ahead is complete once its times and permissions are set: the job sets
        // a.jpg's only at its end.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (system.calls(FaultOp::SetMetadata) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(system.calls(FaultOp::SetMetadata), 0) << "b.jpg was not copied ahead";
        writeText(src() / "b.jpg", std::string(30000, 'n'));
        rewritten = true;
    };
    const JobReport report = job.run(JobOptions{.copyAheadWorkers = 2});
    EXPECT_TRUE(rewritten);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_TRUE(readText(dst() / "b.jpg") == std::string(30000, 'n'))
        << "b.jpg holds the bytes it had when it was copied ahead";
}

// A copy made ahead holds what its reads gave, and the worker that made it does not look at its
// source again: a source rewritten while a worker copies it (here once its bytes are moved, before
// the copy is complete) is told by the job's look at the file's turn, and copied again. Without
// that look, the job named the worker's copy, with the old bytes.
TEST_F(ReliabilityTest, SourceRewrittenWhileItIsCopiedAheadIsCopiedAgain) {
    {
        fs::Folder destination;
        if (!destination.open(dst().string()).done() || !destination.canHoldUnnamedCopies())
            GTEST_SKIP() << "no unnamed temporaries here, so no copies are made ahead";
    }
    window.keep = true;
    writeText(src() / "b.jpg", std::string(30000, 'o'));
    // Time stamps may be as coarse as the system's clock tick: the rewrite comes well after.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Copied by the job itself, while b.jpg is copied ahead.
    writeFile(src() / "a.jpg", 9 * kMiB, 1);
    const std::thread::id jobThread = std::this_thread::get_id();
    bool rewrittenOnAWorker = false;
    // The second read of b.jpg: the look past its end, after its bytes were moved.
    Fault meanwhile{FaultOp::Read, {}, 2, "b.jpg"};
    meanwhile.action = [&] {
        if (std::this_thread::get_id() == jobThread)
            return;
        writeText(src() / "b.jpg", std::string(30000, 'n'));
        rewrittenOnAWorker = true;
    };
    JobReport report;
    {
        FaultBackend system({meanwhile});
        report = job.run(JobOptions{.copyAheadWorkers = 2});
    }
    ASSERT_TRUE(rewrittenOnAWorker) << "b.jpg was not copied ahead";
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(report.filesCopied, 2);
    EXPECT_TRUE(readText(dst() / "b.jpg") == std::string(30000, 'n'))
        << "b.jpg holds the bytes it had when it was copied ahead";
}

} // namespace
} // namespace quolbex::test
