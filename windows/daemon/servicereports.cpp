#include "servicereports.h"

#include "errorreport.h"
#include "tavrindmessages.h"

#include <windows.h>

void sendReportsTo(EventSink &sink)
{
    ErrorReport::setDefaultPresenter({});
    // Every report says that something failed, so each is an error event.
    ErrorReport::setLineSink([&sink](const std::string &text) {
        sink.report(EVENTLOG_ERROR_TYPE, TAVRIND_REPORT, text);
    });
}
