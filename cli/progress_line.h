#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quolbex::cli {

// The text of the progress display, e.g. "12.0 MiB of 100.0 MiB   12%  35.2 MiB/s  0:03 left".
// `elapsed` is the time since the copy pass began. Once the final flush has begun (`flushing`),
// the rate and time left give way to "writing to disk ...". Bytes copied beyond `total` (a file
// grew after it was measured) count as `total`, with the time left unknown.
std::string progressText(std::int64_t done, std::int64_t total, double elapsed, bool flushing);

// A one-line progress display redrawn in place on a terminal. When disabled every call does
// nothing, so the caller need not ask.
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // Draws on `out` only when `enabled`; the caller decides (a terminal, not --quiet).
    // `escapes`: the terminal erases a line's rest on "\033[K"; without it, spaces do.
    ProgressLine(std::FILE *out, bool enabled, bool escapes = true);

    bool enabled() const { return enabled_; }

    // The measuring pass is running: shows that the tree is being measured.
    void measuring();
    // The copy pass begins with `total` bytes to copy: drawn at once.
    void startCopy(std::int64_t total);
    // Bytes copied so far; drawn at the next redraw.
    void setDone(std::int64_t done) { done_ = done; }
    // The final flush has begun: drawn at once, and the line says so from now on.
    void flushStarted();
    // The job waits for another job in its destination (`text` says so) while `waiting`: the
    // line shows `text` at once instead of the progress, and the progress again after.
    void waiting(bool waiting, const std::string &text);
    // Redraws when the last drawing is old enough: at most a few redraws a second, however
    // often the job yields.
    void tick();
    // Removes the line, so that other output can be printed; the next tick draws it again.
    void clear();

private:
    void draw(const std::string &text, Clock::time_point now);

    std::FILE *out_;
    bool enabled_;
    bool escapes_;
    bool shown_ = false;      // a line is on the terminal now
    bool copying_ = false;    // the copy pass has begun
    bool flushing_ = false;   // the final flush has begun
    std::string waitingText_; // shown instead of the progress while not empty
    bool everDrawn_ = false;
    std::int64_t total_ = 0;
    std::int64_t done_ = 0;
    Clock::time_point copyStart_;
    Clock::time_point lastDraw_;
    std::string lastText_;
    std::size_t shownLength_ = 0; // characters of the line on the terminal now
};

} // namespace quolbex::cli
