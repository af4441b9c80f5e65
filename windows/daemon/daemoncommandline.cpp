/*
 * Splits the command line into words, then takes from them the service switch and the reach list.
 * Switch names are compared in lower case, while values are cut from the word as typed and keep
 * their case. Words it does not know are passed over without a report.
 */
#include "daemoncommandline.h"

#include <windows.h>

#include <cwctype>
#include <utility>
#include <vector>

namespace {

std::vector<std::wstring> wordsOf(std::wstring_view line)
{
    std::vector<std::wstring> words;
    std::wstring word;
    bool inWord = false;
    bool quoted = false;
    for (const wchar_t c : line) {
        // A quote is dropped and only toggles, so /reach="a b" is the one word /reach=a b. It also
        // starts a word, so "" alone gives an empty one.
        if (c == L'"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == L' ' || c == L'\t')) {
            if (inWord)
                words.push_back(std::exchange(word, {}));
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

std::wstring lower(std::wstring_view text)
{
    std::wstring result(text);
    for (wchar_t &c : result)
        c = wchar_t(std::towlower(c));
    return result;
}

std::string ansi(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    // The first call only measures; with the length given, no NUL is counted.
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(std::size_t(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

} // namespace

DaemonCommandLine readDaemonCommandLine(std::wstring_view commandLine)
{
    DaemonCommandLine result;
    const std::vector<std::wstring> words = wordsOf(commandLine);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Without an equals sign find gives npos, and substr takes the whole word.
        const std::wstring name = lower(std::wstring_view(words[i]).substr(0, words[i].find(L'=')));
        if (i == 0 && name == L"/service" && words[i].find(L'=') == std::wstring::npos)
            result.service = true;
        else if (name == L"/reach" || name == L"--reach") {
            const std::size_t equals = words[i].find(L'=');
            if (equals == std::wstring::npos)
                result.refused = ansi(words[i]) + " needs its list: " + ansi(words[i]) + "=LIST";
            else
                result.reach = ansi(std::wstring_view(words[i]).substr(equals + 1));
        }
    }
    return result;
}
