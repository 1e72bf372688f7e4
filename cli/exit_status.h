#pragma once

#include <string_view>
#include <vector>

namespace quolbex::cli {

// How quolbex-cli ends. A stopped job's status is the platform's own: stoppedExitStatus().
constexpr int kExitCopied = 0;     // every qualifying file copied, or help or version printed
constexpr int kExitSomeFailed = 1; // some files not copied, or the output could not be written
constexpr int kExitRefused = 2;    // the job refused, or the command line malformed

struct ExitStatus {
    int code;
    std::string_view signalName; // the signal a stopped job's status stands for, or ""
};

// Every status the program can end with, for the documentation's checks: the three above and
// each of stoppedExitStatus()'s.
std::vector<ExitStatus> exitStatuses();

} // namespace quolbex::cli
