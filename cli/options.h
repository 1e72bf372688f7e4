#pragma once

#include <string>
#include <vector>

namespace quolbex::cli {

// The command line's settings. The texts are kept exactly as given, so that the copy job reads
// and checks them as it reads the window's fields.
struct Options {
    std::string source;      // SOURCE: the tree to gather from
    std::string destination; // DESTINATION: the folder to copy into
    std::string extensions = "jpg;jpeg;mpg;mpeg;wmv;asf;avi;"; // --extensions, as the field Text7
    std::string minimumSize = "20000";                         // --min-size, as the field Text6
    std::string prefix = "Nume";                               // --prefix, as the field Text3
    std::string digits = "6";                                  // --digits, as the field Text4
    std::string start = "1";                                   // --start, as the field Text5
    bool keepNames = false;                                    // --keep-names: Option2 selected
    bool dryRun = false;                                       // --dry-run
    bool quiet = false;                                        // --quiet
    bool verbose = false;                                      // --verbose
};

enum class Command {
    Run,        // options are valid: run the job
    Help,       // print the help text
    Version,    // print the version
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

// The text that --help prints.
std::string helpText();

} // namespace quolbex::cli
