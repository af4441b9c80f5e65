#pragma once

#include <windows.h>

#include <string>

// Gives `control` the name that screen readers read for it. Active
// Accessibility's standard client object names a control after its window
// text, which list and tab controls do not show, so the name goes there;
// where the system's Dynamic Annotation service is at work, the name is also
// annotated on the control's client object, which then reads it whatever
// the control's own proxy would have made of its neighbours. Needs COM on
// the calling thread for the annotation; without it, or where the service
// answers that it does not implement annotations (wine), the window text
// alone names the control.
void setAccessibleName(HWND control, const std::wstring &name);

// Drops what setAccessibleName annotated; for a control about to go.
void clearAccessibleName(HWND control);
