/*
 * Runs the server window in a Qt event loop; the offscreen fallback precedes QApplication, whose
 * constructor loads the platform plugin.
 */
#include "linuxsystemsource.h"
#include "offscreenfallback.h"
#include "rwhod.h"
#include "timebase.h"

#include <QApplication>

int main(int argc, char **argv)
{
    fallBackToOffscreen("Tavrind");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrind"));
    TimeBaseStartup();

    LinuxSystemSource system;
    TRwhoServer window(system);
    window.show();
    return app.exec();
}
