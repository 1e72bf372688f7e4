// The rules that choose a copy's name in the destination: rename mode's numbers against the names
// already there, the earlier copies a re-import finds in place, and the longest name.

#include "fault_backend.h"
#include "job_fixture.h"
#include "scripted_window.h"

#include "engine/copy_job.h"
#include "engine/naming/existing_copies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;

class NamingRulesTest : public ::testing::Test, public JobFixture {
protected:
    // Destination name -> content.
    std::map<std::string, std::string> destination() const {
        std::map<std::string, std::string> result;
        for (const std::string &name : listTree(dst()))
            result[name] = readText(dst() / name);
        return result;
    }
};

// A number is a file's own: "Nume000002.JPG" beside "Nume000002.JPEG" reads as one file's two
// copies. Broke when a number was taken only by a name of the same extension.
TEST_F(NamingRulesTest, NumbersAreNotReusedAcrossExtensions) {
    const std::string a(20000, 'a');
    const std::string b(20000, 'b');
    const std::string z(20000, 'z');
    writeText(src() / "IMG_0001.JPG", a);
    writeText(src() / "IMG_0002.jpeg", b);
    ASSERT_EQ(job.run().failureCount, 0);
    ASSERT_EQ(destination(),
              (std::map<std::string, std::string>{{"Nume000001.JPG", a}, {"Nume000002.JPEG", b}}));

    writeText(src() / "IMG_0000.JPG", z); // walked first
    window.copied.clear();
    const JobReport plan = job.run(JobOptions{.dryRun = true});
    const std::vector<std::string> planned = window.copied;
    window.copied.clear();
    const JobReport report = job.run();
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(report.filesCopied, 3);
    EXPECT_EQ(destination(),
              (std::map<std::string, std::string>{
                  {"Nume000001.JPG", a}, {"Nume000002.JPEG", b}, {"Nume000003.JPG", z}}));
    EXPECT_EQ(window.copied, planned);
    EXPECT_EQ(plan.filesCopied, report.filesCopied);
}

// New copies are numbered after the highest number in use, whichever copies are found in place
// below it. Broke when b.avi took the number 2 that a.jpg's copy holds.
TEST_F(NamingRulesTest, NewCopiesAreNumberedAfterTheHighestNumberInUse) {
    const std::string a(20000, 'a');
    writeText(src() / "a.jpg", a);
    writeFile(src() / "b.avi", 20000, 2);
    writeText(dst() / "Nume000001.JPG", std::string(20000, 'x'));
    writeText(dst() / "Nume000002.JPG", a);
    // One far ahead: numbers never go back to fill the gap before it.
    writeFile(src() / "c.jpg", 20000, 3);
    writeFile(dst() / "Nume000040.JPG", 20000, 3);
    writeFile(src() / "d.jpg", 20000, 4);

    const JobReport report = job.run();
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(report.filesCopied, 4);
    EXPECT_EQ(listTree(dst()),
              (std::vector<std::string>{"Nume000001.JPG", "Nume000002.JPG", "Nume000040.JPG",
                                        "Nume000041.AVI", "Nume000042.JPG"}));
    EXPECT_EQ(readText(dst() / "Nume000041.AVI"), readText(src() / "b.avi"));
    EXPECT_EQ(readText(dst() / "Nume000042.JPG"), readText(src() / "d.jpg"));
    EXPECT_EQ(job.fileNo, 43);
}

// Any name of the job's form holds its number, a folder's or one of an extension off the list
// among them; a name that only begins like one does not.
TEST_F(NamingRulesTest, EveryNameOfTheFormTakesItsNumber) {
    writeText(dst() / "Nume000001.TXT", "not on the list");
    fsys::create_directories(dst() / "Nume000002.d");
    writeText(dst() / "Nume000003", "no extension: not of the form");
    writeFile(src() / "a.jpg", 20000, 1);
    writeFile(src() / "b.jpg", 20000, 2);
    writeFile(src() / "c.jpg", 20000, 3);
    ASSERT_EQ(job.run().failureCount, 0);
    EXPECT_EQ(readText(dst() / "Nume000003.JPG"), readText(src() / "a.jpg"));
    EXPECT_EQ(readText(dst() / "Nume000004.JPG"), readText(src() / "b.jpg"));
    EXPECT_EQ(readText(dst() / "Nume000005.JPG"), readText(src() / "c.jpg"));
}

// The prefix read afresh for a folder gives its numbers their own names to look at. Broke when
// the numbers in use were kept for the prefix the copy pass began with.
TEST_F(NamingRulesTest, NumbersInUseFollowAChangedPrefix) {
    writeFile(src() / "a.jpg", 20000, 1);
    writeFile(src() / "s" / "b.jpg", 20000, 2);
    writeText(dst() / "New000002.AVI", "taken under the new prefix");
    window.onYield = [&] { window.prefix = "New"; };
    ASSERT_EQ(job.run().failureCount, 0);
    EXPECT_EQ(listTree(dst()),
              (std::vector<std::string>{"New000002.AVI", "New000003.JPG", "Nume000001.JPG"}));
}

// A name this job kept that has the copy form holds its number for rename mode later in the job,
// also while that copy still waits for its name. Broke when only the destination's listing
// was asked.
TEST_F(NamingRulesTest, AKeptNameOfTheFormHoldsItsNumberForLaterCopies) {
    writeFile(src() / "Nume000003.AVI", 20000, 1); // kept as copy number 2
    writeFile(src() / "s" / "b.jpg", 20000, 2);
    window.keep = true;
    window.start = "2";
    window.onYield = [&] { window.keep = false; };
    ASSERT_EQ(job.run().failureCount, 0);
    EXPECT_EQ(listTree(dst()), (std::vector<std::string>{"Nume000003.AVI", "Nume000004.JPG"}));
}

// Only a name of at least the digit count is an earlier copy: a job of 6 digits never made
// Nume01.JPG. Broke (with no test failing) when the digit count was left out of the test.
TEST_F(NamingRulesTest, EarlierCopyNeedsAtLeastTheDigitCount) {
    const std::string a(20000, 'a');
    const std::string b(20000, 'b');
    writeText(src() / "a.jpg", a);
    writeText(src() / "b.jpg", b);
    writeText(dst() / "Nume00001.JPG", a);   // five digits: not a copy of this job's form
    writeText(dst() / "Nume0000007.JPG", b); // seven: a number of at least six digits
    const JobReport report = job.run();
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(destination(),
              (std::map<std::string, std::string>{
                  {"Nume00001.JPG", a}, {"Nume0000007.JPG", b}, {"Nume000001.JPG", a}}));
}

// A copy found in place under its own number stands in for that file only. Broke (with no
// test failing) when it was not taken: c.jpg, equal to a.jpg and walked last, was then "found"
// in a.jpg's copy and never copied.
TEST_F(NamingRulesTest, FileEqualToAnEarlierOneAndAddedLastIsCopied) {
    const std::string a(20000, 'a');
    const std::string b(20000, 'b');
    writeText(src() / "a.jpg", a);
    writeText(src() / "b.jpg", b);
    ASSERT_EQ(job.run().failureCount, 0);
    writeText(src() / "c.jpg", a);
    const JobReport report = job.run();
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(report.filesCopied, 3);
    EXPECT_EQ(destination(),
              (std::map<std::string, std::string>{
                  {"Nume000001.JPG", a}, {"Nume000002.JPG", b}, {"Nume000003.JPG", a}}));
}

// Re-import work is bounded: each earlier copy is opened at most once for its fingerprint, and
// once more only for the full comparison that a matching fingerprint asks for. Broke when every
// new file was compared with every earlier copy of its size (quadratic: 11 s for 1,000 files).
TEST_F(NamingRulesTest, EachEarlierCopyIsReadAtMostOnceAJob) {
    constexpr int kCopies = 60;
    window.minimumSize = "0";
    for (int i = 1; i <= kCopies; ++i)
        writeFile(src() / ("old" + std::to_string(100 + i) + ".jpg"), 4096,
                  static_cast<unsigned>(i));
    ASSERT_EQ(job.run().failureCount, 0);
    for (int i = 1; i <= kCopies; ++i)
        writeFile(src() / ("new" + std::to_string(100 + i) + ".jpg"), 4096,
                  static_cast<unsigned>(1000 + i));

    const auto opensPerCopy = [&](const FaultBackend &system) {
        std::map<std::string, int> opens;
        for (const auto &[op, path] : system.log())
            if (op == FaultOp::OpenForReading && path.find("Nume0") != std::string::npos)
                ++opens[path];
        return opens;
    };
    std::map<std::string, int> opens;
    {
        FaultBackend system({});
        const JobReport report = job.run();
        EXPECT_EQ(report.failureCount, 0);
        EXPECT_EQ(report.filesCopied, 2 * kCopies);
        opens = opensPerCopy(system);
    }
    EXPECT_EQ(listTree(dst()).size(), 2u * kCopies);
    // "new" files come first in the walk: each of them looks among all earlier copies.
    EXPECT_EQ(opens.size(), static_cast<std::size_t>(kCopies));
    for (const auto &[path, count] : opens)
        EXPECT_LE(count, 2) << path;

    // The same job again: everything is in place, and every copy matches its own file.
    {
        FaultBackend system({});
        const JobReport report = job.run();
        EXPECT_EQ(report.filesCopied, 2 * kCopies);
        opens = opensPerCopy(system);
    }
    EXPECT_EQ(listTree(dst()).size(), 2u * kCopies);
    EXPECT_EQ(opens.size(), 2u * kCopies);
    for (const auto &[path, count] : opens)
        EXPECT_LE(count, 2) << path;
}

// Files that share their fingerprint (one size, the same first and last 4 KiB: frames of one
// fixed format) are told apart by the content hash each earlier copy's first full comparison
// keeps, not by comparing every pair. Broke when each new file was compared in full with every
// earlier copy (each opened up to 202 times; 250 s for 2,000 files of 24 KiB).
TEST_F(NamingRulesTest, FilesOfOneFingerprintOpenEachEarlierCopyAtMostTwice) {
    constexpr int kCopies = 60;
    constexpr std::size_t kBlock = 4096;
    window.minimumSize = "0";
    // Two cards; the new one is walked first when both are imported together.
    const fsys::path oldCard = src() / "2_old";
    const fsys::path newCard = src() / "1_new";
    const auto frame = [&](const fsys::path &path, unsigned seed) {
        std::string middle(4 * kBlock, '\0');
        for (std::size_t i = 0; i < middle.size(); ++i)
            middle[i] = static_cast<char>((std::size_t{seed} * 131 + i * (seed % 7 + 1)) % 251);
        writeText(path, std::string(kBlock, 'F') + middle + std::string(kBlock, 'L'));
    };
    for (int i = 1; i <= kCopies; ++i) {
        frame(oldCard / ("old" + std::to_string(100 + i) + ".jpg"), static_cast<unsigned>(i));
        frame(newCard / ("new" + std::to_string(100 + i) + ".jpg"),
              static_cast<unsigned>(1000 + i));
    }
    window.source = oldCard.string();
    ASSERT_EQ(job.run().failureCount, 0);

    // Opens of each earlier copy by a job from `card`.
    const auto opensOf = [&](const fsys::path &card, std::int64_t files) {
        window.source = card.string();
        FaultBackend system({});
        const JobReport report = job.run();
        EXPECT_EQ(report.failureCount, 0);
        EXPECT_EQ(report.filesCopied, files);
        std::map<std::string, int> opens;
        for (const auto &[op, path] : system.log())
            if (op == FaultOp::OpenForReading && path.find("Nume0") != std::string::npos)
                ++opens[path];
        return opens;
    };
    const auto expectAtMost = [](const std::map<std::string, int> &opens, int most) {
        for (const auto &[path, count] : opens)
            EXPECT_LE(count, most) << path;
    };
    {
        SCOPED_TRACE("the new card: each earlier copy is read in full once, by its first file");
        const auto opens = opensOf(newCard, kCopies);
        EXPECT_EQ(opens.size(), static_cast<std::size_t>(kCopies));
        expectAtMost(opens, 2);
    }
    EXPECT_EQ(listTree(dst()).size(), 2u * kCopies);
    {
        SCOPED_TRACE("the new card again: every file in place");
        const auto opens = opensOf(newCard, kCopies);
        EXPECT_EQ(opens.size(), 2u * kCopies);
        expectAtMost(opens, 2);
    }
    {
        // The first new file reads the old copies in full against itself; each of them is
        // compared once more with the old file whose hash it has, which then takes it.
        SCOPED_TRACE("both cards, the new one first: every file in place");
        const auto opens = opensOf(src(), 2 * std::int64_t{kCopies});
        EXPECT_EQ(opens.size(), 2u * kCopies);
        expectAtMost(opens, 3);
    }
    EXPECT_EQ(listTree(dst()).size(), 2u * kCopies);
}

// The longest name the destination takes is copied; one byte more fails before anything is
// written, in a dry run too. Broke (with no test failing) when the bound moved by one.
TEST_F(NamingRulesTest, NameOfTheLongestLengthIsCopiedAndOneMoreFails) {
    writeFile(src() / "a.jpg", 20000, 1);
    for (const std::size_t length : {std::size_t{255}, std::size_t{256}}) {
        SCOPED_TRACE(length);
        fsys::remove_all(dst());
        fsys::create_directories(dst());
        // The prefix, six digits and ".JPG".
        window.prefix = std::string(length - 10, 'p');
        const std::string target = window.prefix + "000001.JPG";
        for (const bool dryRun : {true, false}) {
            SCOPED_TRACE(dryRun ? "dry run" : "copy");
            const JobReport report = job.run(JobOptions{.dryRun = dryRun});
            if (length == 255) {
                EXPECT_EQ(report.failureCount, 0);
                EXPECT_EQ(report.filesCopied, 1);
            } else {
                EXPECT_EQ(report.filesCopied, 0);
                ASSERT_EQ(report.failures.size(), 1u);
                EXPECT_NE(report.failures[0].error.message().find("too long"), std::string::npos)
                    << report.failures[0].error.message();
            }
        }
        EXPECT_EQ(listTree(dst()),
                  length == 255 ? std::vector<std::string>{target} : std::vector<std::string>{});
    }
}

// ---- The rules on their own -------------------------------------------------------------------

TEST(NumbersInUseTest, ANameHoldsTheTextBetweenThePrefixAndTheFirstDot) {
    NumbersInUse numbers;
    numbers.reset("a.b");
    for (const char *name :
         {"a.b000002.JPEG", "a.b7.final.avi", "a.b000009", "x000003.JPG", "a.c000004.JPG"})
        numbers.add(name);
    EXPECT_TRUE(numbers.holds("000002"));
    EXPECT_TRUE(numbers.holds("7"));
    EXPECT_FALSE(numbers.holds("7.final"));
    EXPECT_FALSE(numbers.holds("000009")); // no extension
    EXPECT_FALSE(numbers.holds("000003")); // another prefix
    EXPECT_FALSE(numbers.holds("000004"));
    numbers.add("a.b000011.AVI"); // after the first look-up
    EXPECT_TRUE(numbers.holds("000011"));
    EXPECT_TRUE(numbers.holds("000002"));
    numbers.reset("x");
    EXPECT_FALSE(numbers.holds("000002"));
}

// The index reads each copy's fingerprint once, compares in full only on a match, keeps the hash
// that comparison read, compares a copy again only when its hash is the file's, finds a copy by
// its name, and gives out each copy once. Broke when a copy's hash was not kept (each file of one
// fingerprint compared with every copy again: quadratic).
TEST(ExistingCopiesTest, FingerprintsAreReadOnceAndEachCopyIsTakenOnce) {
    ExistingCopies copies;
    // name -> fingerprint; c and e share one, f is of another size.
    const std::map<std::string, std::uint64_t> prints = {
        {"N3.JPG", 3}, {"N1.JPG", 1}, {"N2.JPG", 7}, {"N4.JPG", 7}, {"N5.JPG", 5}, {"N6.JPG", 7}};
    for (const auto &[name, print] : prints)
        copies.add(name, name == "N6.JPG" ? 99 : 10);
    std::map<std::string, int> reads;
    const auto fingerprintOf = [&](const std::string &name) -> std::optional<std::uint64_t> {
        ++reads[name];
        return prints.at(name);
    };
    // A file's or a copy's content hash: the content stands for itself by its name.
    const auto hashOf = [](const std::string &name) {
        return fs::ContentHash{static_cast<std::uint64_t>(name[1]), 42};
    };
    std::vector<std::string> compared;
    int fileHashes = 0;
    bool stopped = false;
    // Looks for a file of fingerprint `print` whose content is that of the copy `same`.
    const auto take = [&](std::uint64_t print, const std::string &same) {
        const std::size_t found = copies.take(
            10, print, fingerprintOf,
            [&] {
                ++fileHashes;
                return std::optional(hashOf(same));
            },
            [&](const std::string &name, std::optional<fs::ContentHash> *hash) {
                compared.push_back(name);
                if (hash != nullptr)
                    *hash = hashOf(name);
                return name == same;
            },
            stopped);
        return found == ExistingCopies::kNone ? std::string() : copies.name(found);
    };

    const std::size_t byName = copies.find("N5.JPG", 10);
    ASSERT_NE(byName, ExistingCopies::kNone);
    auto readOnce = fingerprintOf;
    EXPECT_EQ(copies.fingerprint(byName, readOnce), 5u);
    EXPECT_EQ(copies.find("N5.JPG", 99), ExistingCopies::kNone);
    EXPECT_EQ(copies.find("N7.JPG", 10), ExistingCopies::kNone);

    EXPECT_EQ(take(7, "N4.JPG"), "N4.JPG");
    EXPECT_EQ(compared, (std::vector<std::string>{"N2.JPG", "N4.JPG"})); // in name order
    EXPECT_EQ(fileHashes, 0);                                            // no copy had a hash yet
    EXPECT_EQ(copies.hash(copies.find("N2.JPG", 10)), hashOf("N2.JPG"));
    EXPECT_EQ(take(7, "N4.JPG"), ""); // taken already
    EXPECT_EQ(take(7, "N9.JPG"), ""); // N2's hash tells it apart: not compared again
    EXPECT_EQ(take(9, "N1.JPG"), ""); // no fingerprint match
    EXPECT_EQ(take(5, "N5.JPG"), "N5.JPG");
    EXPECT_TRUE(copies.taken(copies.find("N5.JPG", 10)));
    EXPECT_EQ(compared, (std::vector<std::string>{"N2.JPG", "N4.JPG", "N5.JPG"}));
    EXPECT_EQ(take(7, "N2.JPG"), "N2.JPG"); // its hash is the file's: compared, then taken
    EXPECT_EQ(compared, (std::vector<std::string>{"N2.JPG", "N4.JPG", "N5.JPG", "N2.JPG"}));
    for (const auto &[name, count] : reads)
        EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(reads.count("N6.JPG"), 0u); // another size is never read
}

} // namespace
} // namespace quolbex::test
