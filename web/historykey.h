#pragma once

// The history's key: a secret kept in a file beside the database, which every
// request for the past must bring (as "Authorization: Bearer KEY" or as the
// page's cookie). Anybody who can reach the page, the machine's other users
// included, sees the present; the record of who was where, when, is for
// those the administrator gave the key to. Here the plain parts: its text,
// its check, where a request carries it.

#include "webexchange.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The cookie the page's login sets; it holds the key itself, so a replaced
// key ends every login made with the old one.
inline constexpr std::string_view KeyCookie = "tavrin_key";

// A key as read, or the reason there is none ("FILE: No such file or
// directory ...").
struct HistoryKey
{
    std::string key;
    std::string problem;
};

// Bytes as the key's text: lower-case hex, two digits a byte.
std::string keyText(const unsigned char *bytes, std::size_t size);

// A key file's content: the key, blanks and line ends around it ignored. A
// key is 32 to 512 characters of letters, digits and "-._~+/=" (what a
// bearer token and a cookie may carry). Otherwise: nothing, and `problem`
// says what is wrong.
std::optional<std::string> keyOfFile(std::string_view content, std::string &problem);

// Whether two keys are the same, in a time that tells nothing of where they
// differ.
bool sameKey(std::string_view presented, std::string_view key);

// The key a request brings: "Authorization: Bearer KEY" or, without one, the
// cookie. Empty when it brings none.
std::string presentedKey(const WebRequest &request);

// The key a login's body gives: "key=KEY" (application/x-www-form-urlencoded)
// or {"key": "KEY"} (application/json). Nothing when the body is of another
// type or holds no key.
std::optional<std::string> loginKey(const WebRequest &request);
