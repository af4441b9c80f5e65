#include "linuxsystemsource.h"
#include "rwhod.h"
#include "timebase.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    // Without a display the daemon still has work to do: it runs with its
    // window drawn nowhere.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::fprintf(stderr, "Tavrind: no display; running on the offscreen platform\n");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrind"));
    TimeBaseStartup();

    LinuxSystemSource system;
    TRwhoServer window(system);
    window.show();
    return app.exec();
}
