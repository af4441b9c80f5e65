#pragma once

#include "errorreport.h"

// The Windows edition's boxes: MessageBoxA owned by the active window,
// application-modal, with the stop or the information icon and one OK
// button. Install with ErrorReport::setDefaultPresenter(showMessageBox).
void showMessageBox(const ErrorReport::Box &box);

// What showMessageBox passes to MessageBoxA besides the texts (for tests).
unsigned int messageBoxStyle(ErrorReport::Icon icon);
