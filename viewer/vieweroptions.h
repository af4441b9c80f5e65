#pragma once

// What the viewer is asked to do by its command line and by whether it has a
// screen: open its window, or print views as text and exit.

#include <string>
#include <vector>

struct ViewerOptions
{
    bool window = true;
    bool users = false;
    bool uptime = false;
    bool help = false;
    // Set for an argument the viewer does not know; nothing else is done then.
    std::string error;
};

// "--users" and "--uptime" print that view, with or without a screen, and
// may be given together. With neither and no screen, both views print. Any
// other argument but "--help" is an error.
ViewerOptions parseViewerOptions(const std::vector<std::string> &arguments, bool haveScreen);

extern const char *const ViewerUsage;
