/*
 * Numbers the dialog and the controls that code addresses in it.
 */
#pragma once
#define IDD_MAIN 100
#define IDC_TABS 101
#define IDC_LIST 102
#define IDC_TEXT_SANS 103
#define IDC_TEXT_ARIAL 104
