/*
 * Shows error reports as modal Qt boxes and decides at start-up whether boxes are used at all.
 */
#include "messageboxpresenter.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

void showMessageBox(const ErrorReport::Box &box)
{
    // Every icon other than Stop is shown as information. The texts are decoded from the locale's
    // 8-bit encoding.
    QMessageBox dialog(box.icon == ErrorReport::Icon::Stop ? QMessageBox::Critical
                                                           : QMessageBox::Information,
                       QString::fromLocal8Bit(box.caption), QString::fromLocal8Bit(box.text),
                       QMessageBox::Ok);
    dialog.exec();
}

bool withoutScreen()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void installMessageBoxes()
{
    // An empty presenter stands for no box.
    ErrorReport::setDefaultPresenter(withoutScreen() ? ErrorReport::Presenter() : showMessageBox);
}
