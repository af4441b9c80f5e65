#pragma once

#include <windows.h>

// The program's message loop: runs until WM_QUIT and returns its exit code.
// Keyboard messages go through `dialog`'s dialog manager first, so Tab, the
// arrow keys and the mnemonics work as in any dialog.
int runMessageLoop(HWND dialog);
