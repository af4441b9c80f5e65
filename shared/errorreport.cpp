#include "errorreport.h"

#include <cstdio>
#include <set>
#include <utility>

namespace {

struct Presenters
{
    ErrorReport::Presenter installed;
    ErrorReport::Presenter current;
};

Presenters &presenters()
{
    static Presenters p;
    return p;
}

std::string &appName()
{
    static std::string name;
    return name;
}

// Texts of the boxes open right now, per icon.
std::set<std::pair<int, std::string>> &openBoxes()
{
    static std::set<std::pair<int, std::string>> open;
    return open;
}

void present(ErrorReport::Icon icon, const std::string &caption, const std::string &text)
{
    const auto key = std::make_pair(int(icon), text);
    if (openBoxes().count(key) != 0 || !presenters().current)
        return;
    openBoxes().insert(key);
    try {
        presenters().current(ErrorReport::Box{icon, caption, text});
    } catch (...) {
        openBoxes().erase(key);
        throw;
    }
    openBoxes().erase(key);
}

void logLine(const std::string &text, int code)
{
    const char *app = appName().c_str();
    if (code != 0)
        std::fprintf(stderr, "%s: %s (error %d)\n", app, text.c_str(), code);
    else
        std::fprintf(stderr, "%s: %s\n", app, text.c_str());
    std::fflush(stderr);
}

} // namespace

void ErrorReport::setPresenter(Presenter p)
{
    presenters().current = std::move(p);
}

void ErrorReport::resetPresenter()
{
    presenters().current = presenters().installed;
}

void ErrorReport::setDefaultPresenter(Presenter p)
{
    presenters().installed = p;
    presenters().current = std::move(p);
}

void ErrorReport::setApplicationName(const std::string &name)
{
    appName() = name;
}

const std::string &ErrorReport::applicationName()
{
    return appName();
}

void ShowErrorReport(const std::string &text, int code)
{
    std::string shown = text;
    if (shown.empty() || shown.back() != '.')
        shown += '.';
    logLine(shown, code);
    present(ErrorReport::Icon::Stop, appName(), shown);
}

void ShowInformation(const std::string &text)
{
    present(ErrorReport::Icon::Information, "Information", text);
}
