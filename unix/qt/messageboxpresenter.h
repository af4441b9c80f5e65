#pragma once

#include "errorreport.h"

// The Linux edition's boxes: a QMessageBox, modal, with the stop or the
// information icon and one OK button.
void showMessageBox(const ErrorReport::Box &box);
