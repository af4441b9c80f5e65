#include "errorreport.h"
#include "linuxsystemsource.h"
#include "messageboxpresenter.h"
#include "offscreenfallback.h"
#include "rwhod.h"
#include "timebase.h"

#include <QApplication>

int main(int argc, char **argv)
{
    fallBackToOffscreen("Tavrind");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrind"));
    ErrorReport::setApplicationName("Tavrind");
    installMessageBoxes();
    TimeBaseStartup();

    LinuxSystemSource system;
    TRwhoServer window(system);
    window.show();
    const int result = app.exec();
    ErrorReport::flushRepeats();
    return result;
}
