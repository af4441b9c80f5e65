#include "errorreport.h"

#include "linecollapser.h"
#include "visibletext.h"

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

struct Lines
{
    std::FILE *stream = nullptr;
    ErrorReport::LineSink sink;
    ErrorReport::Clock clock;
    LineCollapser collapser;
};

Lines &lines()
{
    static Lines l;
    return l;
}

// Standard error is often a terminal, and a line may name a spool file, which
// a peer named: its control characters are shown, not obeyed, and a line
// stays one line. Linux texts are UTF-8, as visibleText reads them; the
// Windows edition's are in its 8-bit code page, which visibleText would
// misread, and its network names come escaped already.
std::string streamText(const std::string &text)
{
#ifdef _WIN32
    return text;
#else
    return visibleText(text);
#endif
}

// The lines are collapsed without the program's name, which only the stream
// gets in front of each.
void writeOut(const std::vector<std::string> &out)
{
    if (lines().sink) {
        for (const std::string &text : out)
            lines().sink(text);
        return;
    }
    std::FILE *stream = lines().stream ? lines().stream : stderr;
    for (const std::string &text : out)
        std::fprintf(stream, "%s: %s\n", appName().c_str(), streamText(text).c_str());
    std::fflush(stream);
}

std::chrono::steady_clock::time_point now()
{
    return lines().clock ? lines().clock() : std::chrono::steady_clock::now();
}

// Whether a box of either kind is open right now. A box's event loop runs
// other handlers, and each of those may report again; were every report to
// open a box of its own, a flood of distinct failures (one per host name)
// would nest event loops until the stack gave out.
bool &boxOpen()
{
    static bool open = false;
    return open;
}

void present(ErrorReport::Icon icon, const std::string &caption, const std::string &text)
{
    if (boxOpen() || !presenters().current)
        return;
    boxOpen() = true;
    try {
        presenters().current(ErrorReport::Box{icon, caption, text});
    } catch (...) {
        boxOpen() = false;
        throw;
    }
    boxOpen() = false;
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

void ErrorReport::setLineStream(std::FILE *stream)
{
    lines().stream = stream;
}

void ErrorReport::setLineSink(LineSink sink)
{
    lines().sink = std::move(sink);
}

void ErrorReport::setClock(Clock clock)
{
    lines().clock = std::move(clock);
}

void ErrorReport::writeLine(const std::string &text)
{
    writeOut(lines().collapser.add(text, now()));
}

void ErrorReport::writeDueRepeats()
{
    writeOut(lines().collapser.expire(now()));
}

void ErrorReport::flushRepeats()
{
    writeOut(lines().collapser.flush());
}

void ShowErrorReport(const std::string &text, int code)
{
    std::string shown = text;
    if (shown.empty() || shown.back() != '.')
        shown += '.';
    ErrorReport::writeLine(code != 0 ? shown + " (error " + std::to_string(code) + ")" : shown);
    present(ErrorReport::Icon::Stop, appName(), shown);
}

void ShowInformation(const std::string &text, const std::string &cause)
{
    ErrorReport::writeLine(cause.empty() ? text : text + ": " + cause);
    present(ErrorReport::Icon::Information, "Information", text);
}
