// The manual page and --help must document exactly the options the parser takes, spelled alike
// and with the defaults the parser starts from, and exactly the exit statuses the program ends
// with; the manual page's summary lines must be the ones the program prints. An option, a status
// or a summary's wording changed in one place only fails here.

#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/report_text.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quolbex::test {
namespace {

using cli::OptionSpelling;

// Roff text as a reader sees it: font changes and zero-width escapes dropped, escaped
// characters restored.
std::string plainRoff(const std::string &text) {
    static const std::vector<std::pair<std::string, std::string>> kEscapes = {
        {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""},   {"\\fP", ""},    {"\\&", ""},
        {"\\%", ""},  {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto &[escape, plain] : kEscapes) {
            if (text.compare(i, escape.size(), escape) == 0) {
                out += plain;
                i += escape.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

// The words a font macro line shows: ".BR \-e ", " \-\-extensions" gives "-e, --extensions".
// The alternating macros (.BR, .BI, .IR, ...) join their arguments; .B and .I put spaces between.
std::string macroText(const std::string &line) {
    std::istringstream in(line);
    std::string macro;
    in >> macro;
    std::vector<std::string> arguments;
    std::string rest;
    std::getline(in, rest);
    for (std::size_t i = 0; i < rest.size();) {
        if (rest[i] == ' ') {
            ++i;
        } else if (rest[i] == '"') {
            std::size_t close = rest.find('"', i + 1);
            arguments.push_back(rest.substr(i + 1, close - i - 1));
            i = close == std::string::npos ? rest.size() : close + 1;
        } else {
            std::size_t end = rest.find(' ', i);
            arguments.push_back(rest.substr(i, end - i));
            i = end == std::string::npos ? rest.size() : end;
        }
    }
    static const std::set<std::string> kAlternating = {".BR", ".BI", ".IR", ".IB", ".RB", ".RI"};
    const bool alternating = kAlternating.count(macro) > 0;
    std::string text;
    for (const std::string &argument : arguments) {
        if (!alternating && !text.empty())
            text += ' ';
        text += argument;
    }
    return plainRoff(text);
}

// Each tag of a manual page's section with its description: the tag line after each .TP and the
// lines up to the next paragraph. In OPTIONS the tags are the spellings ("-e, --extensions
// LIST"), in EXIT STATUS the statuses ("141").
// Two parameters of one type, not swapped: the page, then the part of it: each call names both.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
std::map<std::string, std::string> taggedParagraphs(const std::string &page,
                                                    const std::string &section) {
    std::map<std::string, std::string> paragraphs;
    bool inSection = false;
    std::string *description = nullptr;
    std::vector<std::string> lines = linesOf(page);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.starts_with(".SH")) {
            inSection = macroText(line) == section;
            description = nullptr;
        } else if (inSection && line == ".TP" && i + 1 < lines.size()) {
            description = &paragraphs[macroText(lines[++i])];
        } else if (line.starts_with(".PP") || line.starts_with(".TP")) {
            description = nullptr;
        } else if (description) {
            *description += (line.starts_with(".") ? macroText(line) : plainRoff(line)) + " ";
        }
    }
    return paragraphs;
}

std::map<std::string, std::string> manualOptions(const std::string &page) {
    return taggedParagraphs(page, "OPTIONS");
}

// The lines of the examples (.EX to .EE) in a section of a manual page, as a reader sees them.
// Two parameters of one type, not swapped: the page, then the part of it: each call names both.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
std::vector<std::string> exampleLines(const std::string &page, const std::string &section) {
    std::vector<std::string> examples;
    bool inSection = false;
    bool inExample = false;
    for (const std::string &line : linesOf(page)) {
        if (line.starts_with(".SH"))
            inSection = macroText(line) == section;
        else if (line == ".EX")
            inExample = inSection;
        else if (line == ".EE")
            inExample = false;
        else if (inExample)
            examples.push_back(plainRoff(line));
    }
    return examples;
}

// The whole numbers a text gives, as words of their own: "0x1F" and "v2" give none.
std::set<int> numbersIn(const std::string &text) {
    std::set<int> numbers;
    for (std::size_t i = 0; i < text.size();) {
        const bool sign = text[i] == '-' && i + 1 < text.size() && std::isdigit(text[i + 1]);
        if (!sign && !std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        const bool wordBefore = i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1]));
        const bool wordAfter =
            end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]));
        if (!wordBefore && !wordAfter)
            numbers.insert(std::atoi(text.substr(i, end - i).c_str()));
        i = end;
    }
    return numbers;
}

// Each option's spelling with its description, from the help text's two columns.
std::map<std::string, std::string> helpOptions(const std::string &help) {
    std::map<std::string, std::string> options;
    std::string *description = nullptr;
    for (const std::string &line : linesOf(help)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || start < 2) {
            description = nullptr;
        } else if (line[start] == '-' && start <= 6) {
            const std::size_t gap = line.find("  ", start);
            description = &options[line.substr(start, gap - start)];
            if (gap != std::string::npos)
                *description += line.substr(line.find_first_not_of(' ', gap)) + " ";
        } else if (description) {
            *description += line.substr(start) + " ";
        }
    }
    return options;
}

// "-e, --extensions" or "    --version": how both texts begin an option's spelling.
std::string namesOf(const OptionSpelling &option) {
    std::string names;
    if (option.shortName != '\0')
        names = std::string("-") + option.shortName + ", ";
    return names + "--" + std::string(option.longName);
}

// The spelling's part after the names: " LIST" for an option that takes a value, else "".
std::string placeholderOf(const std::string &spelling, const OptionSpelling &option) {
    const std::string names = namesOf(option);
    return spelling.starts_with(names) ? spelling.substr(names.size()) : "?" + spelling;
}

const std::string kManualPage = readFile(QUOLBEX_CLI_MANUAL_PAGE);

TEST(CliDocumentationTest, ManualPageAndHelpSpellEveryOptionAsTheParserTakesIt) {
    ASSERT_NE(kManualPage, "<unreadable>") << "cannot read " << QUOLBEX_CLI_MANUAL_PAGE;
    const std::map<std::string, std::string> manual = manualOptions(kManualPage);
    const std::map<std::string, std::string> help = helpOptions(cli::helpText());

    std::set<std::string> parserSpellings;
    for (const OptionSpelling &option : cli::knownOptions()) {
        const std::string names = namesOf(option);
        std::string helpSpelling;
        for (const auto &[spelling, description] : help)
            if (spelling.starts_with(names) &&
                (spelling.size() == names.size() || spelling[names.size()] == ' '))
                helpSpelling = spelling;
        ASSERT_NE(helpSpelling, "") << names << " is not in --help:\n" << cli::helpText();
        EXPECT_EQ(placeholderOf(helpSpelling, option).empty(), !option.takesValue)
            << helpSpelling << ": a value placeholder must be shown exactly when one is taken";
        EXPECT_TRUE(manual.count(helpSpelling))
            << "the manual page has no option tagged \"" << helpSpelling << "\"";
        parserSpellings.insert(helpSpelling);
    }
    for (const auto &[spelling, description] : manual)
        EXPECT_TRUE(parserSpellings.count(spelling))
            << "the manual page documents \"" << spelling << "\", which the parser does not take";
    for (const auto &[spelling, description] : help)
        EXPECT_TRUE(parserSpellings.count(spelling))
            << "--help documents \"" << spelling << "\", which the parser does not take";
}

TEST(CliDocumentationTest, ManualPageAndHelpGiveTheParsersDefaults) {
    const cli::Options defaults;
    const std::map<std::string, std::string> rows = {{"--extensions", defaults.extensions},
                                                     {"--min-size", defaults.minimumSize},
                                                     {"--prefix", defaults.prefix},
                                                     {"--digits", defaults.digits},
                                                     {"--start", defaults.start}};
    const std::map<std::string, std::string> manual = manualOptions(kManualPage);
    const std::map<std::string, std::string> help = helpOptions(cli::helpText());
    for (const auto &[longName, value] : rows) {
        int found = 0;
        for (const auto &[spelling, description] : manual) {
            if (spelling.find(longName + " ") == std::string::npos)
                continue;
            ++found;
            EXPECT_NE(description.find("The default is " + value + "."), std::string::npos)
                << spelling << " in the manual page: " << description;
        }
        for (const auto &[spelling, description] : help) {
            if (spelling.find(longName + " ") == std::string::npos)
                continue;
            ++found;
            const bool given = description.find("(default " + value + ")") != std::string::npos ||
                               description.find("(default \"" + value + "\")") != std::string::npos;
            EXPECT_TRUE(given) << spelling << " in --help: " << description;
        }
        EXPECT_EQ(found, 2) << longName << " should be documented once in each text";
    }
}

TEST(CliDocumentationTest, ManualPageAndHelpGiveEveryExitStatusTheProgramHas) {
    std::set<int> program;
    for (const cli::ExitStatus &status : cli::exitStatuses())
        program.insert(status.code);

    // The help text's paragraph that begins "Exit status:" ("Exit code" on Windows).
    const std::string help = cli::helpText();
    const std::size_t begin = help.find("Exit ");
    ASSERT_NE(begin, std::string::npos) << "--help gives no exit statuses:\n" << help;
    const std::size_t end = help.find("\n\n", begin);
    EXPECT_EQ(numbersIn(help.substr(begin, end - begin)), program)
        << "--help's exit statuses are not the program's:\n"
        << help.substr(begin, end - begin);

#ifdef _WIN32
    GTEST_SKIP() << "the manual page describes the program of POSIX systems, whose stopped jobs "
                    "end with a signal's status; Windows' statuses are in --help";
#else
    const std::map<std::string, std::string> manual = taggedParagraphs(kManualPage, "EXIT STATUS");
    std::set<int> documented;
    for (const auto &[tag, description] : manual)
        documented.insert(std::atoi(tag.c_str()));
    EXPECT_EQ(documented, program) << "the manual page's EXIT STATUS is not the program's";
    for (const cli::ExitStatus &status : cli::exitStatuses()) {
        if (status.signalName.empty())
            continue;
        const auto it = manual.find(std::to_string(status.code));
        if (it == manual.end())
            continue; // reported above
        EXPECT_NE(it->second.find(status.signalName), std::string::npos)
            << status.code << " stands for " << status.signalName << ": " << it->second;
    }
#endif
}

TEST(CliDocumentationTest, ManualPagesSummaryLinesAreTheOnesTheProgramPrints) {
    // "[stopped: ]N file(s) [would be ]copied, ... (B bytes) in S s[, rate][, F not copied]
    // [, K not known to be kept][, D folder(s) not read][, destination not flushed|opened]"
    const std::regex summary(
        R"(^(stopped: )?(\d+) files? (would be )?copied, .* \((\d+) bytes\) in ([0-9.]+) s.*?(, (\d+) not copied)?(, (\d+) not known to be kept)?(, (\d+) folders? not read)?(, destination not (flushed|opened))?$)");
    std::set<std::string> variants;
    for (const std::string &line : exampleLines(kManualPage, "DESCRIPTION")) {
        std::smatch match;
        if (!std::regex_match(line, match, summary))
            continue;
        JobReport report;
        report.end = match[1].matched ? JobEnd::Stopped : JobEnd::Finished;
        report.filesCopied = std::atoll(match[2].str().c_str());
        report.bytesCopied = std::atoll(match[4].str().c_str());
        const auto number = [&](std::size_t group) {
            return match[group].matched ? std::atoll(match[group].str().c_str()) : 0;
        };
        report.filesNotCopied = number(7);
        report.notKnownKept = number(9);
        report.foldersNotRead = number(11);
        if (match[13].matched)
            report.destinationError = fs::Error{
                match[13].str() == "flushed" ? fs::Operation::Flush : fs::Operation::OpenFolder,
                "DESTINATION",
                {}};
        report.failureCount =
            report.filesNotCopied + report.foldersNotRead + (report.destinationError ? 1 : 0);
        cli::Options options;
        options.dryRun = match[3].matched;
        EXPECT_EQ(line, cli::summaryText(report, options, std::atof(match[5].str().c_str())));
        if (match[1].matched)
            variants.insert("stopped");
        if (match[3].matched)
            variants.insert("dry run");
        if (match[7].matched)
            variants.insert("not copied");
        if (match[9].matched)
            variants.insert("not known to be kept");
        if (match[11].matched)
            variants.insert("folder not read");
        if (match[12].matched)
            variants.insert("destination");
        if (report.filesCopied == 1)
            variants.insert("one file");
    }
    EXPECT_EQ(variants,
              (std::set<std::string>{"stopped", "dry run", "not copied", "one file",
                                     "not known to be kept", "folder not read", "destination"}))
        << "the manual page should show each variant of the summary line";
}

} // namespace
} // namespace quolbex::test
