#pragma once

#include <string>

// A text of at most 50 single-byte characters; a longer one keeps its first 50.
class TString50
{
public:
    static constexpr std::size_t MaxLength = 50;

    TString50() = default;
    TString50(const std::string &text) : m_text(text.substr(0, MaxLength)) {}
    TString50(const char *text) : TString50(std::string(text)) {}

    const std::string &str() const { return m_text; }
    bool empty() const { return m_text.empty(); }
    bool operator==(const TString50 &) const = default;

private:
    std::string m_text;
};
