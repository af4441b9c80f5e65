#include "errorreport.h"
#include "linuxsystemsource.h"
#include "messageboxpresenter.h"
#include "offscreenfallback.h"
#include "rwhod.h"
#include "timebase.h"

#include <QApplication>
#include <QStringList>

#include <optional>
#include <string>

namespace {

// A refused reach or option: systemd's unit does not restart on it, since
// the same reach would be refused again.
constexpr int ExitRefused = 2;

// The reach from "--reach=LIST" (the last one given counts), or nullopt
// after a report when something else is on the command line: a misspelt
// option must not start a daemon that announces somewhere else.
std::optional<std::string> reachArgument(const QStringList &arguments)
{
    std::string reach;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument.startsWith(QLatin1String("--reach="))) {
            reach = argument.mid(8).toLocal8Bit().toStdString();
            continue;
        }
        ShowErrorReport("unknown argument \"" + argument.toLocal8Bit().toStdString()
                        + "\"; allowed: --reach=LIST");
        return std::nullopt;
    }
    return reach;
}

} // namespace

int main(int argc, char **argv)
{
    fallBackToOffscreen("Tavrind");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrind"));
    ErrorReport::setApplicationName("Tavrind");
    installMessageBoxes();
    TimeBaseStartup();

    const std::optional<std::string> reach = reachArgument(QApplication::arguments());
    if (!reach)
        return ExitRefused;

    LinuxSystemSource system;
    TRwhoServer window(system, *reach);
    if (!window.started()) {
        ErrorReport::flushRepeats();
        return ExitRefused;
    }
    window.show();
    const int result = app.exec();
    ErrorReport::flushRepeats();
    return result;
}
