#include <gtest/gtest.h>

#include <string>

#include "text/escape.h"

using qm571::text::Escaped;
using qm571::text::FirstHiddenControl;

// Each kind of character a terminal or a text view obeys instead of
// showing, and what is left alone.
TEST(Escaped, ShowsEveryControlAsAnEscape) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"cabinet-7", "cabinet-7"},
        {"锅炉房 1 °C", "锅炉房 1 °C"},  // UTF-8 stays as it is
        {"x\r\nboiler-hall-1: ok", "x\\r\\nboiler-hall-1: ok"},
        {"\x1b]0;pwned\a\x1b[31mRED", "\\e]0;pwned\\x07\\e[31mRED"},
        {"a\tb", "a\\tb"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7F"},
        {"c1\xc2\x85next\xc2\x9b", "c1\\u{0085}next\\u{009B}"},
        {"evil\xe2\x80\xaegnp.exe", "evil\\u{202E}gnp.exe"},   // right-to-left override
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},  // isolates
        {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f", "\\u{061C}\\u{200E}\\u{200F}"},
        {"line\xe2\x80\xa8sep", "line\\u{2028}sep"},
        {"\\e is not ESC", "\\\\e is not ESC"},
        {"bad \xff\xc0\xaf utf-8", "bad \\xFF\\xC0\\xAF utf-8"},  // not UTF-8, overlong
        {"cut \xe4\xb8", "cut \\xE4\\xB8"},                       // a sequence cut off
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                      // a surrogate
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Escaped(c.in), c.out);
        EXPECT_FALSE(FirstHiddenControl(Escaped(c.in)));
    }
}

TEST(Escaped, FindsTheFirstHiddenControl) {
    EXPECT_EQ(FirstHiddenControl("boiler-hall-1"), std::nullopt);
    EXPECT_EQ(FirstHiddenControl("锅炉"), std::nullopt);
    EXPECT_EQ(FirstHiddenControl("a\xe2\x80\xae"
                                 "b\rc"),
              char32_t{0x202E});
    EXPECT_EQ(FirstHiddenControl("a\xc2\x85"), char32_t{0x85});
    EXPECT_EQ(FirstHiddenControl("\xff\x01"), char32_t{1});  // past a byte that is not UTF-8
}
