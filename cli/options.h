#pragma once

#include "engine/defaults.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quolbex::cli {

// The command line's settings. The texts are kept exactly as given, so that the copy job reads
// and checks them as it reads the window's fields; only the extension list is rewritten into
// the field's form (see extensionListText).
struct Options {
    std::string source;                               // SOURCE: the tree to gather from
    std::string destination;                          // DESTINATION: the folder to copy into
    std::string extensions = defaults::kExtensions;   // --extensions, in the field Text7's form
    std::string minimumSize = defaults::kMinimumSize; // --min-size, as the field Text6
    std::string prefix = defaults::kPrefix;           // --prefix, as the field Text3
    std::string digits = defaults::kDigits;           // --digits, as the field Text4
    std::string start = defaults::kStart;             // --start, as the field Text5
    bool keepNames = false;                           // --keep-names: Option2 selected
    bool dryRun = false;                              // --dry-run
    bool quiet = false;                               // --quiet
    bool verbose = false;                             // --verbose
    bool verify = false;                              // --verify
    std::optional<std::string> checksums;             // --checksums FILE
    std::optional<std::string> check;                 // --check FILE
};

enum class Command {
    Run,        // options are valid: run the job
    Help,       // print the help text
    Version,    // print the version
    Check,      // check the checksum list options.check
    UsageError, // the command line is malformed; `error` says how
};

struct ParsedCommandLine {
    Command command = Command::UsageError;
    Options options;   // valid when command is Run
    std::string error; // one line without the program name, valid for UsageError
};

// Reads the command line (arguments after the program name). Options and the two operands may
// come in any order; "--" ends the options. Values are not checked here: the job checks them.
ParsedCommandLine parseCommandLine(const std::vector<std::string> &arguments);

// The extension list of --extensions as the job reads the field Text7: `given` holds entries
// separated by ";" or ",", the last one needing no closing mark ("jpg", "jpg,png", "jpg; png;");
// each entry without the white space at its ends, empty ones left out, is closed by ";" in the
// result ("jpg;png;"). Nothing when no entry is left ("", ";", " , "): a list that can match no
// file is a mistake on a command line.
std::optional<std::string> extensionListText(std::string_view given);

// The text that --help prints.
std::string helpText();

// How one option is spelled on the command line.
struct OptionSpelling {
    char shortName;            // '\0' when the option has only a long form
    std::string_view longName; // without the leading "--"
    bool takesValue;
};

// Every option that parseCommandLine takes, in the order the help text lists them: for the
// documentation's checks.
std::vector<OptionSpelling> knownOptions();

} // namespace quolbex::cli
