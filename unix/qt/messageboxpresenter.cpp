#include "messageboxpresenter.h"

#include <QMessageBox>
#include <QString>

void showMessageBox(const ErrorReport::Box &box)
{
    QMessageBox dialog(box.icon == ErrorReport::Icon::Stop ? QMessageBox::Critical
                                                           : QMessageBox::Information,
                       QString::fromLocal8Bit(box.caption), QString::fromLocal8Bit(box.text),
                       QMessageBox::Ok);
    dialog.exec();
}
