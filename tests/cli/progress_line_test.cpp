// The progress line: what it says at each point of the copy pass, and that it speaks of the
// flush only once the flush has begun.

#include "cli/progress_line.h"
#include "tests/support/unique_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace quolbex::cli {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1024} * 1024;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct TextCase {
    const char *name;
    std::int64_t done;
    std::int64_t total;
    double elapsed;
    bool flushing;
    const char *text;
};

TEST(ProgressText, SaysWritingToDiskOnlyWhileFlushing) {
    const TextCase cases[] = {
        {"Start", 0, 100 * kMiB, 0.0, false, "0 B of 100.0 MiB    0%  --  --:-- left"},
        {"Halfway", 50 * kMiB, 100 * kMiB, 5.0, false,
         "50.0 MiB of 100.0 MiB   50%  10.0 MiB/s  0:05 left"},
        // All measured bytes are copied but the pass goes on: a file grew after it was measured.
        {"MeasuredTotalReached", 100 * kMiB, 100 * kMiB, 5.0, false,
         "100.0 MiB of 100.0 MiB  100%  20.0 MiB/s  --:-- left"},
        {"MoreThanMeasured", 150 * kMiB, 100 * kMiB, 5.0, false,
         "100.0 MiB of 100.0 MiB  100%  30.0 MiB/s  --:-- left"},
        {"Flushing", 100 * kMiB, 100 * kMiB, 5.0, true,
         "100.0 MiB of 100.0 MiB  100%  writing to disk ..."},
        // Files that failed leave the bar short when the flush begins.
        {"FlushingAfterFailures", 40 * kMiB, 100 * kMiB, 5.0, true,
         "40.0 MiB of 100.0 MiB   40%  writing to disk ..."},
        {"EmptyJob", 0, 0, 0.0, false, "0 B of 0 B  100%  --  --:-- left"},
        {"LargestTotal", kMax / 2, kMax, 1.0, false,
         "4.0 EiB of 8.0 EiB   50%  4.0 EiB/s  0:01 left"},
        // An estimate of billions of years is no estimate.
        {"HopelesslySlow", 1, kMax, 1000.0, false, "1 B of 8.0 EiB    0%  0 B/s  --:-- left"},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(progressText(c.done, c.total, c.elapsed, c.flushing), c.text) << c.name;
}

// The time left is rounded to the nearest second, never cut down or up: 4.6 s is "0:05", 4.4 s
// "0:04", and the rounding carries into the minutes and hours.
TEST(ProgressText, TimeLeftIsRoundedToTheNearestSecond) {
    const TextCase cases[] = {
        {"FourPointSix", 10 * kMiB, 56 * kMiB, 1.0, false,
         "10.0 MiB of 56.0 MiB   17%  10.0 MiB/s  0:05 left"},
        {"FourPointFour", 10 * kMiB, 54 * kMiB, 1.0, false,
         "10.0 MiB of 54.0 MiB   18%  10.0 MiB/s  0:04 left"},
        {"IntoTheMinute", 10 * kMiB, 607 * kMiB, 1.0, false,
         "10.0 MiB of 607.0 MiB    1%  10.0 MiB/s  1:00 left"},
        {"IntoTheHour", 10 * kMiB, 36006 * kMiB, 1.0, false,
         "10.0 MiB of 35.2 GiB    0%  10.0 MiB/s  1:00:00 left"},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(progressText(c.done, c.total, c.elapsed, c.flushing), c.text) << c.name;
}

// Everything a ProgressLine draws, read back from a file of a temporary folder (a memory stream
// is POSIX only).
class DrawnText {
public:
    DrawnText()
        : folder_(test::makeUniqueFolder("quolbex-progress-")),
          stream_(folder_.empty() ? nullptr
                                  : std::fopen((folder_ / "drawn").string().c_str(), "w+b")) {}
    ~DrawnText() {
        if (stream_)
            std::fclose(stream_);
        if (!folder_.empty())
            test::removeFolder(folder_);
    }
    DrawnText(const DrawnText &) = delete;
    DrawnText &operator=(const DrawnText &) = delete;
    std::FILE *stream() const { return stream_; }
    std::string text() {
        std::fflush(stream_);
        std::rewind(stream_);
        std::string all;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream_)) > 0;)
            all.append(buffer, n);
        std::fseek(stream_, 0, SEEK_END); // drawing goes on at the end
        return all;
    }

private:
    std::filesystem::path folder_;
    std::FILE *stream_;
};

TEST(ProgressLine, FlushIsShownWhenItBeginsAndNotBefore) {
    DrawnText drawn;
    ASSERT_NE(drawn.stream(), nullptr);
    ProgressLine line(drawn.stream(), true);
    line.startCopy(10 * kMiB);
    line.setDone(10 * kMiB);
    line.tick();
    const std::string beforeFlush = drawn.text();
    EXPECT_NE(beforeFlush.find(" of 10.0 MiB"), std::string::npos) << beforeFlush;
    EXPECT_EQ(beforeFlush.find("writing to disk"), std::string::npos) << beforeFlush;

    line.flushStarted();
    const std::string afterFlush = drawn.text().substr(beforeFlush.size());
    EXPECT_EQ(afterFlush, "\r10.0 MiB of 10.0 MiB  100%  writing to disk ...\033[K");

    // The next job's copy pass starts afresh.
    line.startCopy(kMiB);
    EXPECT_TRUE(drawn.text().ends_with("\r0 B of 1.0 MiB    0%  --  --:-- left\033[K"))
        << drawn.text();
}

// A job behind another job's lock on its destination said nothing: the line showed the last
// progress while it waited. The wait is shown at once, and the progress again after.
TEST(ProgressLine, AWaitForAnotherJobIsShownAtOnceThenTheProgress) {
    DrawnText drawn;
    ASSERT_NE(drawn.stream(), nullptr);
    ProgressLine line(drawn.stream(), true);
    line.startCopy(10 * kMiB);
    const std::string before = drawn.text();
    const std::string waiting = "waiting for another job in '/media/card' ...";
    line.waiting(true, waiting);
    EXPECT_EQ(drawn.text().substr(before.size()), "\r" + waiting + "\033[K");
    line.setDone(kMiB);
    line.tick(); // while it waits, the progress stays off the line
    EXPECT_EQ(drawn.text().find(" of 10.0 MiB", before.size()), std::string::npos);
    line.waiting(false, waiting);
    const std::string after = drawn.text();
    EXPECT_NE(after.rfind("\r1.0 MiB of 10.0 MiB   10%"), std::string::npos) << after;
    EXPECT_GT(after.rfind("\r1.0 MiB of 10.0 MiB"), after.rfind(waiting));
}

// A console that does not act on escape sequences (older Windows): a shorter line is padded
// with spaces over what the longer one left, and the line is cleared with spaces.
TEST(ProgressLine, WithoutEscapesSpacesClearWhatALongerLineLeft) {
    DrawnText drawn;
    ASSERT_NE(drawn.stream(), nullptr);
    ProgressLine line(drawn.stream(), true, false);
    line.startCopy(10 * kMiB);
    const std::string first = drawn.text();
    EXPECT_EQ(first, "\r0 B of 10.0 MiB    0%  --  --:-- left");
    line.setDone(10 * kMiB);
    line.flushStarted();
    const std::string longer = drawn.text().substr(first.size());
    EXPECT_EQ(longer, "\r10.0 MiB of 10.0 MiB  100%  writing to disk ...");
    line.startCopy(kMiB);
    const std::string shorter = drawn.text().substr(first.size() + longer.size());
    const std::string text = "0 B of 1.0 MiB    0%  --  --:-- left";
    EXPECT_EQ(shorter, "\r" + text + std::string(longer.size() - 1 - text.size(), ' '));
    line.clear();
    const std::string cleared = drawn.text().substr(first.size() + longer.size() + shorter.size());
    EXPECT_EQ(cleared, "\r" + std::string(longer.size() - 1, ' ') + "\r");
    EXPECT_EQ(drawn.text().find('\033'), std::string::npos);
}

TEST(ProgressLine, DisabledLineDrawsNothing) {
    DrawnText drawn;
    ASSERT_NE(drawn.stream(), nullptr);
    ProgressLine line(drawn.stream(), false);
    line.measuring();
    line.startCopy(kMiB);
    line.setDone(kMiB);
    line.tick();
    line.flushStarted();
    line.clear();
    EXPECT_EQ(drawn.text(), "");
}

} // namespace
} // namespace quolbex::cli
