/*
 * Reports errors and information in modal boxes; errors also go to standard error. Both entry
 * points end in present(), which drops a box whose icon and text match one still open and hands
 * the rest to the current presenter, a QMessageBox by default. Nested calls from a box's event
 * loop share the set of open texts.
 */
#include "errorreport.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QSet>

#include <cstdio>

namespace {

void showMessageBox(const ErrorReport::Box &box)
{
    QMessageBox dialog(box.icon == ErrorReport::Icon::Stop ? QMessageBox::Critical
                                                           : QMessageBox::Information,
                       box.caption, box.text, QMessageBox::Ok);
    dialog.exec();
}

ErrorReport::Presenter &presenter()
{
    static ErrorReport::Presenter current = showMessageBox;
    return current;
}

// Texts of the boxes open right now, per icon.
QSet<QString> &openBoxes()
{
    static QSet<QString> open;
    return open;
}

void present(ErrorReport::Icon icon, const QString &caption, const QString &text)
{
    // Stop is 0 and Information is 1, so "disk full." gives "0:disk full." or "1:disk full." and
    // neither kind suppresses the other.
    const QString key = QString::number(int(icon)) + QLatin1Char(':') + text;
    if (openBoxes().contains(key))
        return;
    openBoxes().insert(key);
    try {
        presenter()(ErrorReport::Box{icon, caption, text});
    } catch (...) {
        // Without this, a presenter that throws would leave its text marked as open and suppressed
        // from then on.
        openBoxes().remove(key);
        throw;
    }
    openBoxes().remove(key);
}

void logLine(const QString &text, int code)
{
    const QByteArray app = QCoreApplication::applicationName().toLocal8Bit();
    const QByteArray line = text.toLocal8Bit();
    if (code != 0)
        std::fprintf(stderr, "%s: %s (error %d)\n", app.constData(), line.constData(), code);
    else
        std::fprintf(stderr, "%s: %s\n", app.constData(), line.constData());
    std::fflush(stderr);
}

} // namespace

void ErrorReport::setPresenter(Presenter p)
{
    presenter() = std::move(p);
}

void ErrorReport::resetPresenter()
{
    presenter() = showMessageBox;
}

void ShowErrorReport(const QString &text, int code)
{
    QString shown = text;
    if (!shown.endsWith(QLatin1Char('.')))
        shown += QLatin1Char('.');
    // Comes before the box, which blocks, and so also records a report whose box is dropped.
    logLine(shown, code);
    present(ErrorReport::Icon::Stop, QCoreApplication::applicationName(), shown);
}

void ShowInformation(const QString &text)
{
    present(ErrorReport::Icon::Information, QStringLiteral("Information"), text);
}
