// quolbex-cli: runs the copy job of the window program from a command line, for machines with no
// desktop, for scripts and for measuring the engine.

#include "console.h"
#include "console_window.h"
#include "engine/copy_job.h"
#include "engine/escaped_text.h"
#include "engine/threads/process_limits.h"
#include "engine/verify/checksum_list.h"
#include "exit_status.h"
#include "options.h"
#include "quoted_name.h"
#include "report_text.h"
#include "stop_signal.h"
#include "write_failure.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quolbex;
using namespace quolbex::cli;

void printError(const std::string &text) {
    std::string line = "quolbex-cli: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Writes `text` to stdout, noting a failure for flushStdout().
void printOut(const std::string &text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        stdoutWriteFailure().noteFailed();
}

// Flushes stdout and reports whether everything printed there arrived (a full disk or a
// closed pipe may be seen only here), saying why not: the first failed write's reason.
bool flushStdout() {
    const std::optional<int> failure = flushFailure(stdout, stdoutWriteFailure());
    if (!failure)
        return true;
    printError(std::string("cannot write to standard output: ") + std::strerror(*failure));
    return false;
}

// The checksum list the job is to write, when asked for; false when it cannot be written there,
// which is said before anything is copied, not after an hour's import.
bool prepareChecksums(const Options &options, std::optional<ChecksumList> &checksums) {
    if (!options.checksums || options.dryRun)
        return true;
    checksums.emplace(*options.checksums, options.destination);
    if (const std::optional<std::string> error = checksums->checkPlace()) {
        printError(quotedName(*options.checksums) + ": " + *error);
        return false;
    }
    return true;
}

// Writes the checksum list of a job that ran; false when it cannot be written whole.
bool writeChecksums(const ChecksumList &checksums, const std::string &path) {
    for (const std::string &name : checksums.unlisted())
        printError(quotedName(name) + ": a name with a line end cannot be listed in " +
                   quotedName(path));
    if (const std::optional<std::string> error = checksums.write()) {
        printError(quotedName(path) + ": " + *error);
        return false;
    }
    return checksums.unlisted().empty();
}

int runJob(const Options &options) {
    bool showProgress = !options.quiet && isTerminal(stderr);
    ConsoleWindow window(options, showProgress);
    CopyJob job(window);
    installStopHandlers(job, options.destination);
    // A signal that came before the job began (which clears its stop request) is passed on
    // again at the job's first yield. Output nobody reads any more stops the job too.
    window.setOnYield([&job, &window] {
        if (stopWasRequested() || window.outputClosed())
            job.stop();
    });

    std::optional<ChecksumList> checksums;
    if (!prepareChecksums(options, checksums))
        return kExitRefused;
    auto started = std::chrono::steady_clock::now();
    JobReport report = job.run(JobOptions{.dryRun = options.dryRun,
                                          .verify = options.verify && !options.dryRun,
                                          .checksums = checksums ? &*checksums : nullptr});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    window.finish();

    struct Ended {
        ~Ended() { jobEnded(); }
    } ended;
    OutputEnd output;
    if (report.end == JobEnd::Refused) {
        printError(refusalText(report, options));
    } else if (report.end == JobEnd::Ignored) {
        // Cannot happen with one job per process; said plainly rather than passed over.
        printError("the job did not start");
    } else {
        if (report.end == JobEnd::OutOfMemory)
            printError("out of memory: the job was abandoned; the copies it reported are complete");
        // The list of the copies counted, written after the job's last flush.
        if (checksums)
            output.listWritten = writeChecksums(*checksums, *options.checksums);
        // Once a job, after the failures of its files.
        if (const std::string note = metadataText(report, options); !note.empty())
            printError(note);

        // In a dry run and with --verbose stdout holds only the lines of the files.
        const std::string summary = summaryText(report, options, seconds) + "\n";
        if (options.dryRun || options.verbose)
            std::fwrite(summary.data(), 1, summary.size(), stderr);
        else
            printOut(summary);
        output.written = flushStdout();
        if (output.written && window.stdoutReaderGone()) {
            printError(std::string("cannot write to standard output: ") + std::strerror(EPIPE));
            output.written = false;
        }
        output.closed = window.outputClosed();
        output.stoppedStatus = stoppedExitStatus(output.closed);
    }
    return exitStatusOf(report, output);
}

// --check FILE: one line a file on standard output, "PATH: OK" or "PATH: FAILED", the reason on
// standard error; 0 when every file holds its listed content.
int checkChecksums(const std::string &listPath) {
    bool printed = true;
    const ListCheck checked =
        checkList(listPath, [&](const std::string &path, const std::string &problem) {
            // A record, like --verbose's lines: the path escaped, without quotes.
            const std::string line =
                escapedText(path) + (problem.empty() ? ": OK\n" : ": FAILED\n");
            if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
                stdoutWriteFailure().noteFailed();
                printed = false;
            }
            if (!problem.empty()) {
                std::fflush(stdout);
                printError(quotedName(path) + ": " + problem);
            }
        });
    if (checked.listError) {
        printError(quotedName(listPath) + ": " + *checked.listError);
        return exitStatusOfCheck(checked, true);
    }
    std::string summary =
        std::to_string(checked.good) +
        (checked.good == 1 ? " file holds its listed content" : " files hold their listed content");
    if (checked.differing > 0)
        summary += ", " + std::to_string(checked.differing) +
                   (checked.differing == 1 ? " differs" : " differ");
    if (checked.unreadable > 0)
        summary += ", " + std::to_string(checked.unreadable) + " missing or unreadable";
    summary += "\n";
    std::fwrite(summary.data(), 1, summary.size(), stderr);
    printed = flushStdout() && printed;
    return exitStatusOfCheck(checked, printed);
}

} // namespace

int main(int argc, char **argv) {
    prepareStandardStreams();
    // A failure leaves the usual limit, which serves all but the deepest trees.
    (void)raiseOpenFileLimit();
    std::vector<std::string> arguments;
    std::string unreadable;
    if (!commandLineArguments(argc, argv, arguments, unreadable)) {
        printError(unreadable);
        return kExitRefused;
    }
    ParsedCommandLine parsed = parseCommandLine(arguments);
    switch (parsed.command) {
    case Command::Help:
        printOut(helpText());
        return exitStatusOfPrinting(flushStdout());
    case Command::Version:
        printOut("quolbex-cli " QUOLBEX_VERSION "\n");
        return exitStatusOfPrinting(flushStdout());
    case Command::UsageError:
        printError(parsed.error + " (see 'quolbex-cli --help')");
        return kExitRefused;
    case Command::Check:
        return checkChecksums(*parsed.options.check);
    case Command::Run:
        break;
    }
    try {
        return runJob(parsed.options);
    } catch (const std::bad_alloc &) {
        // Met outside the job (which abandons itself when it runs out), before anything is
        // copied or after everything is said.
        printError("out of memory");
        return kExitSomeFailed;
    }
}
