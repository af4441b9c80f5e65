#pragma once

// Identifiers of the daemon window's resource (rwhod.rc).
#define IDD_RWHOSERVER 100
#define IDC_TITLELABEL 101
#define IDC_LABEL1 102
#define IDC_STATUSLABEL 103
#define IDC_STARTBUTTON 104
#define IDC_STOPBUTTON 105
#define IDC_BITBTN1 106
