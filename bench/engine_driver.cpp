// quolbex_bench_driver: runs the engine's copy job on a tree with no front end around it, so that
// bench/run can time the engine alone.
//
//   quolbex_bench_driver [--measure-only] [--ahead-workers N] [quolbex-cli's options] SOURCE
//                        DESTINATION
//
// The options are read by quolbex-cli's own parser and the job runs in its console window, with
// no progress line. --measure-only ends the process as soon as the measuring pass is over (when
// the job sets the progress range) and prints the measured byte total, so that the process's time
// is that of the checks and the measuring pass only. Otherwise it prints "files bytes failures"
// of the job.

#include "cli/console_window.h"
#include "cli/options.h"
#include "cli/report_text.h"
#include "engine/copy_job.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class DriverWindow final : public quolbex::cli::ConsoleWindow {
public:
    DriverWindow(const quolbex::cli::Options &options, bool measureOnly)
        : ConsoleWindow(options, false), measureOnly_(measureOnly) {}

    void setProgressRange(std::int64_t maximum) override {
        if (!measureOnly_) {
            ConsoleWindow::setProgressRange(maximum);
            return;
        }
        // The range is the measured total; the copy pass would begin next.
        std::printf("%lld\n", static_cast<long long>(maximum));
        std::fflush(stdout);
        ::_exit(0);
    }

private:
    bool measureOnly_;
};

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The driver's one option of its own; "--" still lets an operand be spelled like it.
    const auto optionsEnd = std::find(arguments.begin(), arguments.end(), "--");
    const auto measureOnly = std::find(arguments.begin(), optionsEnd, "--measure-only");
    const bool measuring = measureOnly != optionsEnd;
    if (measuring)
        arguments.erase(measureOnly);
    // --ahead-workers N: how many threads copy small files ahead (0: none; without the option:
    // the engine's choice).
    std::optional<unsigned> aheadWorkers;
    const auto ownEnd = std::find(arguments.begin(), arguments.end(), "--");
    const auto workers = std::find(arguments.begin(), ownEnd, "--ahead-workers");
    if (workers != ownEnd && workers + 1 != ownEnd) {
        aheadWorkers = static_cast<unsigned>(std::stoul(*(workers + 1)));
        arguments.erase(workers, workers + 2);
    }

    const quolbex::cli::ParsedCommandLine parsed = quolbex::cli::parseCommandLine(arguments);
    if (parsed.command != quolbex::cli::Command::Run) {
        std::fprintf(stderr,
                     "quolbex_bench_driver: %s\nusage: quolbex_bench_driver "
                     "[--measure-only] [--ahead-workers N] [quolbex-cli's options] SOURCE "
                     "DESTINATION\n",
                     parsed.error.empty() ? "no job to run" : parsed.error.c_str());
        return 2;
    }

    DriverWindow window(parsed.options, measuring);
    quolbex::CopyJob job(window);
    quolbex::JobOptions options;
    options.dryRun = parsed.options.dryRun;
    options.copyAheadWorkers = aheadWorkers;
    const quolbex::JobReport report = job.run(options);
    if (report.end == quolbex::JobEnd::Refused) {
        std::fprintf(stderr, "quolbex_bench_driver: %s\n",
                     quolbex::cli::refusalText(report, parsed.options).c_str());
        return 2;
    }
    std::printf("%lld %lld %lld\n", static_cast<long long>(report.filesCopied),
                static_cast<long long>(report.bytesCopied),
                static_cast<long long>(report.failureCount));
    return report.failureCount == 0 ? 0 : 1;
}
