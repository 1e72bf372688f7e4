// quolbex_bench_driver: runs the engine's copy job on a tree with no front end around it, so that
// bench/run can time the engine alone.
//
//   quolbex_bench_driver [--measure-only] [quolbex-cli's options] SOURCE DESTINATION
//
// The options are read by quolbex-cli's own parser. --measure-only ends the process as soon as the
// measuring pass is over (when the job sets the progress range) and prints the measured byte total,
// so that the process's time is that of the checks and the measuring pass only. Otherwise it
// prints "files bytes failures" of the job.

#include "cli/options.h"
#include "engine/copy_job.h"
#include "engine/job_window.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class DriverWindow final : public quolbex::JobWindow {
public:
    DriverWindow(const quolbex::cli::Options &options, bool measureOnly)
        : options_(options), measureOnly_(measureOnly) {}

    std::string sourceFolder() override { return options_.source; }
    std::string destinationFolder() override { return options_.destination; }
    std::string extensionText() override { return options_.extensions; }
    std::string minimumSizeText() override { return options_.minimumSize; }
    std::string digitsText() override { return options_.digits; }
    std::string prefixText() override { return options_.prefix; }
    std::string startText() override { return options_.start; }
    bool keepNames() override { return options_.keepNames; }

    void showMessage(const std::string &text) override {
        std::fprintf(stderr, "quolbex_bench_driver: %s\n", text.c_str());
    }
    void setStatusText(const std::string &) override {}
    void setProgressRange(std::int64_t maximum) override {
        if (!measureOnly_)
            return;
        // The range is the measured total; the copy pass would begin next.
        std::printf("%lld\n", static_cast<long long>(maximum));
        std::fflush(stdout);
        ::_exit(0);
    }
    void setProgressValue(std::int64_t) override {}
    void attachProgressBar(int, int) override {}
    void setBarColor(std::uint32_t) override {}
    void yield() override {}
    void fileFailed(const std::string &path, const std::string &reason) override {
        std::fprintf(stderr, "quolbex_bench_driver: %s: %s\n", path.c_str(), reason.c_str());
    }

private:
    const quolbex::cli::Options &options_;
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

    const quolbex::cli::ParsedCommandLine parsed = quolbex::cli::parseCommandLine(arguments);
    if (parsed.command != quolbex::cli::Command::Run) {
        std::fprintf(stderr,
                     "quolbex_bench_driver: %s\nusage: quolbex_bench_driver "
                     "[--measure-only] [quolbex-cli's options] SOURCE DESTINATION\n",
                     parsed.error.empty() ? "no job to run" : parsed.error.c_str());
        return 2;
    }

    DriverWindow window(parsed.options, measuring);
    quolbex::CopyJob job(window);
    quolbex::JobOptions options;
    options.dryRun = parsed.options.dryRun;
    const quolbex::JobReport report = job.run(options);
    if (report.end == quolbex::JobEnd::Refused)
        return 2;
    std::printf("%lld %lld %lld\n", static_cast<long long>(report.filesCopied),
                static_cast<long long>(report.bytesCopied),
                static_cast<long long>(report.failureCount));
    return report.failureCount == 0 ? 0 : 1;
}
