#pragma once

#include "engine/job_report.h"
#include "options.h"

#include <cstdint>
#include <string>

namespace quolbex::cli {

// A byte count for people: "512 B", "19.5 KiB", "3.0 GiB", up to "8.0 EiB" for the largest.
std::string formatBytes(std::int64_t bytes);
// A transfer rate from a byte count and the seconds it took: "12.4 MiB/s"; "0 B/s" for no time.
std::string formatRate(std::int64_t bytes, double seconds);
// A time span in whole seconds as "m:ss" or "h:mm:ss".
std::string formatClock(std::int64_t seconds);

// Why the job refused the command line's values, in plain words, without the program name.
std::string refusalText(const JobReport &report, const Options &options);

// What the destination's file system could not keep of the copies, said once at the end of a
// job, without the program name: "'DESTINATION': the file system did not keep the permission bits
// of the copies"; empty when it kept everything.
std::string metadataText(const JobReport &report, const Options &options);

// The line that reports the file `path` not copied for `error`, without the program name:
// "'/cards/a.jpg': cannot open for reading: Permission denied".
std::string failureText(const std::string &path, const fs::Error &error);

// The line printed at the end of a job that ran, without a newline, e.g.
// "3 files copied, 58.6 KiB (60000 bytes) in 0.02 s, 2.9 MiB/s", followed by ", 2 not copied"
// and ", 5 not known to be kept" (copies named before a flush that failed) when there are any:
// the three counts add up to the files the job selected. Then what is no file: ", 1 folder not
// read" and ", destination not flushed" (or "not opened").
std::string summaryText(const JobReport &report, const Options &options, double seconds);

} // namespace quolbex::cli
