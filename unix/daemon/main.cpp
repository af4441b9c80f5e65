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
    ErrorReport::setDefaultPresenter(showMessageBox);
    TimeBaseStartup();

    LinuxSystemSource system;
    TRwhoServer window(system);
    window.show();
    return app.exec();
}
