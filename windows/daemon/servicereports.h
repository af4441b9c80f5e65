#pragma once

#include "eventsink.h"

// Sends every report of the error report to `sink` as one error event of
// the message TAVRIND_REPORT, and none to a box or to standard error: a
// service has neither a screen on which a box could wait for a click nor a
// standard error. Repeats are collapsed as on standard error, since the
// lines are the same. `sink` must outlive the reporting; sendReportsTo
// again with another sink replaces it.
void sendReportsTo(EventSink &sink);
