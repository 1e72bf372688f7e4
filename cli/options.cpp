#include "options.h"

#include "engine/naming/copy_name.h"
#include "engine/naming/number_text.h"
#include "quoted_name.h"
#include "stop_signal.h"

#include <array>
#include <optional>
#include <string_view>

namespace quolbex::cli {

namespace {

enum class Key {
    Extensions,
    MinSize,
    KeepNames,
    Prefix,
    Digits,
    Start,
    DryRun,
    Quiet,
    Verbose,
    Verify,
    Checksums,
    Check,
    Help,
    Version
};

struct OptionInfo {
    char shortName; // '\0' when the option has only a long form
    std::string_view longName;
    bool takesValue;
    Key key;
};

constexpr std::array<OptionInfo, 14> kOptions{{
    {'e', "extensions", true, Key::Extensions},
    {'m', "min-size", true, Key::MinSize},
    {'k', "keep-names", false, Key::KeepNames},
    {'p', "prefix", true, Key::Prefix},
    {'d', "digits", true, Key::Digits},
    {'s', "start", true, Key::Start},
    {'n', "dry-run", false, Key::DryRun},
    {'q', "quiet", false, Key::Quiet},
    {'v', "verbose", false, Key::Verbose},
    {'\0', "verify", false, Key::Verify},
    {'\0', "checksums", true, Key::Checksums},
    {'\0', "check", true, Key::Check},
    {'h', "help", false, Key::Help},
    {'\0', "version", false, Key::Version},
}};

// Returns a pointer into the static table, or null for an unknown letter. The '\0' of a row
// without a short form matches no typed letter, as arguments taken from C strings hold no '\0'.
const OptionInfo *findShort(char c) {
    for (const OptionInfo &option : kOptions)
        if (option.shortName == c)
            return &option;
    return nullptr;
}

// An exact long name, or else the one long name that begins with `name`.
const OptionInfo *findLong(std::string_view name, bool &ambiguous) {
    ambiguous = false;
    const OptionInfo *found = nullptr;
    for (const OptionInfo &option : kOptions) {
        // An exact name wins even if earlier rows made the prefix ambiguous; callers read
        // `ambiguous` only when the result is null.
        if (option.longName == name)
            return &option;
        // Every name begins with the empty text, so without the first test "--=x" would be
        // reported as ambiguous instead of unknown. As an example of a real clash, "--ver" fits
        // both "verbose" and "version", while "--vers" fits only the latter.
        if (!name.empty() && option.longName.starts_with(name)) {
            if (found)
                ambiguous = true;
            found = &option;
        }
    }
    return ambiguous ? nullptr : found;
}

void apply(const OptionInfo &option, std::string value, ParsedCommandLine &result) {
    Options &o = result.options;
    switch (option.key) {
    case Key::Extensions:
        o.extensions = std::move(value);
        break;
    case Key::MinSize:
        o.minimumSize = std::move(value);
        break;
    case Key::KeepNames:
        o.keepNames = true;
        break;
    case Key::Prefix:
        o.prefix = std::move(value);
        break;
    case Key::Digits:
        o.digits = std::move(value);
        break;
    case Key::Start:
        o.start = std::move(value);
        break;
    case Key::DryRun:
        o.dryRun = true;
        break;
    case Key::Quiet:
        o.quiet = true;
        break;
    case Key::Verbose:
        o.verbose = true;
        break;
    case Key::Verify:
        o.verify = true;
        break;
    case Key::Checksums:
        o.checksums = std::move(value);
        break;
    case Key::Check:
        o.check = std::move(value);
        break;
    // Help and version win over anything else on the line, as with most tools.
    case Key::Help:
        result.command = Command::Help;
        break;
    case Key::Version:
        if (result.command != Command::Help)
            result.command = Command::Version;
        break;
    }
}

// Starts from a fresh result, so options applied before the error are dropped, and so is a Help or
// Version command already set.
ParsedCommandLine usageError(std::string message) {
    ParsedCommandLine result;
    result.command = Command::UsageError;
    result.error = std::move(message);
    return result;
}

// Takes the long option arguments[i] ("--name", "--name=value", or "--name" with the value in
// the next argument, moving `i` past it). Returns the usage error, if any.
std::optional<std::string> takeLongOption(const std::vector<std::string> &arguments, std::size_t &i,
                                          ParsedCommandLine &result) {
    std::string_view body = std::string_view(arguments[i]).substr(2);
    std::size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    bool ambiguous = false;
    const OptionInfo *option = findLong(name, ambiguous);
    if (!option)
        return (ambiguous ? "ambiguous option " : "unknown option ") +
               quotedName("--" + std::string(name));
    if (!option->takesValue) {
        if (equals != std::string_view::npos)
            return "option " + quotedName("--" + std::string(option->longName)) + " takes no value";
        apply(*option, {}, result);
    } else if (equals != std::string_view::npos) {
        apply(*option, std::string(body.substr(equals + 1)), result);
    } else if (i + 1 < arguments.size()) {
        apply(*option, arguments[++i], result);
    } else {
        return "option " + quotedName("--" + std::string(option->longName)) + " needs a value";
    }
    return std::nullopt;
}

// Takes the cluster of short options arguments[i]: "-kq", "-e txt;", "-etxt;", "-ke txt;"
// (moving `i` past a value given in the next argument). Returns the usage error, if any.
std::optional<std::string> takeShortOptions(const std::vector<std::string> &arguments,
                                            std::size_t &i, ParsedCommandLine &result) {
    const std::string &arg = arguments[i];
    for (std::size_t j = 1; j < arg.size(); ++j) {
        const OptionInfo *option = findShort(arg[j]);
        if (!option)
            return "unknown option " + quotedName(std::string("-") + arg[j]);
        if (!option->takesValue) {
            apply(*option, {}, result);
            continue;
        }
        if (j + 1 < arg.size())
            apply(*option, arg.substr(j + 1), result);
        else if (i + 1 < arguments.size())
            apply(*option, arguments[++i], result);
        else
            return "option " + quotedName(std::string("-") + arg[j]) + " needs a value";
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> extensionListText(std::string_view given) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    std::string text;
    while (!given.empty()) {
        const std::size_t end = given.find_first_of(";,");
        std::string_view entry = given.substr(0, end);
        given = end == std::string_view::npos ? std::string_view() : given.substr(end + 1);
        const std::size_t first = entry.find_first_not_of(kSpace);
        if (first == std::string_view::npos)
            continue;
        entry = entry.substr(first, entry.find_last_not_of(kSpace) - first + 1);
        text.append(entry).push_back(';');
    }
    if (text.empty())
        return std::nullopt;
    return text;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string> &arguments) {
    ParsedCommandLine result;
    result.command = Command::Run;
    std::vector<std::string> operands;
    bool optionsEnded = false;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &arg = arguments[i];
#ifdef _WIN32
        // What Windows programs print their help for. Elsewhere "/?" is a path (the entry "?"
        // of the root folder), as it is here after "--".
        if (!optionsEnded && arg == "/?") {
            apply(*findShort('h'), {}, result);
            continue;
        }
#endif
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg); // "-" alone is an operand too
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::optional<std::string> error = arg[1] == '-'
                                                     ? takeLongOption(arguments, i, result)
                                                     : takeShortOptions(arguments, i, result);
        if (error)
            return usageError(*error);
    }

    if (result.command != Command::Run)
        return result;
    if (result.options.check) {
        // A list is checked on its own, by no job.
        if (!operands.empty() || result.options.checksums)
            return usageError("option '--check' is given alone, without SOURCE, DESTINATION or "
                              "'--checksums'");
        if (result.options.check->empty())
            return usageError("option '--check' needs a file name");
        result.command = Command::Check;
        return result;
    }
    if (result.options.checksums && result.options.checksums->empty())
        return usageError("option '--checksums' needs a file name");
    if (operands.size() < 2)
        return usageError(operands.empty() ? "missing SOURCE and DESTINATION"
                                           : "missing DESTINATION");
    if (operands.size() > 2)
        return usageError("unexpected argument " + quotedName(operands[2]) +
                          " (only SOURCE and DESTINATION are taken)");
    // The list is the one value read here: a list that names nothing is no job to start.
    std::optional<std::string> extensions = extensionListText(result.options.extensions);
    if (!extensions)
        return usageError("the extension list " + quotedName(result.options.extensions) +
                          " names no extension");
    result.options.extensions = std::move(*extensions);
    result.options.source = std::move(operands[0]);
    result.options.destination = std::move(operands[1]);
    return result;
}

// Read from the table the parser matches against, so the list cannot differ from what is accepted.
std::vector<OptionSpelling> knownOptions() {
    std::vector<OptionSpelling> spellings;
    spellings.reserve(std::size(kOptions));
    for (const OptionInfo &option : kOptions)
        spellings.push_back({option.shortName, option.longName, option.takesValue});
    return spellings;
}

std::string helpText() {
    const std::string extensions = defaults::kExtensions;
    const std::string minimumSize = defaults::kMinimumSize;
    const std::string prefix = defaults::kPrefix;
    const std::string digits = defaults::kDigits;
    const std::string start = defaults::kStart;
    const std::int64_t first = parseWholeNumber(start).value_or(1);
    const std::int64_t width = parseWholeNumber(digits).value_or(0);
    return "Usage: quolbex-cli [OPTIONS] SOURCE DESTINATION\n"
           "       quolbex-cli --check FILE\n"
           "Copies the files of the chosen extensions found anywhere in the folder tree SOURCE\n"
           "into the one folder DESTINATION, flat, each under a sequence name or its own name.\n"
           "\n"
           "  -e, --extensions LIST  extensions, separated by \";\" or \",\" (\"jpg,png\")\n"
           "                         (default \"" +
           extensions +
           "\")\n"
           "  -m, --min-size BYTES   copy only files of at least this size (default " +
           minimumSize +
           ")\n"
           "  -k, --keep-names       keep each file's own name; a file of that name in\n"
           "                         DESTINATION is replaced (default: rename)\n"
           "  -p, --prefix TEXT      name prefix in rename mode (default \"" +
           prefix +
           "\")\n"
           "  -d, --digits N         digits of the sequence number (default " +
           digits +
           ")\n"
           "  -s, --start N          first sequence number (default " +
           start +
           ")\n"
           "  -n, --dry-run          copy nothing; print one line per file that would be\n"
           "                         copied: the source path, a tab, the target path\n"
           "  -q, --quiet            no progress display\n"
           "  -v, --verbose          print that line for each file once its copy is known\n"
           "                         to be on the disk: the lines are the files counted\n"
           "                         as copied\n"
           "      --verify           read each copy back from the disk and name it only when\n"
           "                         it equals its source; one that differs is removed and\n"
           "                         reported, and the job goes on\n"
           "      --checksums FILE   list the XXH3-128 checksum of every copy in FILE, as\n"
           "                         xxhsum -H2 writes them (merged with what FILE lists)\n"
           "      --check FILE       check the files such a list names; copies nothing\n"
           "  -h, --help             print this help and exit\n"
           "      --version          print the version and exit\n"
           "\n"
           "With the defaults the copies are named " +
           composeCopyName(prefix, first, width, "JPG") + ", " +
           composeCopyName(prefix, first + 1, width, "AVI") +
           ", ...;\n"
           "a name already taken by a different file is passed over, and a new copy is\n"
           "numbered after the highest number in DESTINATION: a file already there under\n"
           "any number counts as copied and takes none.\n"
           "With -n or -v standard output holds only these lines and the summary goes to\n"
           "standard error. Control characters in paths are shown escaped, as by ls -b.\n" +
           stopHelpText();
}

} // namespace quolbex::cli
