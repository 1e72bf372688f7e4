// The names Windows refuses, as plain text rules: the same answers on every system.

#include "engine/windows_names.h"

#include <gtest/gtest.h>

#include <string>

namespace quolbex::test {
namespace {

enum class Why { Taken, Character, TrailingDotOrSpace, Device };

struct NameCase {
    const char *name;
    Why why;
};

TEST(WindowsNamesTest, RefusesDevicesTrailingDotsAndSpacesAndRefusedCharacters) {
    const NameCase cases[] = {
        {"Nume000001.JPG", Why::Taken},
        {"café.jpg", Why::Taken},
        {"CONSOLE.jpg", Why::Taken}, // only the device names themselves
        {"COM0.jpg", Why::Taken},    // COM and LPT run from 1 to 9
        {"COM10.jpg", Why::Taken},
        {"LPT.jpg", Why::Taken},
        {"xcon.jpg", Why::Taken},
        {".con", Why::Taken}, // nothing before the dot: no device
        {"CON", Why::Device},
        {"con.jpg", Why::Device},
        {"Nul.tar.gz", Why::Device},
        {"aux .avi", Why::Device}, // spaces before the dot are left out
        {"PRN.JPG", Why::Device},
        {"COM1.JPG", Why::Device},
        {"lpt9.jpg", Why::Device},
        {"COM\xC2\xB9.jpg", Why::Device}, // superscript one
        {"LPT\xC2\xB3", Why::Device},     // superscript three
        {"trail.jpg.", Why::TrailingDotOrSpace},
        {"sp.jpg ", Why::TrailingDotOrSpace},
        {"con.", Why::TrailingDotOrSpace},
        {"a<b.jpg", Why::Character},
        {"a>b.jpg", Why::Character},
        {"a:b.jpg", Why::Character},
        {"a\"b.jpg", Why::Character},
        {"a/b.jpg", Why::Character},
        {"a\\b.jpg", Why::Character},
        {"a|b.jpg", Why::Character},
        {"a?b.jpg", Why::Character},
        {"a*b.jpg", Why::Character},
        {"a\tb.jpg", Why::Character},
        {"a\x1f"
         "b.jpg",
         Why::Character},
    };
    const std::string device = nameWindowsRefuses("CON").message();
    const std::string trailing = nameWindowsRefuses("a.").message();
    const std::string character = nameWindowsRefuses("a?").message();
    EXPECT_NE(device, trailing);
    EXPECT_NE(device, character);
    EXPECT_NE(trailing, character);
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::error_code refused = nameWindowsRefuses(c.name);
        EXPECT_EQ(holdsCharacterWindowsRefuses(c.name), c.why == Why::Character);
        switch (c.why) {
        case Why::Taken:
            EXPECT_FALSE(refused) << refused.message();
            break;
        case Why::Character:
            EXPECT_EQ(refused.message(), character);
            break;
        case Why::TrailingDotOrSpace:
            EXPECT_EQ(refused.message(), trailing);
            break;
        case Why::Device:
            EXPECT_EQ(refused.message(), device);
            break;
        }
    }
    EXPECT_EQ(device, "Windows keeps this name for a device");
}

} // namespace
} // namespace quolbex::test
