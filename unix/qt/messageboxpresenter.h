#pragma once

#include "errorreport.h"

// The Linux edition's boxes: a QMessageBox, modal, with the stop or the
// information icon and one OK button.
void showMessageBox(const ErrorReport::Box &box);

// Whether the application runs where nobody can see or dismiss a box (Qt's
// offscreen or minimal platform).
bool withoutScreen();

// Installs the program's boxes: showMessageBox with a screen; without one,
// none at all, so that every report is its standard error line and returns
// at once, as if OK had been pressed, instead of waiting on a box that no one
// can close. Call once the QApplication exists.
void installMessageBoxes();
