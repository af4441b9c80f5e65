/*
 * Reads the history's key out of the places it can come from and compares two keys. keyOfFile
 * checks a key file's content, while presentedKey and loginKey take a key from a request's headers
 * or body without checking its length or characters. What they return is meant for sameKey, with
 * the file's key as the other side. The helpers work on views into the caller's text and copy only
 * the value they return.
 */
#include "historykey.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace {

constexpr std::size_t ShortestKey = 32;
constexpr std::size_t LongestKey = 512;

bool keyCharacter(char c)
{
    // The cast is needed because isalnum is undefined for negative values, which a plain char
    // above 127 can be.
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~+/=").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// The value of the cookie `name` in a Cookie header's "a=1; b=2".
std::string cookieValue(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        // Without a ";" find gives npos, and min turns that into the end of the header, so the
        // last cookie needs no case of its own.
        const std::size_t end = std::min(header.find(';'), header.size());
        const std::string_view item = trimmed(header.substr(0, end));
        const std::size_t equals = item.find('=');
        // The item is split at its first "=", so a value may hold more of them, as a key may. The
        // first cookie of that name wins.
        if (equals != std::string_view::npos && trimmed(item.substr(0, equals)) == name)
            return std::string(trimmed(item.substr(equals + 1)));
        // Steps over the ";" too, but not past the end when there was none.
        header.remove_prefix(std::min(end + 1, header.size()));
    }
    return {};
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One form field's value, percent-decoded ("+" is a blank); nothing when the
// field is missing or badly encoded.
std::optional<std::string> formField(std::string_view body, std::string_view name)
{
    while (!body.empty()) {
        const std::size_t end = std::min(body.find('&'), body.size());
        const std::string_view item = body.substr(0, end);
        body.remove_prefix(std::min(end + 1, body.size()));
        const std::size_t equals = item.find('=');
        // Names are compared as sent, without decoding. The first field that matches decides the
        // result, even when its value turns out badly encoded.
        if (equals == std::string_view::npos || item.substr(0, equals) != name)
            continue;
        std::string value;
        const std::string_view encoded = item.substr(equals + 1);
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '+') {
                value += ' ';
            } else if (encoded[i] != '%') {
                value += encoded[i];
            } else {
                // Both digits must be there: in "%4" i + 2 is 2, the size, so it fails; "%41" has
                // size 3 and gives 4 * 16 + 1 = 65, "A".
                if (i + 2 >= encoded.size())
                    return std::nullopt;
                const int high = hexDigit(encoded[i + 1]), low = hexDigit(encoded[i + 2]);
                if (high < 0 || low < 0)
                    return std::nullopt;
                value += char(high * 16 + low);
                // Skips the two digits; the loop's own step passes the "%".
                i += 2;
            }
        }
        return value;
    }
    return std::nullopt;
}

} // namespace

std::string keyText(const unsigned char *bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        // The high half goes first and small bytes keep their zero: 0x0f becomes "0f". A key of
        // the shortest length, 32, thus takes 16 bytes.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

std::optional<std::string> keyOfFile(std::string_view content, std::string &problem)
{
    const std::string_view key = trimmed(content);
    // An empty or blank file ends here too, with length 0 after trimming.
    if (key.size() < ShortestKey || key.size() > LongestKey) {
        problem = "holds no key of 32 to 512 characters";
        return std::nullopt;
    }
    if (!std::all_of(key.begin(), key.end(), keyCharacter)) {
        problem = "holds a key with characters other than letters, digits and \"-._~+/=\"";
        return std::nullopt;
    }
    return std::string(key);
}

bool sameKey(std::string_view presented, std::string_view key)
{
    // The key's length is no secret (the file's size tells it); its bytes
    // are: every one is looked at, whatever the first difference.
    if (presented.size() != key.size())
        return false;
    // Collects the differing bits of every pair; it stays 0 only if all bytes match. Leaving the
    // loop early would make the time depend on where the first difference is.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < key.size(); ++i)
        difference |= static_cast<unsigned char>(presented[i] ^ key[i]);
    return difference == 0;
}

std::string presentedKey(const WebRequest &request)
{
    const std::string_view authorization = trimmed(request.authorization);
    // The scheme's name may be in any case. Another scheme falls through to the cookie, and so
    // does a bare "Bearer ", since trimming has already taken the blank that the prefix needs.
    if (startsWithNoCase(authorization, "Bearer "))
        return std::string(trimmed(authorization.substr(7)));
    return cookieValue(request.cookie, KeyCookie);
}

std::optional<std::string> loginKey(const WebRequest &request)
{
    std::string_view type = request.contentType;
    // Drops parameters, so "application/json; charset=utf-8" counts as "application/json".
    type = trimmed(type.substr(0, std::min(type.find(';'), type.size())));
    std::string lower(type);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (lower == "application/x-www-form-urlencoded")
        return formField(request.body, "key");
    if (lower != "application/json")
        return std::nullopt;
    // With exceptions turned off, a body that is not JSON gives a discarded value, which is no
    // object and fails the next test.
    const nlohmann::json document = nlohmann::json::parse(request.body, nullptr, false);
    // The order matters: on a const document, operator[] may only be used for a member that
    // exists.
    if (!document.is_object() || !document.contains("key") || !document["key"].is_string())
        return std::nullopt;
    return document["key"].get<std::string>();
}
