// The history key's plain parts: its text, what a key file may hold, the
// comparison, and where a request carries it.
#include "historykey.h"

#include <gtest/gtest.h>

namespace {

// The bytes 0x00 and 0x09 check that a leading zero is kept, so each byte gives two digits; no
// bytes give empty text.
TEST(HistoryKey, TextIsLowerCaseHex)
{
    const unsigned char bytes[] = {0x00, 0xFF, 0x1A, 0xC3, 0x09};
    EXPECT_EQ(keyText(bytes, sizeof bytes), "00ff1ac309");
    EXPECT_EQ(keyText(bytes, 0), "");
}

// Blanks and line ends around a key are dropped, but one inside refuses it. The length is tried on
// both sides of the lower bound, 31 refused and 32 taken, and above the upper one with 513.
TEST(HistoryKey, FileContent)
{
    const std::string hex = "5f2a9c1e0b7d4836a1c0e9f27b3d5a6c8e1f0a2b4c6d8e0f1a3b5c7d9e1f2a3b";
    const std::string tooShort(31, 'a');
    // A null key marks content that must be refused. The cut-down cases keep 40 characters, well
    // over the minimum, so it is the odd character and not the length that refuses them.
    const std::pair<std::string, const char *> cases[] = {
        {hex + "\n", hex.c_str()},
        {"  " + hex + "\r\n\n", hex.c_str()},
        {std::string(32, 'a'), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"Base64+Token/With=Ends-And_Dots.~1234", "Base64+Token/With=Ends-And_Dots.~1234"},
        {tooShort, nullptr},
        {"", nullptr},
        {"\n", nullptr},
        {std::string(513, 'a'), nullptr},
        {hex + " second", nullptr},          // a blank inside
        {hex.substr(0, 40) + ";x=1", nullptr}, // would end a cookie
        {hex.substr(0, 40) + "\"", nullptr},
        {hex.substr(0, 40) + "\xc3\xa9", nullptr},
    };
    for (const auto &[content, key] : cases) {
        std::string problem;
        const auto read = keyOfFile(content, problem);
        EXPECT_EQ(read.has_value(), key != nullptr) << content;
        if (key) {
            EXPECT_EQ(*read, key);
        } else {
            // A refusal must also say why.
            EXPECT_FALSE(problem.empty()) << content;
        }
    }
}

// The wrong keys differ at the first character, at the last, in case alone, and by one character
// less or more, so a comparison that stops early or accepts a mere prefix fails here.
TEST(HistoryKey, Comparison)
{
    const std::string key = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(sameKey(key, key));
    EXPECT_FALSE(sameKey("1123456789abcdef0123456789abcdef", key));
    EXPECT_FALSE(sameKey("0123456789abcdef0123456789abcdee", key));
    EXPECT_FALSE(sameKey("0123456789ABCDEF0123456789ABCDEF", key));
    EXPECT_FALSE(sameKey(key.substr(0, 31), key));
    EXPECT_FALSE(sameKey(key + "0", key));
    EXPECT_FALSE(sameKey("", key));
}

// The scheme's case and extra blanks around the bearer key do not matter. Another scheme, such as
// Basic, falls through to the cookie, and the cookie's name must match whole: my_tavrin_key is not
// taken. With no key in either place the result is empty text.
TEST(HistoryKey, WhereARequestCarriesIt)
{
    struct Case
    {
        const char *authorization;
        const char *cookie;
        const char *key;
    };
    const Case cases[] = {
        {"Bearer abc", "", "abc"},
        {"bearer  abc ", "", "abc"},
        {"BEARER abc", "tavrin_key=def", "abc"}, // the bearer first
        {"", "tavrin_key=def", "def"},
        {"", "theme=dark;tavrin_key=def; lang=en", "def"},
        {"", "a=1; b=2", ""},
        {"", "my_tavrin_key=def", ""},
        {"", "tavrin_key", ""},
        {"Basic dXNlcjpwYXNz", "tavrin_key=def", "def"},
        {"Basic dXNlcjpwYXNz", "", ""},
        {"Bearer", "", ""},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        WebRequest request;
        request.authorization = c.authorization;
        request.cookie = c.cookie;
        EXPECT_EQ(presentedKey(request), c.key) << c.authorization << " | " << c.cookie;
    }
}

} // namespace
