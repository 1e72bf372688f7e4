/*
 * Runs copy jobs against real folders on disk and checks what lands in the destination, which
 * numbers the copies take and what the job tells its window. The scripted window stands in for the
 * user: a test fills its fields, calls run(), then compares the returned JobReport, the recorded
 * events and the folder listing. Its onYield and onKeepAlive hooks let a test edit fields, change
 * files, request a nested run or stop the job while it is under way. Job and window last for a
 * whole test, so a second run() meets the state the first one left, and recorded events pile up
 * until cleared.
 */
#include "job_fixture.h"
#include "scripted_window.h"

#include "engine/copy_job.h"
#include "engine/job/field_values.h"
#include "tests/support/wine.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;

// Three bytes packed lowest first, 58, 110 and 165, which makes 10841658; the "color" event
// carries that number as decimal text.
constexpr std::uint32_t kBarColor = 58u + 256u * 110u + 65536u * 165u;

// Lines of a text, without their newlines.
[[maybe_unused]] std::vector<std::string> linesOf(const std::string &text) {
    // getline drops each newline and yields no extra entry after a final one, so "a\nb\n" and
    // "a\nb" both give two lines and an empty text gives none. Tests that count lines rely on
    // this.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// googletest builds a new object for each TEST_F, so folders, window and job do not carry over
// from one test to the next. Within a test they do, which the tests with two runs make use of.
class CopyJobTest : public ::testing::Test, public JobFixture {
protected:
    JobReport run(const JobOptions &options = {}) { return job.run(options); }
    // Comparing this list with a complete vector also proves that nothing else was left behind,
    // such as a partial file or a temporary.
    std::vector<std::string> destinationNames() const { return listTree(dst()); }
};

// ---- Refusals ---------------------------------------------------------------------------------

struct RefusalCase {
    const char *name;
    // Called after the window has been given two good folders, so a case states only what it
    // spoils. The second argument is the temporary root, for cases that need a path of their own.
    std::function<void(ScriptedWindow &, const fsys::path &root)> setUp;
    Refusal refusal;
    const char *message;
};

// Each case expects one particular refusal, and two of them spoil two fields at once to pin the
// order of the checks: an empty destination is reported before a missing source, and a bad start
// number before bad digits.
TEST_F(CopyJobTest, BadInputIsRefusedBeforeAnythingIsWalked) {
    const RefusalCase cases[] = {
        {"both folders empty",
         [](ScriptedWindow &w, const fsys::path &) { w.source = w.destination = ""; },
         Refusal::NoSource, "Put the Source Folder!"},
        {"destination empty", [](ScriptedWindow &w, const fsys::path &) { w.destination = ""; },
         Refusal::NoDestination, "Put the Destination Folder!"},
        {"empty test before existence",
         [](ScriptedWindow &w, const fsys::path &) {
             // Both fields are wrong here. If existence were tested first, the refusal would be
             // SourceMissing instead of NoDestination.
             w.source = "/no/such/folder";
             w.destination = "";
         },
         Refusal::NoDestination, "Put the Destination Folder!"},
        {"source is a single space", [](ScriptedWindow &w, const fsys::path &) { w.source = " "; },
         Refusal::SourceMissing, "The Source Folder does not exist!"},
        {"source is a file",
         [](ScriptedWindow &w, const fsys::path &root) {
             writeText(root / "file", "x");
             w.source = (root / "file").string();
         },
         Refusal::SourceMissing, "The Source Folder does not exist!"},
        {"destination missing",
         [](ScriptedWindow &w, const fsys::path &root) {
             w.destination = (root / "nope").string();
         },
         Refusal::DestinationMissing, "The Destination Folder does not exist!"},
        {"start not a number", [](ScriptedWindow &w, const fsys::path &) { w.start = "1a"; },
         Refusal::BadStart, "Put a valid Start number!"},
        {"start checked before digits",
         [](ScriptedWindow &w, const fsys::path &) {
             w.start = "";
             w.digits = "x";
         },
         Refusal::BadStart, "Put a valid Start number!"},
        {"digits not a number", [](ScriptedWindow &w, const fsys::path &) { w.digits = "-"; },
         Refusal::BadDigits, "Put a valid number of digits!"},
        {"size not a number", [](ScriptedWindow &w, const fsys::path &) { w.minimumSize = "2e4"; },
         Refusal::BadSize, "Put a valid file size!"},
        {"prefix with a separator", [](ScriptedWindow &w, const fsys::path &) { w.prefix = "a/b"; },
         Refusal::BadPrefix, "The Name cannot contain a folder separator!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new window and job for each case keep events, read counts and counters from leaking
        // into the next one.
        ScriptedWindow w;
        w.source = src().string();
        w.destination = dst().string();
        // A file the job would accept, so that an empty destination at the end shows the refusal
        // at work and not a lack of input.
        writeFile(src() / "a.jpg", 20000);
        c.setUp(w, temp.path());
        CopyJob j(w);
        // An arbitrary mark that a measuring pass would overwrite; finding it again below shows
        // that the job stopped before measuring.
        j.totalBytes = 77;
        const JobReport report = j.run();
        EXPECT_EQ(report.end, JobEnd::Refused);
        EXPECT_EQ(report.refusal, c.refusal);
        // The offending character is filled in for a bad prefix alone; the other refusals leave it
        // at zero.
        EXPECT_EQ(report.refusedCharacter, c.refusal == Refusal::BadPrefix ? '/' : '\0');
        // The message has to be the sole event, so a refused job sets no status, range or colour
        // first.
        EXPECT_EQ(w.events, std::vector<std::string>{std::string("message ") + c.message});
        EXPECT_EQ(j.totalBytes, 77); // untouched
        // Counted by key, because indexing the map with [] would insert an entry. A job that gets
        // going reads this field once, as FieldsAreReadAtTheirMoments shows.
        EXPECT_EQ(w.reads.count("Text7"), 0u);
        EXPECT_TRUE(destinationNames().empty());
    }
}

// The start number is stored before the empty destination ends the job, so fileNo becomes 41
// although nothing runs. Moving that assignment behind the folder checks would break this.
TEST_F(CopyJobTest, EmptyFolderRefusalStillTakesTheStartNumber) {
    window.destination = "";
    window.start = "41";
    run();
    EXPECT_EQ(job.fileNo, 41);
}

// What a prefix may hold is what this system's names may hold: the refusal names the first
// character that cannot stand in one, and only such a character.
TEST(PrefixRuleTest, TheFirstCharacterNoNameMayHoldIsTheOneRefused) {
    // An empty optional means the prefix is accepted. The scan goes from the left: "a*b/c" is
    // refused for '*' on Windows, but for '/' elsewhere, where '*' is allowed in a name.
    const std::pair<const char *, std::optional<char>> cases[] = {
        {"Nume", std::nullopt},
        {"", std::nullopt},
        {"a/b", '/'},
#ifdef _WIN32
        {"x:", ':'},
        {"a*b/c", '*'},
        {"a\\b", '\\'},
        {"a\tb", '\t'},
#else
        // Names here may hold all of these; only "/" parts a path.
        {"x:", std::nullopt},
        {"a*b?c<>|\"\\", std::nullopt},
        {"a\tb", std::nullopt},
        {"a*b/c", '/'},
#endif
    };
    for (const auto &[prefix, refused] : cases)
        EXPECT_EQ(refusedPrefixCharacter(prefix), refused) << prefix;
}

// With names kept, the prefix takes no part in the new name, so the value that is refused as
// BadPrefix in rename mode must not stop the job here.
TEST_F(CopyJobTest, PrefixWithSeparatorIsAcceptedInKeepNameMode) {
    window.prefix = "a/b";
    window.keep = true;
    writeFile(src() / "a.jpg", 20000);
    EXPECT_EQ(run().end, JobEnd::Finished);
    EXPECT_EQ(destinationNames(), std::vector<std::string>{"a.jpg"});
}

// ---- A whole job ------------------------------------------------------------------------------

TEST_F(CopyJobTest, DefaultJobRenamesInWalkOrderAndReportsEachStage) {
    // The third argument sets apart the contents of the files, so that the comparisons below can
    // tell which source a copy came from.
    writeFile(src() / "a.jpg", 20000, 1);
    writeFile(src() / "b.avi", 30000, 2);
    writeFile(src() / "small.jpg", 19999, 3);   // one byte under the minimum
    // The extension is what follows the first dot, not the last, so this one is not on the
    // accepted list although the name ends in ".jpg".
    writeFile(src() / "photo.2004.jpg", 25000); // extension "2004.jpg"
    writeFile(src() / "notes.txt", 50000);
    writeFile(src() / "jpg", 21000, 4); // no dot: the whole name is the extension
    writeFile(src() / "sub" / "c.Mpeg", 22000, 5);
    writeFile(src() / ".avi", 40000); // hidden
    writeFile(src() / ".hidden" / "d.jpg", 40000);

    const JobReport report = run();

    EXPECT_EQ(report.end, JobEnd::Finished);
    // The four accepted files in walk order, 93000 bytes in all. The progress values below are
    // their running sums: 20000, 50000, 71000, 93000.
    const std::int64_t total = 20000 + 30000 + 21000 + 22000;
    EXPECT_EQ(report.measuredBytes, total);
    EXPECT_EQ(report.bytesCopied, total);
    EXPECT_EQ(report.filesCopied, 4);
    // The complete sequence is compared, so order counts too: the range is known before the bar is
    // attached, and the value is set to 0 before the status turns to processing. One value follows
    // per file here, as the files are small.
    const std::vector<std::string> expectedEvents = {"status Preparing ...",
                                                     "range " + std::to_string(total),
                                                     "attach 2 40",
                                                     "color " + std::to_string(kBarColor),
                                                     "value 0",
                                                     "status Processing ...",
                                                     "value 20000",
                                                     "value 50000",
                                                     "value 71000",
                                                     "value " + std::to_string(total),
                                                     "status Finish!"};
    EXPECT_EQ(window.events, expectedEvents);
    // In rename mode the extension is put in capitals and the number is padded to six digits. The
    // file called "jpg" has no dot and still gets ".JPG" as its extension.
    EXPECT_EQ(destinationNames(), (std::vector<std::string>{"Nume000001.JPG", "Nume000002.AVI",
                                                            "Nume000003.JPG", "Nume000004.MPEG"}));
    EXPECT_EQ(readText(dst() / "Nume000002.AVI"), readText(src() / "b.avi"));
    EXPECT_EQ(readText(dst() / "Nume000004.MPEG"), readText(src() / "sub" / "c.Mpeg"));
    // fileNo holds the next number to give out, so four copies starting from 1 leave it at 5.
    EXPECT_EQ(job.fileNo, 5);
    EXPECT_EQ(job.totalBytes, total);
    EXPECT_GE(window.yields, 4); // after each copy, and while the flush runs
    EXPECT_EQ(readText(src() / "a.jpg").size(), 20000u); // sources untouched
}

// Counts how often the job reads each field, which fixes when an edit made during a job can take
// effect. A field read per file reacts at the next file; one read per folder visit waits for the
// next folder.
TEST_F(CopyJobTest, FieldsAreReadAtTheirMoments) {
    writeFile(src() / "a.jpg", 20000);
    writeFile(src() / "b.jpg", 20000);
    // Too small and of the wrong type, yet it counts for Text6, which is read for a listed file
    // before it is known whether the file qualifies. That gives 2 * 4 + 1 = 9 reads, against 3 + 1
    // = 4 of Text4.
    writeFile(src() / "skip.txt", 1);
    writeFile(src() / "sub" / "c.jpg", 20000);
    run();
    EXPECT_EQ(window.reads["Text7"], 1);
    // Every listed file in both passes, plus the check before the job starts.
    EXPECT_EQ(window.reads["Text6"], 2 * 4 + 1);
    // Every copied file, plus the check.
    EXPECT_EQ(window.reads["Text4"], 3 + 1);
    // At each folder visit of the copy pass, plus the check.
    EXPECT_EQ(window.reads["Text3"], 2 + 1);
}

struct SizeCase {
    const char *minimum;
    std::vector<std::string> copied;
};

// The minimum is inclusive and may have a fraction or a minus sign. With "19999.5" the file of
// 19999 bytes stays out and the one of 20000 goes in; cutting the minimum down to a whole number
// would let both in.
TEST_F(CopyJobTest, MinimumSizeIsComparedAsARealNumber) {
    window.keep = true;
    writeFile(src() / "empty.jpg", 0);
    writeFile(src() / "under.jpg", 19999);
    writeFile(src() / "exact.jpg", 20000);
    const SizeCase cases[] = {
        {"20000", {"exact.jpg"}},
        {"19999.5", {"exact.jpg"}},
        {"19999", {"exact.jpg", "under.jpg"}},
        {"0", {"empty.jpg", "exact.jpg", "under.jpg"}},
        {"-5", {"empty.jpg", "exact.jpg", "under.jpg"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.minimum);
        // Kept names would otherwise remain from the case before, and the listing could not show
        // what this minimum selected.
        fsys::remove_all(dst());
        fsys::create_directory(dst());
        window.minimumSize = c.minimum;
        EXPECT_EQ(run().end, JobEnd::Finished);
        EXPECT_EQ(destinationNames(), c.copied);
    }
}

// A total of zero must not be taken for nothing to do: the range is sent as 0 and the empty file
// still gets its copy and its number.
TEST_F(CopyJobTest, OnlyEmptyFilesGiveAnEmptyRangeAndAreStillCopied) {
    window.minimumSize = "0";
    writeFile(src() / "a.jpg", 0);
    run();
    EXPECT_EQ(window.eventsOf("range"), std::vector<std::string>{"0"});
    EXPECT_EQ(destinationNames(), std::vector<std::string>{"Nume000001.JPG"});
}

TEST_F(CopyJobTest, EmptyTreeLeavesCountersAndFinishes) {
    fsys::create_directories(src() / "empty" / "deeper");
    writeFile(src() / "x.txt", 30000);
    // A leftover value that the job has to replace with the window's start number. No file
    // qualifies, so fileNo then stays at 1.
    job.fileNo = 99;
    run();
    EXPECT_EQ(job.fileNo, 1);
    EXPECT_EQ(job.totalBytes, 0);
    EXPECT_EQ(window.eventsOf("status").back(), "Finish!");
}

// Digits compare as numbers and case is ignored: File2 comes before file10, a9 before a10, and b
// before B2. A folder's own files come before its subfolders, so z.jpg precedes everything below
// a9, and a9/inner is finished before a10 begins.
TEST_F(CopyJobTest, WalkGoesDepthFirstInNaturalOrderFilesBeforeFolders) {
    window.minimumSize = "0";
    window.keep = false;
    window.digits = "2";
    // Each file holds its own path as text, so reading a numbered copy tells which source received
    // that number.
    for (const char *path : {"z.jpg", "file10.jpg", "File2.jpg", "b/x.jpg", "a10/y.jpg", "a9/w.jpg",
                             "a9/inner/v.jpg", "B2/u.jpg"})
        writeText(src() / path, path);
    run();
    std::vector<std::string> order;
    // Each entry has the form "source -> destination". The part before the arrow is made relative
    // to the source folder, with forward slashes on every platform.
    for (const auto &line : window.copied)
        order.push_back(fsys::relative(line.substr(0, line.find(" -> ")), src()).generic_string());
    EXPECT_EQ(order,
              (std::vector<std::string>{"File2.jpg", "file10.jpg", "z.jpg", "a9/w.jpg",
                                        "a9/inner/v.jpg", "a10/y.jpg", "b/x.jpg", "B2/u.jpg"}));
    EXPECT_EQ(readText(dst() / "Nume01.JPG"), "File2.jpg");
    EXPECT_EQ(readText(dst() / "Nume05.JPG"), "a9/inner/v.jpg");
}

// Folder a is walked before b, so the second same.jpg replaces the first, which had replaced
// "old". Both count as copied, and fileNo goes from 1 to 3 although no number shows in a name.
TEST_F(CopyJobTest, KeepNameModeOverwritesWithTheFileVisitedLastAndStillCounts) {
    window.keep = true;
    writeText(src() / "a" / "same.jpg", std::string(20000, 'a'));
    writeText(src() / "b" / "same.jpg", std::string(20000, 'b'));
    writeText(dst() / "same.jpg", "old");
    const JobReport report = run();
    EXPECT_EQ(report.filesCopied, 2);
    EXPECT_EQ(destinationNames(), std::vector<std::string>{"same.jpg"});
    EXPECT_EQ(readText(dst() / "same.jpg"), std::string(20000, 'b'));
    EXPECT_EQ(job.fileNo, 3);
}

// Measured bytes, range and number must come from the second job alone. If the extension list were
// added to instead of replaced, a.jpg would be copied again and the range would be 40000.
TEST_F(CopyJobTest, TwoJobsInARowStartAfreshWithOnlyTheSecondList) {
    writeFile(src() / "a.jpg", 20000);
    writeFile(src() / "b.avi", 20000);
    window.extensions = "jpg;jpeg;mpg;";
    run();
    window.extensions = "avi;";
    window.start = "10";
    // Events of both runs would otherwise stand in one list, and the check on "range" would find
    // two entries.
    window.events.clear();
    const JobReport second = run();
    EXPECT_EQ(second.filesCopied, 1);
    EXPECT_EQ(second.measuredBytes, 20000);
    EXPECT_EQ(window.eventsOf("range"), std::vector<std::string>{"20000"});
    EXPECT_EQ(destinationNames(), (std::vector<std::string>{"Nume000001.JPG", "Nume000010.AVI"}));
    EXPECT_EQ(job.fileNo, 11);
}

// Digits and the keep switch apply from the next file on, the prefix from the next folder. A value
// that is not valid is passed over in favour of the last good one, where the same value at the
// start would refuse the job.
TEST_F(CopyJobTest, EditsDuringTheCopyPassApplyToLaterFiles) {
    window.minimumSize = "0";
    for (const char *path :
         {"1.jpg", "2.jpg", "sub1/3.jpg", "sub1/4.jpg", "sub2/5.jpg", "sub3/6.jpg"})
        writeText(src() / path, path);
    int yields = 0;
    // Yield n comes after the nth copy. 2.jpg still gets six digits and the old prefix; sub1
    // brings in P and two digits, giving P03 and P04; 5.jpg keeps its name but uses up number 5;
    // sub3 meets the bad prefix, stays with P and gives P06. Later yields match no case.
    window.onYield = [&] {
        switch (++yields) {
        case 1:
            window.digits = "";  // no longer a number: the last valid count stays
            window.prefix = "P"; // taken at the next folder visit
            break;
        case 2:
            window.digits = "2";
            break;
        case 3:
            window.prefix = "bad/"; // not a valid prefix: the last one stays
            break;
        case 4:
            window.keep = true;
            break;
        case 5:
            window.keep = false;
            break;
        }
    };
    run();
    EXPECT_EQ(destinationNames(),
              (std::vector<std::string>{"5.jpg", "Nume000001.JPG", "Nume000002.JPG", "P03.JPG",
                                        "P04.JPG", "P06.JPG"}));
}

// ---- Widths -----------------------------------------------------------------------------------

TEST_F(CopyJobTest, FortyThousandFilesAndNumbersBeyondSixteenBits) {
    if (runningUnderWine())
        GTEST_SKIP() << "Wine, unlike Windows, looks a new name up by reading the whole folder "
                        "(it folds case itself): 40000 copies into one folder take far longer "
                        "than a test may (over four minutes for half of them)";
    // The files are empty, so the minimum has to be 0 for them to qualify.
    window.minimumSize = "0";
    // Chosen so that the numbers pass 32767, the largest signed 16-bit value, after eight files.
    window.start = "32760";
    // A minimum width, not a limit: numbers of five digits are written out in full.
    window.digits = "1";
    window.prefix = "";
    window.extensions = "jpg;";
    for (int folder = 0; folder < 4; ++folder) {
        const fsys::path dir = src() / ("d" + std::to_string(folder));
        fsys::create_directories(dir);
        for (int i = 0; i < 10000; ++i)
            std::ofstream(dir / (std::to_string(i) + ".jpg"));
    }
    const JobReport report = run();
    EXPECT_EQ(report.filesCopied, 40000);
    EXPECT_EQ(report.failureCount, 0);
    // The last file takes 32760 + 39999 = 72759, the name looked for below, and the counter ends
    // one higher, at 72760.
    EXPECT_EQ(job.fileNo, 32760 + 40000);
    EXPECT_TRUE(fsys::exists(dst() / "72759.JPG"));
    EXPECT_TRUE(fsys::exists(dst() / "32768.JPG"));
}

TEST_F(CopyJobTest, ThreeGibibyteFileIsMeasuredAndCopiedWhole) {
#ifdef QUOLBEX_PORTABLE_FS
    GTEST_SKIP() << "the portable back end writes holes out as data: 3 GiB of disk per run";
#endif
    // 3221225472 bytes, more than a signed 32-bit number can hold (2147483647), so a size or
    // offset narrowed on the way would show.
    const std::int64_t size = 3LL << 30;
    {
        std::ofstream created(src() / "big.avi");
        created.close();
        // Lengthens the empty file without writing data; on file systems with sparse files the gap
        // takes up almost no disk space.
        fsys::resize_file(src() / "big.avi", static_cast<std::uintmax_t>(size));
        // Some data at both ends, so that the copy is checked where 32 bits would wrap.
        std::fstream f(src() / "big.avi", std::ios::in | std::ios::out | std::ios::binary);
        // The stream was opened for both reading and writing, which keeps the length just set;
        // opening it for output alone would cut the file back to nothing. The enclosing block
        // closes the stream, so both ends are on disk before the job reads them.
        f.write("head", 4);
        f.seekp(size - 4);
        f.write("tail", 4);
    }
    const JobReport report = run();
    EXPECT_EQ(report.measuredBytes, size);
    EXPECT_EQ(report.bytesCopied, size);
    EXPECT_EQ(window.eventsOf("range"), std::vector<std::string>{std::to_string(size)});
    EXPECT_EQ(window.lastValue(), size);
    const fsys::path copy = dst() / "Nume000001.AVI";
    ASSERT_EQ(static_cast<std::int64_t>(fsys::file_size(copy)), size);
    std::ifstream in(copy, std::ios::binary);
    // One byte more than is read, and zeroed, so the text always ends where EXPECT_STREQ expects
    // it to.
    char buffer[5] = {};
    in.read(buffer, 4);
    EXPECT_STREQ(buffer, "head");
    in.seekg(size - 4);
    in.read(buffer, 4);
    EXPECT_STREQ(buffer, "tail");
}

} // namespace
} // namespace quolbex::test

namespace quolbex::test {
namespace {

// ---- The walk ---------------------------------------------------------------------------------

TEST_F(CopyJobTest, LinksFifosAndHiddenEntriesAreTakenAsTheWalkDefines) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs are POSIX, and std::filesystem for mingw-w64 cannot make links";
#else
    // A link to a file is copied as the contents of its target, while a link to a folder is not
    // entered. The FIFO and the hidden file are passed over in silence. The dangling link is the
    // only failure, since its name qualifies but its size cannot be had.
    window.keep = true;
    writeText(src() / "real" / "target.jpg", std::string(20000, 't'));
    writeFile(temp / "outside" / "far.jpg", 20000);
    fsys::create_symlink(temp / "outside", src() / "linked-folder");
    fsys::create_symlink(src() / "real" / "target.jpg", src() / "link.jpg");
    fsys::create_symlink(src() / "nowhere.jpg", src() / "dangling.jpg");
    ASSERT_EQ(::mkfifo((src() / "pipe.jpg").c_str(), 0644), 0);
    writeFile(src() / ".hidden.jpg", 20000);

    const JobReport report = run();

    EXPECT_EQ(destinationNames(), (std::vector<std::string>{"link.jpg", "target.jpg"}));
    EXPECT_EQ(readText(dst() / "link.jpg"), std::string(20000, 't'));
    EXPECT_FALSE(fsys::is_symlink(dst() / "link.jpg"));
    EXPECT_EQ(report.failureCount, 1);
    EXPECT_EQ(window.failedPaths, std::vector<std::string>{(src() / "dangling.jpg").string()});
    EXPECT_EQ(window.eventsOf("status").back(), "Finish! (1 not copied)");
#endif
}

TEST_F(CopyJobTest, EachFolderIsListedOnceWhenItsVisitBegins) {
    window.keep = true;
    writeFile(src() / "a.jpg", 20000);
    writeFile(src() / "sub" / "b.jpg", 20000);
    // Runs after each copy. The source folder was listed before the first copy, so neither the new
    // file nor the new folder zz gets into this job; reading the folder again after a copy would
    // pick them up.
    window.onYield = [&] {
        // Entries that appear in a folder already listed are not visited by this job.
        writeFile(src() / "late.jpg", 20000);
        writeFile(src() / "zz" / "late2.jpg", 20000);
    };
    const JobReport report = run();
    EXPECT_EQ(report.filesCopied, 2);
    EXPECT_EQ(destinationNames(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// Copies must not become sources. old.jpg counts in neither pass, which is why both byte sums are
// 40000 for a.jpg and m/b.jpg and not 60000.
TEST_F(CopyJobTest, DestinationBelowTheSourceIsNotWalked) {
    const fsys::path inside = src() / "m" / "out";
    fsys::create_directories(inside);
    writeFile(inside / "old.jpg", 20000);
    writeFile(src() / "a.jpg", 20000);
    writeFile(src() / "m" / "b.jpg", 20000);
    // Spelled another way, so that only its identity gives it away.
    window.destination = (src() / "m" / ".." / "m" / "out" / "").string();
    const JobReport report = run();
    EXPECT_EQ(report.measuredBytes, 40000);
    EXPECT_EQ(report.bytesCopied, 40000);
    EXPECT_EQ(listTree(inside),
              (std::vector<std::string>{"Nume000001.JPG", "Nume000002.JPG", "old.jpg"}));
}

// Covers the case in which a source and its target are the same file. Such a file has to be
// recognised before anything is replaced, and it still counts as copied.
TEST_F(CopyJobTest, DestinationThatIsTheSourceNeverHarmsASource) {
    writeText(src() / "a.jpg", std::string(20000, 'a'));
    writeText(src() / "sub" / "b.jpg", std::string(20000, 'b'));
    window.destination = window.source;
    window.keep = true;
    // Identity tells a file left alone from one replaced by an equal copy, which comparing
    // contents could not do.
    const FileIdentity before = identityOf(src() / "a.jpg");

    JobReport report = run();
    EXPECT_EQ(report.filesCopied, 2);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(identityOf(src() / "a.jpg"), before); // counted as copied, not rewritten
    EXPECT_EQ(readText(src() / "a.jpg"), std::string(20000, 'a'));

    EXPECT_EQ(readText(src() / "b.jpg"), std::string(20000, 'b')); // gathered from sub

    // In rename mode the copies join the folder; they were not listed, so are not copied again.
    window.keep = false;
    // The first run put b.jpg beside a.jpg, so this one finds three sources: a.jpg, b.jpg and
    // sub/b.jpg. Its three new files appear in a folder that has been listed already.
    report = run();
    EXPECT_EQ(report.filesCopied, 3);
    EXPECT_EQ(listTree(src()),
              (std::vector<std::string>{"Nume000001.JPG", "Nume000002.JPG", "Nume000003.JPG",
                                        "a.jpg", "b.jpg", "sub/", "sub/b.jpg"}));
}

// ---- Copies -----------------------------------------------------------------------------------

TEST_F(CopyJobTest, CopyKeepsTimesAndPermissionsAndLeavesNoTemporary) {
#ifdef _WIN32
    GTEST_SKIP() << "permission bits and nanosecond times are POSIX";
#else
    window.keep = true;
    writeFile(src() / "a.jpg", 70000);
    fsys::permissions(src() / "a.jpg", fsys::perms(0640));
    // utimensat takes the access time first and the modification time second. The odd nanoseconds
    // would be lost if the copy kept times in whole seconds or microseconds.
    const struct timespec times[2] = {{1000000000, 5}, {1234567890, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src() / "a.jpg").c_str(), times, 0), 0);
    run();
    struct stat st {};
    ASSERT_EQ(::stat((dst() / "a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    // The mask removes the file type, which st_mode holds along with the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readText(dst() / "a.jpg"), readText(src() / "a.jpg"));
    EXPECT_EQ(destinationNames(), std::vector<std::string>{"a.jpg"});
#endif
}

// A target that was read-only before the job began makes that one file fail, and the job goes on
// with b.jpg. The counter moves on success alone, so it ends at 2 and not at 3.
TEST_F(CopyJobTest, ReadOnlyTargetIsNotReplaced) {
    window.keep = true;
    writeFile(src() / "a.jpg", 20000, 1);
    writeFile(src() / "b.jpg", 20000, 2);
    writeText(dst() / "a.jpg", "keep me");
    fsys::permissions(dst() / "a.jpg", fsys::perms(0444));
    const JobReport report = run();
    EXPECT_EQ(readText(dst() / "a.jpg"), "keep me");
    EXPECT_EQ(report.filesCopied, 1);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, (src() / "a.jpg").string());
    EXPECT_NE(report.failures[0].error.message().find("read-only"), std::string::npos);
    EXPECT_EQ(job.fileNo, 2); // the failed file took no number
}

// Number 1 belongs to a file with other contents, so a.jpg gets 2 and b.jpg gets 3. In the second
// run number 1 is passed over again, while 2 and 3 already hold the right bytes and are counted
// without being written.
TEST_F(CopyJobTest, RenameModePassesOverTakenNamesAndKeepsIdenticalCopies) {
    writeText(src() / "a.jpg", std::string(20000, 'a'));
    writeText(src() / "b.jpg", std::string(20000, 'b'));
    writeText(dst() / "Nume000001.JPG", "someone else's");
    JobReport report = run();
    EXPECT_EQ(report.filesCopied, 2);
    EXPECT_EQ(readText(dst() / "Nume000001.JPG"), "someone else's");
    EXPECT_EQ(readText(dst() / "Nume000002.JPG"), std::string(20000, 'a'));
    EXPECT_EQ(readText(dst() / "Nume000003.JPG"), std::string(20000, 'b'));
    EXPECT_EQ(job.fileNo, 4);
    const FileIdentity before = identityOf(dst() / "Nume000002.JPG");

    // The same job again finds its own copies in place and writes nothing new.
    report = run();
    EXPECT_EQ(report.filesCopied, 2);
    EXPECT_EQ(destinationNames(),
              (std::vector<std::string>{"Nume000001.JPG", "Nume000002.JPG", "Nume000003.JPG"}));
    // The same identity as before the second run means that the copy was kept, not replaced by an
    // equal one.
    EXPECT_EQ(identityOf(dst() / "Nume000002.JPG"), before);
}

// The dry run has to choose the same names as the real one, although none of its own files exist
// to be seen as taken. Its list of copies serves as the plan that the second run is held against.
TEST_F(CopyJobTest, DryRunNamesWhatARealRunCopiesAndWritesNothing) {
    writeFile(src() / "a.jpg", 20000, 1);
    writeFile(src() / "b.avi", 20000, 2);
    writeFile(src() / "s" / "c.jpg", 20000, 3);
    writeText(dst() / "Nume000002.AVI", "taken");
    JobReport report = run(JobOptions{.dryRun = true});
    EXPECT_EQ(report.filesCopied, 3);
    EXPECT_EQ(destinationNames(), std::vector<std::string>{"Nume000002.AVI"});
    const auto plan = window.copied;
    // The window goes on adding to this list, so without clearing it the real run's entries would
    // follow the plan's and never equal it.
    window.copied.clear();
    run();
    // Number 2 is in use by an .AVI file, yet a.jpg gets 3 and not the free number 1: the
    // extension makes no difference to which numbers are taken.
    EXPECT_EQ(window.copied, plan);
    // Numbered after the highest number in use.
    EXPECT_EQ(destinationNames(), (std::vector<std::string>{"Nume000002.AVI", "Nume000003.JPG",
                                                            "Nume000004.AVI", "Nume000005.JPG"}));
}

// ---- Failures ---------------------------------------------------------------------------------

TEST_F(CopyJobTest, FailuresAreListedOnceAndTheJobGoesOn) {
#ifdef _WIN32
    GTEST_SKIP() << "the failures are links that lead nowhere; std::filesystem for mingw-w64 "
                    "cannot make links";
#else
    // A dangling link's size cannot be read, so each of the 25 fails whatever the minimum is. The
    // valid z.jpg comes after them in walk order and shows that the job went on.
    window.minimumSize = "0";
    for (int i = 0; i < 25; ++i)
        fsys::create_symlink(src() / "none", src() / ("broken" + std::to_string(i) + ".jpg"));
    writeFile(src() / "z.jpg", 10);
    const JobReport report = run();
    EXPECT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.filesCopied, 1);
    EXPECT_EQ(report.failureCount, 25);
    EXPECT_EQ(window.failedPaths.size(), 25u); // reported by one pass only
    EXPECT_EQ(window.eventsOf("status").back(), "Finish! (25 not copied)");
    ASSERT_EQ(window.messages.size(), 1u);
    // The text shown is a heading, the first 20 failures and a closing "... and 5 more": 22 lines,
    // hence 21 newlines. Searching with rfind from position 0 tests for the beginning of the text
    // alone.
    const std::string &message = window.messages[0];
    // A heading line, then the first failures.
    EXPECT_EQ(message.rfind("25 files could not be copied:\n" + (src() / "broken0.jpg").string() +
                                ": cannot read size: ",
                            0),
              0u)
        << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 21);
    EXPECT_TRUE(message.ends_with("\n... and 5 more"));
    EXPECT_EQ(destinationNames(), std::vector<std::string>{"Nume000001.JPG"});

    // The box's detailed text holds all of them, one a line, in the order they were met; the
    // box's own lines are its first ones.
    ASSERT_EQ(window.details.size(), 1u);
    const std::vector<std::string> all = linesOf(window.details[0]);
    ASSERT_EQ(all.size(), 25u) << window.details[0];
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].rfind(window.failedPaths[i] + ": cannot read size: ", 0), 0u) << all[i];
    const std::vector<std::string> shown = linesOf(message);
    // Leaves out the heading and the closing line, so that the remaining 20 lines can be compared
    // with the first 20 of the detailed text.
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 1, shown.end() - 1),
              std::vector<std::string>(all.begin(), all.begin() + 20));
    // Unfolded, the whole list is below the box's text, and the text keeps its heading alone:
    // the failures were once shown twice.
    EXPECT_EQ(window.unfolded[0], "25 files could not be copied:");
#endif
}

TEST_F(CopyJobTest, FailedPathWithControlCharactersStaysOnItsLine) {
#ifdef _WIN32
    GTEST_SKIP() << "the failures are links that lead nowhere, named with control characters: "
                    "Windows refuses those in names, and std::filesystem for mingw-w64 cannot "
                    "make links";
#else
    window.minimumSize = "0";
    // Printed as it is, the newline in this name would turn one failure into two lines. It appears
    // as a backslash and an n, the tab as a backslash and a t, and the byte 0x1b in octal as \033.
    fsys::create_symlink(src() / "none", src() / "a\nb.jpg");
    fsys::create_symlink(src() / "none", src() / "c\td\x1b.jpg");
    const JobReport report = run();
    ASSERT_EQ(report.failureCount, 2);
    // The report and the observer keep the real paths; only the text shown is escaped.
    EXPECT_EQ(window.failedPaths[0], (src() / "a\nb.jpg").string());
    ASSERT_EQ(window.details.size(), 1u);
    const std::vector<std::string> lines = linesOf(window.details[0]);
    ASSERT_EQ(lines.size(), 2u) << window.details[0];
    EXPECT_EQ(lines[0].rfind(src().string() + "/a\\nb.jpg: cannot read size: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(src().string() + "/c\\td\\033.jpg: cannot read size: ", 0), 0u)
        << lines[1];
    // Two failures fit into the box, so it shows them all, with no closing line about further
    // ones.
    EXPECT_EQ(window.messages[0], "2 files could not be copied:\n" + window.details[0]);
#endif
}

#ifndef _WIN32

// Runs `body` in a child process without root's privileges; returns its exit status.
int runUnprivileged(const std::function<int()> &body) {
    // The child works on a copy of the test's memory, so its exit status is the one result that
    // comes back; changes to job or window inside body stay in the child. Without root to give up,
    // body runs under the current user.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // Status 99 reports that this step failed.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 98 stands for a child that did not exit by itself, for instance one ended by a signal. Body
    // should return neither 98 nor 99, and nothing above 255, as an exit status keeps eight bits.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}
#endif

TEST_F(CopyJobTest, UnreadableFolderAndFileAreReportedAndSkipped) {
#ifdef _WIN32
    GTEST_SKIP() << "the job runs in a forked child that gives up root's rights (setuid)";
#else
    // The locked folder counts as one failure, whatever it holds, and secret.jpg as another, so
    // the expected status is 10 + 2 = 12. ok.jpg is the single copy.
    writeFile(src() / "ok.jpg", 20000);
    writeFile(src() / "locked" / "x.jpg", 20000);
    writeFile(src() / "secret.jpg", 20000);
    fsys::permissions(src() / "locked", fsys::perms(0));
    fsys::permissions(src() / "secret.jpg", fsys::perms(0));
    // The child may run as a user who owns none of these folders, so they are opened to everyone:
    // it has to pass through the root, list the source and write into the destination.
    fsys::permissions(temp.path(), fsys::perms(0777));
    fsys::permissions(src(), fsys::perms(0777));
    fsys::permissions(dst(), fsys::perms(0777));
    // Exit code: 10 + failures when all is as expected, other values name what went wrong.
    const int status = runUnprivileged([&] {
        // The child uses its own window and job and reports by exit code, since a failed EXPECT in
        // there would not reach the parent's results.
        ScriptedWindow w;
        w.source = window.source;
        w.destination = window.destination;
        CopyJob j(w);
        const JobReport report = j.run();
        if (report.end != JobEnd::Finished || report.filesCopied != 1)
            return 1;
        if (!fsys::exists(dst() / "Nume000001.JPG") || j.fileNo != 2)
            return 2;
        return 10 + static_cast<int>(report.failureCount);
    });
    EXPECT_EQ(status, 12);
#endif
}

TEST_F(CopyJobTest, FullDiskFailsTheFileAndLeavesNothingPartial) {
#ifdef _WIN32
    GTEST_SKIP() << "a small file system is mounted with POSIX calls";
#else
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    if (::mount("tmpfs", dst().c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    // Unmounts in a destructor, so that it also happens when an ASSERT returns early. MNT_DETACH
    // takes the mount out of the tree at once, even while something still uses it.
    struct Unmount {
        fsys::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{dst()};
    window.keep = true;
    writeFile(src() / "a.jpg", 100000, 1);
    // The mount holds 262144 bytes. After a.jpg there is room for c.jpg but not for these 400000,
    // so c.jpg arriving whole shows that the space taken by the failed attempt was given back.
    writeFile(src() / "b.jpg", 400000, 2); // does not fit
    writeFile(src() / "c.jpg", 100000, 3);
    const JobReport report = run();
    EXPECT_EQ(report.filesCopied, 2);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, (src() / "b.jpg").string());
    EXPECT_NE(report.failures[0].error.message().find("No space left"), std::string::npos)
        << report.failures[0].error.message();
    EXPECT_EQ(destinationNames(), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(readText(dst() / "c.jpg"), readText(src() / "c.jpg"));
#endif
}

// ---- Running jobs -----------------------------------------------------------------------------

TEST_F(CopyJobTest, CopyRequestDuringAJobIsIgnored) {
    writeFile(src() / "a.jpg", 20000);
    writeFile(src() / "b.jpg", 20000);
    std::vector<JobEnd> nested;
    // Calls run() on the job that is already running. The changed start number would show in
    // fileNo if the nested call got as far as reading its fields.
    window.onYield = [&] {
        window.start = "500";
        nested.push_back(job.run().end);
    };
    const JobReport report = run();
    EXPECT_EQ(report.filesCopied, 2);
    // One request after each copy at least (the final flush yields too).
    ASSERT_GE(nested.size(), 2u);
    EXPECT_EQ(std::count(nested.begin(), nested.end(), JobEnd::Ignored),
              static_cast<std::ptrdiff_t>(nested.size()));
    EXPECT_EQ(job.fileNo, 3); // the ignored requests read no start number
    EXPECT_EQ(destinationNames(), (std::vector<std::string>{"Nume000001.JPG", "Nume000002.JPG"}));
}

// The bar is held at the measured total while the report tells the real count: 20000 + 50000 =
// 70000 bytes copied against a value that stops at 40000. The copy takes b.jpg at its length when
// copied, not when measured.
TEST_F(CopyJobTest, ProgressNeverPassesTheMeasuredTotal) {
    window.keep = true;
    writeFile(src() / "a.jpg", 20000);
    writeFile(src() / "b.jpg", 20000);
    window.onYield = [&] {
        if (window.yields == 1)
            writeFile(src() / "b.jpg", 50000); // grows between the passes' looks at it
    };
    const JobReport report = run();
    EXPECT_EQ(report.measuredBytes, 40000);
    EXPECT_EQ(report.bytesCopied, 70000);
    EXPECT_EQ(window.lastValue(), 40000);
    EXPECT_EQ(fsys::file_size(dst() / "b.jpg"), 50000u);
}

TEST_F(CopyJobTest, LongCopyYieldsOnTheWayAndEndsExactlyAtTheFilesEnd) {
    window.keep = true;
    const std::size_t size = 20u << 20;
    writeFile(src() / "a.jpg", 30000);
    writeFile(src() / "big.jpg", size);
    const JobReport report = run();
    EXPECT_EQ(report.end, JobEnd::Finished);
    std::vector<std::int64_t> values;
    for (const auto &v : window.eventsOf("value"))
        values.push_back(std::stoll(v));
    // 0, 30000 and the final total make three values, so at least two more must come from inside
    // the long copy. This also guards the indexing below.
    ASSERT_GE(values.size(), 5u);
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values[1], 30000);
    // Leaves out the last value: those before it must rise strictly and stay below 30000 +
    // 20971520 = 21001520, which the bar reaches only when the file is complete.
    for (std::size_t i = 2; i + 1 < values.size(); ++i) {
        EXPECT_GT(values[i], values[i - 1]);
        EXPECT_LT(values[i], static_cast<std::int64_t>(30000 + size)); // not before it is done
    }
    EXPECT_EQ(values.back(), static_cast<std::int64_t>(30000 + size));
    EXPECT_GT(window.yields, 3);
}

// The first yield follows a.jpg; the second falls within the 20 MiB copy. The unfinished file is
// removed and counts neither as copied nor as failed, and c.jpg is not begun.
TEST_F(CopyJobTest, StopAbandonsTheFileInProgressAndEndsSilently) {
    window.keep = true;
    writeFile(src() / "a.jpg", 20000);
    writeFile(src() / "b.jpg", 20u << 20);
    writeFile(src() / "c.jpg", 20000);
    window.onYield = [&] {
        if (window.yields == 2) // inside the long copy of b.jpg
            job.stop();
    };
    const JobReport report = run();
    EXPECT_EQ(report.end, JobEnd::Stopped);
    EXPECT_EQ(report.filesCopied, 1);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(destinationNames(), std::vector<std::string>{"a.jpg"}); // no partial, no temporary
    EXPECT_NE(window.eventsOf("status").back().rfind("Finish!", 0), 0u);

    // A stopped job leaves the next one free to run.
    window.onYield = nullptr;
    // The same job object runs again, so the stop request must not outlast the run it ended.
    EXPECT_EQ(run().end, JobEnd::Finished);
    EXPECT_EQ(destinationNames(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST_F(CopyJobTest, StopDuringTheMeasuringPassEndsBeforeAnyCopy) {
    window.minimumSize = "0";
    // Enough files for the measuring pass to call onKeepAlive at least once; with a short list it
    // might end before the stop is requested.
    for (int i = 0; i < 3000; ++i)
        std::ofstream(src() / (std::to_string(i) + ".jpg"));
    window.onKeepAlive = [&] { job.stop(); };
    const JobReport report = run();
    EXPECT_EQ(report.end, JobEnd::Stopped);
    EXPECT_TRUE(destinationNames().empty());
    // The status never reaches "Processing ...", which shows that the stop took effect before the
    // copy pass.
    EXPECT_EQ(window.eventsOf("status"), std::vector<std::string>{"Preparing ..."});
}

} // namespace
} // namespace quolbex::test

namespace quolbex::test {
namespace {

// The copy of x.jpg takes over the source's 0444 and so is read-only when sub/x.jpg needs its
// name. The job may replace what it made itself; refusing on the permission bits alone would give
// one failure here.
TEST_F(CopyJobTest, ReadOnlyCopyOfThisJobIsReplacedByALaterFileOfTheSameName) {
    window.keep = true;
    writeText(src() / "x.jpg", std::string(20000, '1'));
    writeText(src() / "sub" / "x.jpg", std::string(20000, '2'));
    fsys::permissions(src() / "x.jpg", fsys::perms(0444));
    const JobReport report = run();
    EXPECT_EQ(report.filesCopied, 2);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(readText(dst() / "x.jpg"), std::string(20000, '2'));
    // A read-only file that was there before the job is still protected by the next one: the
    // different x.jpg fails, the identical sub/x.jpg counts as copied.
    fsys::permissions(dst() / "x.jpg", fsys::perms(0444));
    const JobReport again = run();
    EXPECT_EQ(again.failureCount, 1);
    EXPECT_EQ(again.filesCopied, 1);
    EXPECT_EQ(readText(dst() / "x.jpg"), std::string(20000, '2'));
}

TEST_F(CopyJobTest, EndingTheProgramInsideALongCopyLeavesOnlyCompleteFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "the program that ends is a forked copy of the test";
#else
    window.keep = true;
    writeFile(src() / "a.jpg", 20000);
    writeFile(src() / "b.jpg", 20u << 20);
    // The child inherits the prepared window and job and ends in the middle of a copy, while the
    // parent stays to look at the folder.
    const pid_t pid = ::fork();
    if (pid == 0) {
        window.onYield = [&] {
            if (window.yields == 2) { // inside the copy of b.jpg
                // The order a program follows when it ends during a job: first the finished copies
                // get their final names, then the one in progress is thrown away. Without the
                // first call a.jpg could be missing, since names may come later than the copies
                // themselves.
                job.nameCompletedCopies();
                job.discardTemporary();
                ::_exit(0);
            }
        };
        // Does not return when the hook fires as planned. Exit status 1 after it means that the
        // second yield never came.
        job.run();
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(destinationNames(), std::vector<std::string>{"a.jpg"});
#endif
}

} // namespace
} // namespace quolbex::test

namespace quolbex::test {
namespace {

TEST_F(CopyJobTest, FileRewrittenDuringAYieldIsCopiedAsItIsThen) {
    window.keep = true;
    window.minimumSize = "0";
    // Five files a folder: the copies of later folders' files are made well ahead of the job.
    const auto source = [&](std::size_t i) {
        return src() / ("d" + std::to_string(i / 5)) / ("f" + std::to_string(i) + ".jpg");
    };
    for (std::size_t i = 0; i < 40; ++i)
        writeText(source(i), std::string(1000, 'a'));
    window.onYield = [&] {
        // Each yield rewrites every later file: new bytes, one more of them. fileNo counts the
        // copies made so far (their names come a little later).
        const auto copied = static_cast<std::size_t>(job.fileNo - 1);
        for (std::size_t i = copied; i < 40; ++i)
            writeText(source(i), std::string(1000 + copied, static_cast<char>('a' + copied % 26)));
    };
    // Asks for two workers by number, so that copies made ahead exist and go stale. Each stale one
    // has to be noticed and made again before it gets its name.
    run(JobOptions{.copyAheadWorkers = 2}); // copies made ahead on any machine
    for (std::size_t i = 0; i < 40; ++i)
        EXPECT_EQ(readText(dst() / ("f" + std::to_string(i) + ".jpg")), readText(source(i))) << i;
}

} // namespace
} // namespace quolbex::test
