// The one form in which the command line's messages show a name: each case is a name a user or
// a file system can give, and the form that keeps the message on one line with the name's bounds
// plain. A second quoting rule (a "?" for a control character, a name left bare) fails here.

#include "cli/quoted_name.h"
#include "cli/report_text.h"

#include <gtest/gtest.h>

#include <system_error>

namespace quolbex::cli {
namespace {

TEST(QuotedName, EveryNameIsShownOnOneLineBetweenQuotes) {
    struct Case {
        const char *name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"Plain", "/cards/a.jpg", "'/cards/a.jpg'"},
        {"Empty", "", "''"},
        {"Spaces", "my photos", "'my photos'"},
        {"LineBreak", "two\nlines", "'two\\nlines'"},
        {"TabAndCarriageReturn", "a\tb\rc", "'a\\tb\\rc'"},
        {"TerminalEscape", "red\x1b[31m", "'red\\033[31m'"},
        {"Delete", std::string("a\x7f"), "'a\\177'"},
        {"NulInside", std::string("a\0b", 3), "'a\\000b'"},
        {"C1Control",
         "a\xc2\x9b"
         "b",
         "'a\\302\\233b'"},
        {"ByteNotUtf8", "caf\xe9", "'caf\\351'"},
        {"Utf8Kept", "caf\xc3\xa9", "'caf\xc3\xa9'"},
        // A quote in the name would end the quoted text early.
        {"SingleQuote", "it's", "'it\\'s'"},
        {"OnlyAQuote", "'", "'\\''"},
        {"DoubleQuoteKept", "say \"hi\"", "'say \"hi\"'"},
#ifdef _WIN32
        {"BackslashSeparatesFolders", "C:\\cards\\a.jpg", "'C:\\cards\\a.jpg'"},
#else
        // Escaped, so that "\\n" in a name is not read as a line break.
        {"Backslash", "back\\slash", "'back\\\\slash'"},
        {"BackslashBeforeQuote", "a\\'b", "'a\\\\\\'b'"},
#endif
    };
    for (const Case &c : cases)
        EXPECT_EQ(quotedName(c.text), c.shown) << c.name;
}

TEST(FailureText, BothNamesOfAFailureAreQuoted) {
    struct Case {
        const char *name;
        fs::Error error;
        std::string shown;
    };
    const std::error_code denied = std::make_error_code(std::errc::permission_denied);
    const std::string reason = denied.message();
    const Case cases[] = {
        {"SystemReason",
         {fs::Operation::OpenForReading, "/src/a\nb.jpg", denied},
         "'/src/a\\nb.jpg': cannot open for reading: " + reason},
        {"NoSystemReason",
         {fs::Operation::Changed, "/src/a\nb.jpg", {}},
         "'/src/a\\nb.jpg': changed while it was being copied"},
        {"ExistingReadOnly",
         {fs::Operation::ExistingReadOnly, "/dst/it's\n.jpg", {}},
         "'/src/a\\nb.jpg': the existing '/dst/it\\'s\\n.jpg' is read-only"},
        {"ExistingIsSource",
         {fs::Operation::ExistingIsSource, "/dst/x\t.jpg", {}},
         "'/src/a\\nb.jpg': the existing '/dst/x\\t.jpg' is a file of the source tree"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failureText("/src/a\nb.jpg", c.error), c.shown) << c.name;
}

// Every refusal that names what the user gave shows it as quotedName does: a message that quoted
// the value its own way ('...' around the bare text) let a line end or a quote in it through.
TEST(RefusalText, EveryGivenValueIsAQuotedName) {
    const std::string value = "it's\nhere";
    struct Case {
        Refusal refusal;
        std::string Options::*field;
    };
    const Case cases[] = {
        {Refusal::SourceMissing, &Options::source},
        {Refusal::DestinationMissing, &Options::destination},
        {Refusal::BadStart, &Options::start},
        {Refusal::BadDigits, &Options::digits},
        {Refusal::BadSize, &Options::minimumSize},
        {Refusal::BadPrefix, &Options::prefix},
    };
    for (const Case &c : cases) {
        JobReport report;
        report.end = JobEnd::Refused;
        report.refusal = c.refusal;
        report.refusedCharacter = '\n';
        Options options;
        options.*c.field = value;
        const std::string text = refusalText(report, options);
        EXPECT_NE(text.find(quotedName(value)), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

} // namespace
} // namespace quolbex::cli
