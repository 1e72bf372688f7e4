#include "console_window.h"

#include "engine/escaped_text.h"

#include <cerrno>

#include <unistd.h>

namespace quolbex::cli {

ConsoleWindow::ConsoleWindow(const Options &options, bool showProgress)
    : options_(options), progress_(stderr, showProgress), stdoutIsTerminal_(isatty(1) == 1) {}

void ConsoleWindow::yield() {
    if (onYield_)
        onYield_();
    progress_.tick();
}

void ConsoleWindow::keepAlive() {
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
}

void ConsoleWindow::fileFailed(const std::string &path, const std::string &reason) {
    progress_.clear();
    // One write per line, so that lines from a pipe reader's view never interleave.
    printLine(stderr, "quolbex-cli: " + escapedText(path) + ": " + escapedText(reason) + "\n");
}

void ConsoleWindow::printLine(std::FILE *out, const std::string &line) {
    // stdout to a pipe is buffered: its reader's end shows at the write that empties the buffer.
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size() && errno == EPIPE)
        outputClosed_ = true;
}

} // namespace quolbex::cli
