#include "console_window.h"

#include "console.h"

namespace quolbex::cli {

ConsoleWindow::ConsoleWindow(const Options &options, bool showProgress)
    : options_(options), progress_(stderr, showProgress, showProgress && takesEscapes(stderr)),
      stdoutIsTerminal_(isTerminal(stdout)) {}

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
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void ConsoleWindow::fileFailed(const std::string &path, const std::string &reason) {
    progress_.clear();
    // One write per line, so that lines from a pipe reader's view never interleave.
    std::string line = "quolbex-cli: " + path + ": " + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace quolbex::cli
