/*
 * Runs escapedText over a table of inputs, each paired with the exact text it must give. Control
 * characters and bytes that are not valid UTF-8 must come out as backslash escapes, while
 * printable text and valid multi-byte characters pass unchanged.
 */
#include "engine/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quolbex {
namespace {

struct EscapeCase {
    const char *name;
    std::string text;
    std::string shown;
};

#ifdef _WIN32
const std::string kBackslash = "\\";
#else
// Doubled, so that a backslash followed by n in a name cannot be mistaken for an escaped newline.
const std::string kBackslash = "\\\\";
#endif

TEST(EscapedText, ControlCharactersAndInvalidBytesAreEscapedAsLsDoes) {
    // A byte without a letter escape is shown as three octal digits: 0x1b is 27, hence \033.
    // Strings holding a NUL need their length given, as a bare literal would end at the zero byte.
    const EscapeCase cases[] = {
        {"plain path kept", "/home/ana/Poze 2024/a.jpg", "/home/ana/Poze 2024/a.jpg"},
        {"empty", "", ""},
        {"newline", "a\nb.jpg", "a\\nb.jpg"},
        {"tab and carriage return", "a\tb\rc", "a\\tb\\rc"},
        {"bell backspace vertical tab form feed", "\a\b\v\f", "\\a\\b\\v\\f"},
        {"escape as octal", "x\x1b[31my", "x\\033[31my"},
        {"other C0 controls as octal", std::string("\x01\x1f", 2), "\\001\\037"},
        {"NUL", std::string("a\0b", 3), "a\\000b"},
        {"delete", "a\x7f", "a\\177"},
        {"backslash", "a\\nb", "a" + kBackslash + "nb"},
        {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7"},
        {"C1 control NEL", "a\xc2\x85z", "a\\302\\205z"},
        {"C1 control CSI", "\xc2\x9b", "\\302\\233"},
        {"no-break space is no control", "a\xc2\xa0z", "a\xc2\xa0z"},
        {"lone 8-bit CSI byte",
         "a\x9b"
         "2J",
         "a\\2332J"},
        {"Latin-1 byte", "caf\xe9.jpg", "caf\\351.jpg"},
        {"truncated sequence at the end", "a\xe2\x82", "a\\342\\202"},
        {"overlong slash", "\xc0\xaf", "\\300\\257"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\340\\200\\257"},
        {"surrogate", "\xed\xa0\x80", "\\355\\240\\200"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\364\\220\\200\\200"},
        {"bad continuation keeps the next character", "\xc3(", "\\303("},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escapedText(c.text), c.shown) << c.name;
}

} // namespace
} // namespace quolbex
