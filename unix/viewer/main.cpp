#include "errorreport.h"
#include "messageboxpresenter.h"
#include "rwhodlg.h"
#include "spoolexport.h"
#include "stoppedclock.h"
#include "textviews.h"
#include "timebase.h"
#include "vieweroptions.h"

#include <QApplication>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <iostream>

namespace {

// A platform named outright counts as a screen: whoever sets one wants the
// window, wherever it is drawn.
bool haveScreen()
{
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

int runWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    // Wayland matches a window to its desktop entry, and so its name and icon
    // in the shell, by this id alone; X11 goes by the window class instead.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tavrin.Tavrin"));
    ErrorReport::setApplicationName("Tavrin");
    installMessageBoxes();
    TimeBaseStartup();
    TRwho window;
    window.show();
    const int result = app.exec();
    ErrorReport::flushRepeats();
    return result;
}

// No Qt here: a script or a timer runs this on a machine without a screen.
int runExport(const ViewerOptions &options)
{
    std::optional<StoppedClock> clock;
    if (options.clock)
        setClock(&clock.emplace(*options.clock));
    TimeBaseStartup();
    std::string out;
    std::string err;
    const int status = exportSpool(*options.exportFormat, "Tavrin", out, err);
    std::fputs(err.c_str(), stderr);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "Tavrin: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    setClock(nullptr);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    const ViewerOptions options = parseViewerOptions({argv + 1, argv + argc}, haveScreen());
    if (!options.error.empty()) {
        std::fprintf(stderr, "Tavrin: %s\n%s", options.error.c_str(), ViewerUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(ViewerUsage, stdout);
        return 0;
    }
    if (options.window)
        return runWindow(argc, argv);
    if (options.exportFormat)
        return runExport(options);
    std::setlocale(LC_ALL, "");
    TimeBaseStartup();
    return printTextViews(options.users, options.uptime, "Tavrin", std::cout, std::cerr);
}
