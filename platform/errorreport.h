#pragma once

#include "platformerror.h"

#include <QString>

#include <exception>
#include <functional>

// The standard error report and the daemon's information box. Both are modal;
// while one is open the Qt loop keeps dispatching, so handlers can nest inside.
namespace ErrorReport {

enum class Icon { Stop, Information };

struct Box
{
    Icon icon;
    QString caption;
    QString text;
};

// Shows a box and returns when the user has dismissed it. The default shows a
// QMessageBox; tests install their own and see what would have been said.
using Presenter = std::function<void(const Box &)>;
void setPresenter(Presenter presenter);
void resetPresenter();

} // namespace ErrorReport

// Modal box, stop icon, the program's title as caption, the text followed by
// ".". Also written as one line to standard error. While a box with the same
// text is open no second one is stacked on it: a daemon left running with
// nobody at the screen must not nest boxes without bound.
void ShowErrorReport(const QString &text, int code = 0);

// Information box, caption "Information", one OK button; same stacking rule.
void ShowInformation(const QString &text);

// Every event handler runs inside this guard, so that no exception ever
// crosses the Qt event loop; what it catches goes to the standard error report.
template<typename Handler>
void guarded(Handler &&handler) noexcept
{
    try {
        handler();
    } catch (const PlatformError &e) {
        ShowErrorReport(QString::fromLocal8Bit(e.what()), e.code());
    } catch (const std::exception &e) {
        ShowErrorReport(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("Unknown error"));
    }
}
