#include "visibletext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case
{
    const char *label;
    std::string text;
    std::string shown;
};

class VisibleText : public testing::TestWithParam<Case>
{
};

TEST_P(VisibleText, ShowsControlsAsEscapes)
{
    EXPECT_EQ(visibleText(GetParam().text), GetParam().shown);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleText,
    testing::Values(
        Case{"Empty", "", ""}, Case{"Ascii", "alice pc-1.office", "alice pc-1.office"},
        Case{"Latin", "bj\xc3\xb8rn caf\xc3\xa9", "bj\xc3\xb8rn caf\xc3\xa9"},
        Case{"Wide", "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
        Case{"Astral", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        // Rows above erased, then the window retitled.
        Case{"CursorUpAndErase", "\x1b[1A\x1b[2Kroot", "\\x1b[1A\\x1b[2Kroot"},
        Case{"Title", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"}, Case{"Nul", "a\0b"s, "a\\x00b"},
        Case{"TabAndNewline", "a\tb\nc\r", "a\\x09b\\x0ac\\x0d"}, Case{"Del", "a\x7f", "a\\x7f"},
        Case{"LastC0", "\x1f", "\\x1f"},
        // U+009B is CSI to a terminal that reads C1 controls; U+0080 and
        // U+009F are the range's ends, U+00A0 the first character past it.
        Case{"C1Csi", "\xc2\x9b"
                      "31m",
             "\\u009b31m"},
        Case{"C1Ends", "\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},
        // Not UTF-8: each stray byte said, so what is printed stays UTF-8.
        Case{"LoneByte", "\x9b[2J", "\\x9b[2J"}, Case{"Latin1", "caf\xe9", "caf\\xe9"},
        Case{"Truncated", "ab\xe6\x97", "ab\\xe6\\x97"}, Case{"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
        Case{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        // A Windows account name keeps its backslash: it is no control.
        Case{"Backslash", "OFFICE\\alice", "OFFICE\\alice"}, Case{"BackslashX", "\\x1b", "\\x1b"}),
    [](const testing::TestParamInfo<Case> &param) { return std::string(param.param.label); });

} // namespace
