#include "report_text.h"

#include "engine/escaped_text.h"
#include "engine/naming/number_text.h"
#include "quoted_name.h"
#include "ui/job_presentation.h"

#include <array>
#include <cstdio>

namespace quolbex::cli {

namespace {

// A byte amount, whole or not, in the largest binary unit that keeps it below 1024 once it is
// rounded to what is printed: 1048575 bytes is "1.0 MiB", never "1024.0 KiB".
std::string formatAmount(double bytes) {
    const double magnitude = bytes < 0 ? -bytes : bytes;
    std::array<char, 48> text{};
    if (magnitude < 1023.5) {
        std::snprintf(text.data(), text.size(), "%.0f B", bytes);
        return text.data();
    }
    static constexpr std::array<const char *, 6> kUnits{"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = bytes / 1024.0;
    std::size_t unit = 0;
    while ((value >= 1023.95 || value <= -1023.95) && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[unit]);
    return text.data();
}

} // namespace

std::string formatBytes(std::int64_t bytes) {
    // Whole bytes are printed exactly; the conversion to double only rounds what is printed
    // with a fraction anyway.
    if (bytes < 1024 && bytes > -1024)
        return std::to_string(bytes) + " B";
    return formatAmount(static_cast<double>(bytes));
}

std::string formatRate(std::int64_t bytes, double seconds) {
    // The rate stays a double: bytes over a tiny time may exceed any integer.
    return formatAmount(seconds > 0.0 ? static_cast<double>(bytes) / seconds : 0.0) + "/s";
}

std::string formatClock(std::int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    std::array<char, 32> text{};
    if (seconds >= 3600)
        std::snprintf(
            text.data(), text.size(), "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text.data(), text.size(), "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text.data();
}

std::string refusalText(const JobReport &report, const Options &options) {
    switch (report.refusal) {
    case Refusal::NoSource:
        return "no source folder given (SOURCE is empty)";
    case Refusal::NoDestination:
        return "no destination folder given (DESTINATION is empty)";
    case Refusal::SourceMissing:
        return "source folder " + quotedName(options.source) + " does not exist or is not a folder";
    case Refusal::DestinationMissing:
        return "destination folder " + quotedName(options.destination) +
               " does not exist or is not a folder";
    case Refusal::BadStart:
        return "start number " + quotedName(options.start) +
               " is not a whole number from -2147483648 to 2147483647";
    case Refusal::BadDigits:
        return "number of digits " + quotedName(options.digits) +
               " is not a whole number of at most " + std::to_string(kMaxDigits);
    case Refusal::BadSize:
        return "minimum size " + quotedName(options.minimumSize) +
               " is not a number of bytes (such as 20000 or 1.5)";
    case Refusal::BadPrefix:
        return "name prefix " + quotedName(options.prefix) + " contains " +
               refusedCharacterWords(report.refusedCharacter);
    case Refusal::None:
        break;
    }
    // A refusal this program does not know by its code.
    return "the job was refused";
}

std::string metadataText(const JobReport &report, const Options &options) {
    const char *lost = report.timesNotKept && report.permissionsNotKept
                           ? "the modification times and permission bits"
                       : report.timesNotKept       ? "the modification times"
                       : report.permissionsNotKept ? "the permission bits"
                                                   : nullptr;
    if (lost == nullptr)
        return {};
    return quotedName(options.destination) + ": the file system did not keep " + lost +
           " of the copies";
}

std::string failureText(const std::string &path, const fs::Error &error) {
    std::string reason;
    switch (error.operation) {
    // The reasons that name a second file: the one in the destination that was in the way.
    case fs::Operation::ExistingReadOnly:
        reason = "the existing " + quotedName(error.path) + " is read-only";
        break;
    case fs::Operation::ExistingIsSource:
        reason = "the existing " + quotedName(error.path) + " is a file of the source tree";
        break;
    default:
        // The system's words, kept on the line.
        reason = escapedText(error.message());
        break;
    }
    return quotedName(path) + ": " + reason;
}

std::string summaryText(const JobReport &report, const Options &options, double seconds) {
    std::string text;
    if (report.end == JobEnd::Stopped)
        text += "stopped: ";
    text += std::to_string(report.filesCopied) + (report.filesCopied == 1 ? " file" : " files");
    text += options.dryRun ? " would be copied, " : " copied, ";
    text += formatBytes(report.bytesCopied) + " (" + std::to_string(report.bytesCopied) + " bytes)";
    std::array<char, 32> secondsText{};
    std::snprintf(secondsText.data(), secondsText.size(), "%.2f", seconds);
    text += " in " + std::string(secondsText.data()) + " s";
    // A dry run reads no file's content, so its rate would mean nothing.
    if (!options.dryRun)
        text += ", " + formatRate(report.bytesCopied, seconds);
    if (report.filesNotCopied > 0)
        text += ", " + std::to_string(report.filesNotCopied) + " not copied";
    if (report.notKnownKept > 0)
        text += ", " + std::to_string(report.notKnownKept) + " not known to be kept";
    // Each was reported on its own line as it failed; said here too, as no file is counted
    // for them.
    if (report.foldersNotRead > 0)
        text += ", " + std::to_string(report.foldersNotRead) +
                (report.foldersNotRead == 1 ? " folder not read" : " folders not read");
    if (report.destinationError)
        text += report.destinationError->operation == fs::Operation::Flush
                    ? ", destination not flushed"
                    : ", destination not opened";
    return text;
}

} // namespace quolbex::cli
