// Record texts as the views show them: UTF-8 when they are, Windows-1252
// otherwise; and how wide they are on a terminal.
#include "celltext.h"

#include <gtest/gtest.h>

namespace {

// Checks three text functions against one table of byte strings: whether the bytes are valid
// UTF-8, what text they become, and how many columns that text takes. Each row runs through a
// single parameterized test body. The width is measured on the decoded text, so a row's byte count
// and its width may differ.
struct TextCase
{
    const char *name;
    std::string bytes;
    bool utf8;
    std::string shown;
    std::size_t width;
    friend void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }
};

class CellText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(CellText, IsUtf8OrWindows1252)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(isValidUtf8(c.bytes), c.utf8);
    EXPECT_EQ(shownText(c.bytes), c.shown);
    EXPECT_EQ(displayWidth(c.shown), c.width);
}

// The Surrogate row shows the fallback: ed a0 80 would encode U+D800, which UTF-8 forbids, so the
// bytes are read one by one as three Windows-1252 characters, three columns wide.
INSTANTIATE_TEST_SUITE_P(
    Cases, CellText,
    ::testing::Values(
        TextCase{"Empty", "", true, "", 0},
        TextCase{"Ascii", "pc1", true, "pc1", 3},
        TextCase{"Utf8Accent", "jos\xc3\xa9", true, "jos\xc3\xa9", 4},
        TextCase{"Latin1Accent", "caf\xe9", false, "caf\xc3\xa9", 4},
        TextCase{"EuroSignAndQuotes", "\x80\x93\x94", false, "\xe2\x82\xac\xe2\x80\x9c\xe2\x80\x9d", 3},
        TextCase{"UndefinedBytesKeepTheirCodePoints", "a\x81\x8d\x8f\x90\x9d", false,
                 "a\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d", 6},
        TextCase{"TruncatedSequence", "ab\xc3", false, "ab\xc3\x83", 3},
        TextCase{"OverlongSlash", "\xc0\xaf", false, "\xc3\x80\xc2\xaf", 2},
        TextCase{"Surrogate", "\xed\xa0\x80", false, "\xc3\xad\xc2\xa0\xe2\x82\xac", 3},
        TextCase{"FourByteEmoji", "\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80", 2},
        TextCase{"WideHan", "\xe4\xb8\xad\xe6\x96\x87", true, "\xe4\xb8\xad\xe6\x96\x87", 4},
        TextCase{"CombiningAcute", "e\xcc\x81", true, "e\xcc\x81", 1}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
