#include "progress_line.h"

#include "report_text.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quolbex::cli {

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr double kLongestEstimate = 1e8; // seconds: about three years
} // namespace

std::string progressText(std::int64_t done, std::int64_t total, double elapsed, bool flushing) {
    total = std::max<std::int64_t>(total, 0);
    const std::int64_t copied = std::max<std::int64_t>(done, 0);
    const std::int64_t shown = std::min(copied, total);
    // An empty job (nothing to copy, or only empty files) is complete from the start.
    const int percent =
        total > 0
            ? static_cast<int>(static_cast<double>(shown) * 100.0 / static_cast<double>(total))
            : 100;
    std::string text = formatBytes(shown) + " of " + formatBytes(total);
    std::array<char, 16> percentText{};
    std::snprintf(percentText.data(), percentText.size(), "  %3d%%  ", percent);
    text += percentText.data();
    if (flushing) {
        // Every file is in place; the job waits for the destination's flush to disk.
        text += "writing to disk ...";
        return text;
    }
    if (elapsed <= 0.0 || copied == 0) {
        text += "--  --:-- left";
        return text;
    }
    text += formatRate(copied, elapsed);
    const double rate = static_cast<double>(copied) / elapsed;
    const double left = static_cast<double>(total - shown) / rate;
    // Nothing left by the measure while the copy goes on means more is being copied than was
    // measured; an estimate of years means nothing either.
    if (copied < total && left < kLongestEstimate)
        text += "  " + formatClock(static_cast<std::int64_t>(std::llround(left))) + " left";
    else
        text += "  --:-- left";
    return text;
}

ProgressLine::ProgressLine(std::FILE *out, bool enabled, bool escapes)
    : out_(out), enabled_(enabled), escapes_(escapes) {}

void ProgressLine::measuring() {
    if (!enabled_ || copying_)
        return;
    Clock::time_point now = Clock::now();
    if (!everDrawn_ || now - lastDraw_ >= kRedrawInterval)
        draw("measuring the source tree ...", now);
}

void ProgressLine::startCopy(std::int64_t total) {
    if (!enabled_)
        return;
    total_ = total;
    done_ = 0;
    copying_ = true;
    flushing_ = false;
    copyStart_ = Clock::now();
    draw(progressText(0, total_, 0.0, false), copyStart_);
}

void ProgressLine::flushStarted() {
    if (!enabled_ || !copying_)
        return;
    flushing_ = true;
    Clock::time_point now = Clock::now();
    draw(progressText(done_, total_, std::chrono::duration<double>(now - copyStart_).count(), true),
         now);
}

void ProgressLine::waiting(bool waiting, const std::string &text) {
    if (!enabled_)
        return;
    waitingText_ = waiting ? text : std::string();
    lastDraw_ = Clock::time_point{};
    tick();
}

void ProgressLine::tick() {
    if (!enabled_ || !copying_)
        return;
    Clock::time_point now = Clock::now();
    if (everDrawn_ && now - lastDraw_ < kRedrawInterval)
        return;
    if (!waitingText_.empty()) {
        draw(waitingText_, now);
        return;
    }
    double elapsed = std::chrono::duration<double>(now - copyStart_).count();
    draw(progressText(done_, total_, elapsed, flushing_), now);
}

void ProgressLine::clear() {
    if (!enabled_ || !shown_)
        return;
    if (escapes_)
        std::fputs("\r\033[K", out_);
    else
        std::fprintf(out_, "\r%s\r", std::string(shownLength_, ' ').c_str());
    std::fflush(out_);
    shown_ = false;
    shownLength_ = 0;
}

void ProgressLine::draw(const std::string &text, Clock::time_point now) {
    lastDraw_ = now;
    if (shown_ && text == lastText_)
        return;
    lastText_ = text;
    // Carriage return, the text, then erase what a longer earlier line left to its right.
    if (escapes_)
        std::fprintf(out_, "\r%s\033[K", text.c_str());
    else
        std::fprintf(
            out_, "\r%s%s", text.c_str(),
            std::string(shownLength_ > text.size() ? shownLength_ - text.size() : 0, ' ').c_str());
    std::fflush(out_);
    shownLength_ = std::max(shownLength_, text.size());
    shown_ = true;
    everDrawn_ = true;
}

} // namespace quolbex::cli
