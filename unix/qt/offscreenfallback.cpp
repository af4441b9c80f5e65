/*
 * Selects Qt's offscreen platform through the environment, unless a display or a platform choice
 * is already set there.
 */
#include "offscreenfallback.h"

#include <cstdio>
#include <cstdlib>

void fallBackToOffscreen(const char *program)
{
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM"))
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::fprintf(stderr, "%s: no display; running on Qt's offscreen platform\n", program);
}
