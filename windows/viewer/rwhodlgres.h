#pragma once

// Identifiers of the viewer window's resource (rwhodlg.rc).
#define IDD_RWHO 200
#define IDC_LABEL2 201
#define IDC_TABBEDNOTEBOOK1 202
#define IDC_STRINGGRID1 203
#define IDC_LABEL1 204
#define IDC_GETUSERS 205
#define IDC_GETUPTIME 206
#define IDC_EXIT 207
#define IDC_FILELISTBOX1 208
// Commands without a control: keys of the window's accelerator table.
#define IDC_REFILL 220
