/*
 * Converts record bytes to UTF-8 and measures how many terminal columns such text fills. The
 * measuring walks the text one sequence at a time, decodes each to its code point and adds that
 * character's columns.
 */
#include "celltext.h"

#include <cstdint>

namespace {

// Checks nothing: `length` must be 1 to 4 and the sequence must lie within `s`. For C3 A9 the lead
// gives 3, and 3 * 64 + 0x29 is U+00E9.
char32_t decodeAt(const std::string &s, std::size_t at, std::size_t length)
{
    const auto lead = static_cast<uint8_t>(s[at]);
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i)
        c = (c << 6) | (static_cast<uint8_t>(s[at + i]) & 0x3F);
    return c;
}

bool isCombining(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF)
           || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B
           || c == 0x200D;
}

bool isWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F)
           || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
           || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
           || (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

} // namespace

std::string shownText(const std::string &bytes)
{
    return recordTextAsUtf8(bytes);
}

std::size_t displayWidth(const std::string &utf8)
{
    std::size_t width = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t length = utf8SequenceLength(utf8, at);
        if (length == 0) { // not UTF-8 after all: a byte a column
            ++width;
            // One byte on, so that the loop still ends.
            ++at;
            continue;
        }
        const char32_t c = decodeAt(utf8, at, length);
        // An "e", a combining U+0301 and a U+6F22 add 1, 0 and 2: three columns.
        width += isCombining(c) ? 0 : isWide(c) ? 2 : 1;
        at += length;
    }
    return width;
}
