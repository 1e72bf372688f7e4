#pragma once

#include "engine/copy_job.h"
#include "engine/verify/checksum_list.h"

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

// What the program saw of its own output by the end of a job.
struct OutputEnd {
    bool written = true;     // everything printed on stdout arrived
    bool closed = false;     // the reader of stdout or stderr was gone: the record is cut short
    int stoppedStatus = 0;   // the platform's status for a stopped job (stoppedExitStatus())
    bool listWritten = true; // the checksum list asked for (--checksums) was written whole
};

// The status the program ends with after the job that gave `report`. The worst of what happened
// decides: a job stopped (or whose output's reader left, even after its last file) ends with
// `output.stoppedStatus`; a refused job, or one that did not start, with kExitRefused; files not
// copied, output or the checksum list not written with kExitSomeFailed; everything else with
// kExitCopied.
int exitStatusOf(const JobReport &report, const OutputEnd &output);

// The status of --check after `checked`: kExitRefused when the list could not be read or holds a
// line that is no entry, kExitSomeFailed when a file differs or cannot be read or the lines did
// not arrive (`written` false), else kExitCopied.
int exitStatusOfCheck(const ListCheck &checked, bool written);

// The status of a run that only printed text (the help, the version): kExitSomeFailed when the
// text did not arrive.
int exitStatusOfPrinting(bool written);

} // namespace quolbex::cli
