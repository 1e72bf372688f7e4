// quolbex_bench_driver: runs the engine's copy job on a tree with no front end around it, so that
// bench/run can time the engine alone.
//
//   quolbex_bench_driver [--measure-only | --dry-run] [-k] [-e LIST] [-m BYTES] [-p PREFIX]
//                        [-d DIGITS] [-s START] SOURCE DESTINATION
//
// --measure-only ends the process as soon as the measuring pass is over (when the job sets the
// progress range) and prints the measured byte total, so that the process's time is that of the
// checks and the measuring pass only. Otherwise it prints "files bytes failures" of the job.

#include "engine/copy_job.h"
#include "engine/job_window.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

struct Settings {
    std::string source;
    std::string destination;
    std::string extensions = "jpg;jpeg;mpg;mpeg;wmv;asf;avi;";
    std::string minimumSize = "20000";
    std::string prefix = "Nume";
    std::string digits = "6";
    std::string start = "1";
    bool keepNames = false;
    bool measureOnly = false;
    bool dryRun = false;
};

class DriverWindow final : public quolbex::JobWindow {
public:
    explicit DriverWindow(const Settings &settings) : settings_(settings) {}

    std::string sourceFolder() override { return settings_.source; }
    std::string destinationFolder() override { return settings_.destination; }
    std::string extensionText() override { return settings_.extensions; }
    std::string minimumSizeText() override { return settings_.minimumSize; }
    std::string digitsText() override { return settings_.digits; }
    std::string prefixText() override { return settings_.prefix; }
    std::string startText() override { return settings_.start; }
    bool keepNames() override { return settings_.keepNames; }

    void showMessage(const std::string &text) override {
        std::fprintf(stderr, "quolbex_bench_driver: %s\n", text.c_str());
    }
    void setStatusText(const std::string &) override {}
    void setProgressRange(std::int64_t maximum) override {
        if (!settings_.measureOnly)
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
    const Settings &settings_;
};

[[noreturn]] void usage() {
    std::fputs("usage: quolbex_bench_driver [--measure-only | --dry-run] [-k] [-e LIST] "
               "[-m BYTES] [-p PREFIX] [-d DIGITS] [-s START] SOURCE DESTINATION\n",
               stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char **argv) {
    Settings settings;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (std::strcmp(arg, "--measure-only") == 0)
            settings.measureOnly = true;
        else if (std::strcmp(arg, "--dry-run") == 0)
            settings.dryRun = true;
        else if (std::strcmp(arg, "-k") == 0)
            settings.keepNames = true;
        else if (std::strcmp(arg, "-e") == 0)
            settings.extensions = value();
        else if (std::strcmp(arg, "-m") == 0)
            settings.minimumSize = value();
        else if (std::strcmp(arg, "-p") == 0)
            settings.prefix = value();
        else if (std::strcmp(arg, "-d") == 0)
            settings.digits = value();
        else if (std::strcmp(arg, "-s") == 0)
            settings.start = value();
        else if (arg[0] == '-')
            usage();
        else if (positional == 0 && ++positional)
            settings.source = arg;
        else if (positional == 1 && ++positional)
            settings.destination = arg;
        else
            usage();
    }
    if (positional != 2)
        usage();

    DriverWindow window(settings);
    quolbex::CopyJob job(window);
    quolbex::JobOptions options;
    options.dryRun = settings.dryRun;
    const quolbex::JobReport report = job.run(options);
    if (report.end == quolbex::JobEnd::Refused)
        return 2;
    std::printf("%lld %lld %lld\n", static_cast<long long>(report.filesCopied),
                static_cast<long long>(report.bytesCopied),
                static_cast<long long>(report.failureCount));
    return report.failureCount == 0 ? 0 : 1;
}
