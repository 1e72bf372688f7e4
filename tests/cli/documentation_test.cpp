// The manual page and --help must document exactly the options the parser takes, spelled alike
// and with the defaults the parser starts from: an option added, renamed or given a new default
// in one of the three places only fails here.

#include "cli/options.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <map>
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
    const bool alternating = macro.size() == 3;
    std::string text;
    for (const std::string &argument : arguments) {
        if (!alternating && !text.empty())
            text += ' ';
        text += argument;
    }
    return plainRoff(text);
}

// Each option's spelling ("-e, --extensions LIST") with its description, from the manual
// page's OPTIONS section: the tag line after each .TP and the lines up to the next paragraph.
std::map<std::string, std::string> manualOptions(const std::string &page) {
    std::map<std::string, std::string> options;
    bool inOptions = false;
    std::string *description = nullptr;
    std::vector<std::string> lines = linesOf(page);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.starts_with(".SH")) {
            inOptions = macroText(line) == "OPTIONS";
            description = nullptr;
        } else if (inOptions && line == ".TP" && i + 1 < lines.size()) {
            description = &options[macroText(lines[++i])];
        } else if (line.starts_with(".PP") || line.starts_with(".TP")) {
            description = nullptr;
        } else if (description) {
            *description += (line.starts_with(".") ? macroText(line) : plainRoff(line)) + " ";
        }
    }
    return options;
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

} // namespace
} // namespace quolbex::test
