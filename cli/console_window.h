#pragma once

#include "engine/job_window.h"
#include "options.h"
#include "progress_line.h"

#include <chrono>
#include <cstdio>
#include <functional>

namespace quolbex::cli {

// The copy job's window on a console: the fields are the command line's texts, the progress
// bar is a line on stderr, each copied file of a dry run (or of any run with --verbose) is a
// line "SOURCE<TAB>TARGET" on stdout, and each failure a line on stderr. Paths are escaped, so
// that each stays on its line.
class ConsoleWindow : public JobWindow {
public:
    // `showProgress`: draw the progress line on stderr (a terminal, not --quiet).
    ConsoleWindow(const Options &options, bool showProgress);

    // Called at every yield and keep-alive of the job, before anything else there.
    void setOnYield(std::function<void()> onYield) { onYield_ = std::move(onYield); }

    // Removes the progress line at the end of the job.
    void finish() { progress_.clear(); }

    // Whether a line could not be printed because the reader of stdout or stderr is gone (the
    // program ignores SIGPIPE): the job is then to stop, as it would have been ended.
    bool outputClosed() const { return outputClosed_; }
    // Whether the reader of stdout was seen gone without a write that failed.
    bool stdoutReaderGone() const { return stdoutReaderGone_; }

    std::string sourceFolder() override { return options_.source; }
    std::string destinationFolder() override { return options_.destination; }
    std::string extensionText() override { return options_.extensions; }
    std::string minimumSizeText() override { return options_.minimumSize; }
    std::string digitsText() override { return options_.digits; }
    std::string prefixText() override { return options_.prefix; }
    std::string startText() override { return options_.start; }
    bool keepNames() override { return options_.keepNames; }

    // The job's phases, refusal and end are the window's to show: a refusal is printed from the
    // report's refusal code, and the closing list of failures was printed file by file.
    void setProgressRange(std::int64_t maximum) override { progress_.startCopy(maximum); }
    void setProgressValue(std::int64_t value) override { progress_.setDone(value); }
    void yield() override;
    void flushStarted() override { progress_.flushStarted(); }
    void keepAlive() override;
    void helperThreadRefused(const std::error_code &reason) override;
    void waitingForOtherJob(bool waiting) override;

    void fileCopied(const std::string &source, const std::string &target) override;
    void fileFailed(const std::string &path, const fs::Error &error) override;

private:
    // Writes a whole line to `out`, noting a reader that is gone.
    void printLine(std::FILE *out, const std::string &line);
    // At a yield: sends on the lines of the copies named since the last one, and looks whether
    // the reader of stdout is gone.
    void watchOutput();

    const Options &options_;
    ProgressLine progress_;
    std::function<void()> onYield_;
    bool stdoutIsTerminal_;
    bool outputClosed_ = false;
    bool stdoutReaderGone_ = false;
    bool linesPending_ = false; // lines of --verbose written to stdout's buffer, not sent on
    std::chrono::steady_clock::time_point lastLook_; // when watchOutput() last asked the system
};

} // namespace quolbex::cli
