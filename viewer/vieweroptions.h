#pragma once

// What the viewer is asked to do by its command line and by whether it has a
// screen: open its window, print views as text, or print the spool as JSON
// or metrics, and exit.

#include "spoolexport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ViewerOptions
{
    bool window = true;
    bool users = false;
    bool uptime = false;
    bool help = false;
    // "--json" or "--metrics": the spool for scripts and monitors.
    std::optional<ExportFormat> exportFormat;
    // For tests only, with an export: "now" in Unix seconds (UTC), so two
    // runs over one spool print the same bytes.
    std::optional<int64_t> clock;
    // Set for an argument the viewer does not know; nothing else is done then.
    std::string error;
};

// "--users" and "--uptime" print that view, with or without a screen, and
// may be given together. "--json" and "--metrics" print alone. With none of
// them and no screen, both views print. Any other argument but "--help" is
// an error, and so is "--clock=SECONDS" without an export.
ViewerOptions parseViewerOptions(const std::vector<std::string> &arguments, bool haveScreen);

// The Windows viewer's command line: "/json" or "/metrics" (any case, "-"
// for "/" too), with "/clock=SECONDS" for tests. Without either, the window
// opens whatever else is there, as it always has.
ViewerOptions parseWindowsViewerOptions(const std::vector<std::string> &arguments);

extern const char *const ViewerUsage;
