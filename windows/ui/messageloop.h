#pragma once

#include <windows.h>

// The program's message loop: runs until WM_QUIT and returns its exit code.
int runMessageLoop(HWND dialog);

// What the loop does with each message before dispatching it: the keys of
// `dialog`'s accelerator table (see DialogWindow) become its commands, then
// the dialog manager takes Tab, the arrow keys, Escape and the mnemonics.
// True when the message was taken and must not be dispatched.
bool takeDialogMessage(HWND dialog, MSG &message);
