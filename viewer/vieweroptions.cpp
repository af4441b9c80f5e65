#include "vieweroptions.h"

const char *const ViewerUsage = "usage: Tavrin [--users] [--uptime]\n"
                                "  Shows who is logged in on which host and which hosts are up,\n"
                                "  from the whod.* spool files in the working directory.\n"
                                "  --users   print the users view to standard output and exit\n"
                                "  --uptime  print the uptime view to standard output and exit\n"
                                "  Without either, opens the window; without a screen, prints both.\n";

ViewerOptions parseViewerOptions(const std::vector<std::string> &arguments, bool haveScreen)
{
    ViewerOptions options;
    for (const std::string &argument : arguments) {
        if (argument == "--users")
            options.users = true;
        else if (argument == "--uptime")
            options.uptime = true;
        else if (argument == "--help" || argument == "-h")
            options.help = true;
        else if (options.error.empty())
            options.error = "unknown argument: " + argument;
    }
    if (!options.users && !options.uptime && !haveScreen)
        options.users = options.uptime = true;
    options.window = !options.users && !options.uptime && !options.help && options.error.empty();
    return options;
}
