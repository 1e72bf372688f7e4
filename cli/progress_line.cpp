#include "progress_line.h"

#include "report_text.h"

#include <algorithm>
#include <array>

namespace quolbex::cli {

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
}

std::string progressText(std::int64_t done, std::int64_t total, double elapsed) {
    done = std::clamp<std::int64_t>(done, 0, std::max<std::int64_t>(total, 0));
    // An empty job (nothing to copy, or only empty files) is complete from the start.
    int percent =
        total > 0 ? static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total))
                  : 100;
    std::string text = formatBytes(done) + " of " + formatBytes(total);
    std::array<char, 16> percentText{};
    std::snprintf(percentText.data(), percentText.size(), "  %3d%%  ", percent);
    text += percentText.data();
    if (total > 0 && done == total) {
        // Every file is in place; the job now waits for the destination's flush to disk.
        text += "writing to disk ...";
    } else if (elapsed > 0.0 && done > 0) {
        double rate = static_cast<double>(done) / elapsed;
        text += formatRate(done, elapsed);
        auto left = static_cast<std::int64_t>(static_cast<double>(total - done) / rate + 0.5);
        text += "  " + formatClock(left) + " left";
    } else {
        text += "--  --:-- left";
    }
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
    copyStart_ = Clock::now();
    draw(progressText(0, total_, 0.0), copyStart_);
}

void ProgressLine::tick() {
    if (!enabled_ || !copying_)
        return;
    Clock::time_point now = Clock::now();
    if (everDrawn_ && now - lastDraw_ < kRedrawInterval)
        return;
    double elapsed = std::chrono::duration<double>(now - copyStart_).count();
    draw(progressText(done_, total_, elapsed), now);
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
