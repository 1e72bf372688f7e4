#include "console_window.h"

#include "console.h"
#include "engine/escaped_text.h"
#include "quoted_name.h"
#include "report_text.h"
#include "write_failure.h"

namespace quolbex::cli {

ConsoleWindow::ConsoleWindow(const Options &options, bool showProgress)
    : options_(options), progress_(stderr, showProgress, showProgress && takesEscapes(stderr)),
      stdoutIsTerminal_(isTerminal(stdout)) {}

void ConsoleWindow::yield() {
    watchOutput();
    if (onYield_)
        onYield_();
    progress_.tick();
}

void ConsoleWindow::keepAlive() {
    watchOutput();
    if (onYield_)
        onYield_();
    progress_.measuring();
}

void ConsoleWindow::fileCopied(const std::string &source, const std::string &target) {
    if (!options_.dryRun && !options_.verbose)
        return;
    // The lines go to stdout and the progress line to stderr; on one terminal they share the
    // screen, so the progress line is taken away first.
    if (stdoutIsTerminal_)
        progress_.clear();
    // Escaped, so that the one tab and the newline are the line's only ones.
    std::string line = escapedText(source);
    line += '\t';
    line += escapedText(target);
    line += '\n';
    printLine(stdout, line);
    linesPending_ = true;
}

void ConsoleWindow::watchOutput() {
    // A dry run prints as it goes: its buffer fills soon, and a write finds a reader gone.
    if (outputClosed_ || options_.dryRun || !options_.verbose)
        return;
    // The lines of --verbose come in bursts, as a flush puts the names of a batch of copies on
    // the disk. Each burst goes out at the next yield, so that a reader such as "head -1" has
    // its lines, and may leave, while the job runs.
    if (linesPending_) {
        linesPending_ = false;
        if (std::fflush(stdout) != 0) {
            stdoutWriteFailure().noteFailed();
            if (writeFoundNoReader()) {
                outputClosed_ = true;
                return;
            }
        }
    }
    // A reader that left is seen without a write, also while no copy gets its name.
    constexpr auto kLookInterval = std::chrono::milliseconds(20);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLook_ < kLookInterval)
        return;
    lastLook_ = now;
    if (pipeReaderGone(stdout))
        outputClosed_ = stdoutReaderGone_ = true;
}

void ConsoleWindow::waitingForOtherJob(bool waiting) {
    const std::string text =
        "waiting for another job in " + quotedName(options_.destination) + " ...";
    if (progress_.enabled()) {
        progress_.waiting(waiting, text);
        return;
    }
    // Without a progress line (not a terminal), the wait is said once on its own line, unless
    // the user asked for quiet.
    if (waiting && !options_.quiet)
        printLine(stderr, "quolbex-cli: " + text + "\n");
}

void ConsoleWindow::helperThreadRefused(const std::error_code &reason) {
    // Only slower, not wrong: said where the user asked to hear what the job does.
    if (!options_.verbose)
        return;
    progress_.clear();
    printLine(stderr, "quolbex-cli: the system refused a helper thread (" + reason.message() +
                          "); the job goes on without it, more slowly\n");
}

void ConsoleWindow::fileFailed(const std::string &path, const fs::Error &error) {
    progress_.clear();
    // One write per line, so that lines from a pipe reader's view never interleave.
    printLine(stderr, "quolbex-cli: " + failureText(path, error) + "\n");
}

void ConsoleWindow::printLine(std::FILE *out, const std::string &line) {
    // stdout to a pipe is buffered: its reader's end shows at the write that empties the buffer.
    if (std::fwrite(line.data(), 1, line.size(), out) == line.size())
        return;
    if (out == stdout)
        stdoutWriteFailure().noteFailed();
    if (writeFoundNoReader())
        outputClosed_ = true;
}

} // namespace quolbex::cli
