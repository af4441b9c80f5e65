#include "errorreport.h"
#include "messageboxpresenter.h"
#include "offscreenfallback.h"
#include "rwhodlg.h"
#include "timebase.h"

#include <QApplication>

int main(int argc, char **argv)
{
    fallBackToOffscreen("Tavrin");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    ErrorReport::setApplicationName("Tavrin");
    installMessageBoxes();
    TimeBaseStartup();
    TRwho window;
    window.show();
    const int result = app.exec();
    ErrorReport::flushRepeats();
    return result;
}
