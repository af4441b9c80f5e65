#pragma once

#include "platformerror.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

// The standard error report and the daemon's information box. The boxes are
// the platform's (a modal message box, or nothing without a screen); what is
// said, and when a box may open, is decided here, once for both editions.
// Texts are bytes in the platform's 8-bit encoding.
namespace ErrorReport {

enum class Icon { Stop, Information };

struct Box
{
    Icon icon;
    std::string caption;
    std::string text;
};

// Shows a box and returns when the user has dismissed it. Each program
// installs its platform's at start-up (none when there is no screen); tests
// install their own to see what would have been said. Without one, nothing
// is shown and the report goes to standard error only.
using Presenter = std::function<void(const Box &)>;
void setPresenter(Presenter presenter);
// Back to the presenter the program installed with setDefaultPresenter.
void resetPresenter();
void setDefaultPresenter(Presenter presenter);

// The caption of the standard error report: the program's title.
void setApplicationName(const std::string &name);
const std::string &applicationName();

// Where the report's lines go (standard error unless tests say otherwise;
// nullptr goes back to it) and the clock that times their collapsing.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
void setLineStream(std::FILE *stream);
void setClock(Clock clock);

// Takes the report's lines instead of the stream, each as it would be
// written there but without the "<program>: " in front: a program with no
// standard error (a service) gives them to the system's log, which names the
// program itself. An empty sink goes back to the stream.
using LineSink = std::function<void(const std::string &text)>;
void setLineSink(LineSink sink);

// Writes "<program>: <text>" as one line. The same line again within a
// minute of its last written copy is only counted; the count is written as
// "<line> (repeated N times)" once that minute is over: before the next copy
// of the line, before any other line, or at flushRepeats(), whichever comes
// first. A flood of one failure thus costs about a line a minute.
void writeLine(const std::string &text);
// Writes the counts whose minute is over. The daemon calls it on each timer
// tick, so that a count is not held back long after a flood has stopped.
void writeDueRepeats();
// Writes every count still held back, at once: at the program's end.
void flushRepeats();

} // namespace ErrorReport

// Modal box, stop icon, the program's title as caption, the text followed by
// ".". Also written as one line to standard error. At most one box of either
// kind is open at any time: a report that comes while one is open (from a
// handler run by the box's own event loop) goes to standard error only, so
// that a daemon left running with nobody at the screen never nests boxes.
void ShowErrorReport(const std::string &text, int code = 0);

// Information box, caption "Information", one OK button; same one-box rule.
// `cause`, when given, is not shown in the box: it goes with the text into a
// line on standard error, which is written whether or not the box opens.
void ShowInformation(const std::string &text, const std::string &cause = {});

// Every event handler runs inside this guard, so that no exception ever
// crosses an event loop; what it catches goes to the standard error report.
template<typename Handler>
void guarded(Handler &&handler) noexcept
{
    try {
        handler();
    } catch (const PlatformError &e) {
        ShowErrorReport(e.what(), e.code());
    } catch (const std::exception &e) {
        ShowErrorReport(e.what());
    } catch (...) {
        ShowErrorReport("Unknown error");
    }
}
