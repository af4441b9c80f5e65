/*
 * Walks the text one UTF-8 sequence at a time, copying printable sequences whole and spelling
 * control characters and malformed bytes as ASCII escapes.
 */
#include "visibletext.h"

#include "recordtext.h"

#include <cstdint>

namespace {

constexpr char Hex[] = "0123456789abcdef";

void appendByteEscape(std::string &out, uint8_t byte)
{
    out += "\\x";
    out += Hex[byte >> 4];
    out += Hex[byte & 0x0F];
}

// In UTF-8, U+0080..U+009F are C2 80..C2 9F.
bool isC1(std::string_view text, std::size_t at, std::size_t length)
{
    // A length of 2 guarantees the second byte exists and is at least 0x80, so only the upper
    // bound is tested.
    return length == 2 && uint8_t(text[at]) == 0xC2 && uint8_t(text[at + 1]) <= 0x9F;
}

} // namespace

std::string visibleText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = uint8_t(text[at]);
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            appendByteEscape(out, byte);
            // Skips one byte only, so a valid character right after a malformed byte survives.
            ++at;
        } else if (isC1(text, at, length)) {
            const auto code = uint8_t(text[at + 1]);
            out += "\\u00";
            out += Hex[code >> 4];
            out += Hex[code & 0x0F];
            at += length;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}
