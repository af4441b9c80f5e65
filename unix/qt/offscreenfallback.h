#pragma once

// Both programs have work to do without a screen (the daemon above all):
// with no display at all, run on Qt's offscreen platform instead of aborting,
// and say so on standard error. Call before the QApplication is created.
void fallBackToOffscreen(const char *program);
