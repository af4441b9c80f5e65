#pragma once

#include "platformerror.h"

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
// installs its platform's at start-up; tests install their own to see what
// would have been said. Without one, nothing is shown.
using Presenter = std::function<void(const Box &)>;
void setPresenter(Presenter presenter);
// Back to the presenter the program installed with setDefaultPresenter.
void resetPresenter();
void setDefaultPresenter(Presenter presenter);

// The caption of the standard error report: the program's title.
void setApplicationName(const std::string &name);
const std::string &applicationName();

} // namespace ErrorReport

// Modal box, stop icon, the program's title as caption, the text followed by
// ".". Also written as one line to standard error. While a box with the same
// text is open no second one is stacked on it: a daemon left running with
// nobody at the screen must not nest boxes without bound.
void ShowErrorReport(const std::string &text, int code = 0);

// Information box, caption "Information", one OK button; same stacking rule.
void ShowInformation(const std::string &text);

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
