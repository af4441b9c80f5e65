// Shows a resource dialog with a tab control, a report ListView, two static
// texts and a button; closes itself after the milliseconds given on the command
// line. Writes the fonts GDI really picked to fonts.txt in the current folder.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>

#include "dialog_ids.h"

namespace {

// Created in initDialog and deleted in wWinMain: WM_SETFONT does not hand the font over to the
// control, so it must outlive the dialog.
HFONT arialFont = nullptr;
UINT closeAfterMs = 0;

void addTabs(HWND tabs) {
  const wchar_t* names[] = {L"Hosts", L"Users"};
  for (int i = 0; i < 2; ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(names[i]);
    SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
}

void fillList(HWND list) {
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  const wchar_t* columns[] = {L"Host", L"Up", L"Users", L"Load"};
  const int widths[] = {150, 120, 60, 100};
  for (int c = 0; c < 4; ++c) {
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<wchar_t*>(columns[c]);
    col.cx = widths[c];
    SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&col));
  }
  const wchar_t* rows[][4] = {{L"alpha", L"3+04:12", L"2", L"0.15"}, {L"bravo", L"12:01", L"0", L"1.02"}};
  for (int r = 0; r < 2; ++r) {
    // iSubItem starts at 0, which inserting a row requires; the loop below then reuses the same
    // structure for the other columns.
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = r;
    item.pszText = const_cast<wchar_t*>(rows[r][0]);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    for (int c = 1; c < 4; ++c) {
      item.iSubItem = c;
      item.pszText = const_cast<wchar_t*>(rows[r][c]);
      // The row comes from the message's wParam and the column from iSubItem, so r = 1, c = 3 sets
      // "1.02".
      SendMessageW(list, LVM_SETITEMTEXTW, r, reinterpret_cast<LPARAM>(&item));
    }
  }
}

// Selects the font into the window's device context and asks GDI what it mapped the request to,
// which may differ from the face asked for. A font without outline metrics keeps the "(bitmap
// font)" text.
void describeFont(FILE* out, const wchar_t* label, HWND window, HFONT font) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  // Larger than the structure, because GDI appends the name strings behind it in the same buffer.
  char buffer[2048] = {};
  auto* metrics = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer);
  const wchar_t* family = L"(bitmap font)";
  if (GetOutlineTextMetricsW(dc, sizeof buffer, metrics) != 0) {
    // otmpFullName is declared as a pointer but holds a byte offset from the start of the
    // structure, so it is added to the buffer's address.
    family = reinterpret_cast<const wchar_t*>(buffer + reinterpret_cast<UINT_PTR>(metrics->otmpFullName));
  }
  fwprintf(out, L"%ls: GetTextFace=%ls, full name=%ls\n", label, face, family);
  // The old font goes back before the context is released, so that arialFont is not still selected
  // when it is deleted.
  SelectObject(dc, old);
  ReleaseDC(window, dc);
}

void initDialog(HWND dialog) {
  addTabs(GetDlgItem(dialog, IDC_TABS));
  fillList(GetDlgItem(dialog, IDC_LIST));
  HDC screen = GetDC(nullptr);
  // A negative height asks for the character height without internal leading. Ten points at 96 dpi
  // give 10 * 96 / 72, rounded to 13, so -13.
  const int height = -MulDiv(10, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  arialFont = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Arial");
  SendDlgItemMessageW(dialog, IDC_TEXT_ARIAL, WM_SETFONT, reinterpret_cast<WPARAM>(arialFont), TRUE);
  if (FILE* out = _wfopen(L"fonts.txt", L"w")) {
    describeFont(out, L"MS Sans Serif", dialog, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    describeFont(out, L"Arial", dialog, arialFont);
    fclose(out);
  }
  // With 0 no timer is set and the dialog stays until the user closes it.
  if (closeAfterMs > 0) SetTimer(dialog, 1, closeAfterMs, nullptr);
}

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      initDialog(dialog);
      return TRUE;
    case WM_TIMER:
    case WM_CLOSE:
      EndDialog(dialog, 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  // Text that does not start with a number gives 0, hence no timer.
  closeAfterMs = static_cast<UINT>(wcstoul(commandLine, nullptr, 10));
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES};
  // Registers the list and tab classes; a dialog template that uses an unregistered class fails to
  // open.
  InitCommonControlsEx(&controls);
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, dialogProc, 0);
  if (arialFont != nullptr) DeleteObject(arialFont);
  return 0;
}
