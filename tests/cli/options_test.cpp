// The command line's extension list, read as people type it on a command line, and handed to
// the job in the window field's form.

#include "cli/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quolbex::cli {
namespace {

struct ListCase {
    const char *given;
    std::optional<std::string> text; // what the job reads; nothing: refused
};

// `-e jpg` and `-e jpg,png` copied nothing: the entries were only those closed by ";".
TEST(ExtensionListText, EntriesEndAtEitherSeparatorOrTheEnd) {
    const ListCase cases[] = {
        {"jpg", "jpg;"},
        {"jpg;", "jpg;"},
        {"jpg,png", "jpg;png;"},
        {"jpg;png", "jpg;png;"},
        {"jpg, png;avi,", "jpg;png;avi;"},
        {" jpg ;\tpng\n", "jpg;png;"},
        {",,jpg;;", "jpg;"},
        {"jpg;jpg", "jpg;jpg;"},             // as the field: a repeated entry is no fault
        {"my ext,tar.gz", "my ext;tar.gz;"}, // inner spaces and dots are the entry's own
        {".jpg", ".jpg;"},                   // as typed: the job compares it as ".JPG"
        {defaults::kExtensions, defaults::kExtensions},
        {"", std::nullopt},
        {";", std::nullopt},
        {",", std::nullopt},
        {" , ;\t", std::nullopt},
        {"\r\n", std::nullopt},
    };
    for (const ListCase &c : cases)
        EXPECT_EQ(extensionListText(c.given), c.text) << "'" << c.given << "'";
}

TEST(ParseCommandLine, ExtensionListReachesTheJobInTheFieldsForm) {
    const ParsedCommandLine parsed = parseCommandLine({"-e", "jpg,png", "SRC", "DST"});
    ASSERT_EQ(parsed.command, Command::Run) << parsed.error;
    EXPECT_EQ(parsed.options.extensions, "jpg;png;");
    const ParsedCommandLine defaults = parseCommandLine({"SRC", "DST"});
    ASSERT_EQ(defaults.command, Command::Run) << defaults.error;
    EXPECT_EQ(defaults.options.extensions, defaults::kExtensions);
    // Help wins over a value the job would refuse, as over the others.
    EXPECT_EQ(parseCommandLine({"-e", ";", "--help"}).command, Command::Help);
    const ParsedCommandLine refused = parseCommandLine({"-e", ";", "SRC", "DST"});
    EXPECT_EQ(refused.command, Command::UsageError);
    EXPECT_EQ(refused.error, "the extension list ';' names no extension");
}

} // namespace
} // namespace quolbex::cli
