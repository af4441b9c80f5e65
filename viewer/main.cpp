#include "rwhodlg.h"
#include "timebase.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool hasDisplay()
{
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char **argv)
{
    // Without any display Qt would abort at start; run unseen instead and say so.
    if (!hasDisplay()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::fprintf(stderr, "Tavrin: no display found; running on the offscreen platform\n");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    TimeBaseStartup();
    TRwho window;
    window.show();
    return app.exec();
}
