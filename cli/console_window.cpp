#include "console_window.h"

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
    if (!options_.dryRun)
        return;
    // The plan goes to stdout and the progress line to stderr; on one terminal they share the
    // screen, so the line is taken away first.
    if (stdoutIsTerminal_)
        progress_.clear();
    std::string line;
    line.reserve(source.size() + target.size() + 2);
    line += source;
    line += '\t';
    line += target;
    line += '\n';
    printLine(stdout, line);
}

void ConsoleWindow::fileFailed(const std::string &path, const std::string &reason) {
    progress_.clear();
    // One write per line, so that lines from a pipe reader's view never interleave.
    printLine(stderr, "quolbex-cli: " + path + ": " + reason + "\n");
}

void ConsoleWindow::printLine(std::FILE *out, const std::string &line) {
    // stdout to a pipe is buffered: its reader's end shows at the write that empties the buffer.
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size() && errno == EPIPE)
        outputClosed_ = true;
}

} // namespace quolbex::cli
