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
    ErrorReport::setDefaultPresenter(showMessageBox);
    TimeBaseStartup();
    TRwho window;
    window.show();
    return app.exec();
}
