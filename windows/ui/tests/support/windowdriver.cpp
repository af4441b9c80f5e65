/*
 * Runs a dialog's messages for a bounded time and reads back what its windows hold and show.
 * pumpUntil calls pumpMessages in short slices and savePicture uses it to let painting settle,
 * while runUntilQuit has its own loop because it consumes WM_QUIT. Both loops offer messages to
 * takeDialogMessage first, as the program's loop does. Pump on the thread that created the
 * windows, since PeekMessageW sees only the calling thread's messages.
 */
#include "windowdriver.h"

#include "fontset.h"
#include "messageloop.h"
#include "pngfile.h"
#include "widetext.h"

#include <commctrl.h>
#include <oleacc.h>

#include <filesystem>
#include <vector>

void pumpMessages(HWND dialog, int ms)
{
    const ULONGLONG end = GetTickCount64() + ULONGLONG(ms);
    // Checking the time last means the queue is drained once even when `ms` is 0.
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Not ours to swallow: the caller's loop ends on it.
                PostQuitMessage(int(message.wParam));
                return;
            }
            if (takeDialogMessage(dialog, message))
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    } while (GetTickCount64() < end);
}

bool pumpUntil(HWND dialog, const std::function<bool()> &done, int timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + ULONGLONG(timeoutMs);
    while (!done() && GetTickCount64() < end)
        pumpMessages(dialog, 10);
    // Asked once more after the loop, so a condition met during the last slice still counts when
    // the time is up.
    return done();
}

int runUntilQuit(HWND dialog, int timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + ULONGLONG(timeoutMs);
    while (GetTickCount64() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // Here WM_QUIT is taken for good and not posted again, so a later pump will not see
            // it.
            if (message.message == WM_QUIT)
                return int(message.wParam);
            if (takeDialogMessage(dialog, message))
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
    return -1;
}

std::string textOf(HWND window)
{
    // The buffer has room for the terminator, which GetWindowTextW leaves out of its result. The
    // text is then cut to the count really copied, as the length asked for beforehand may be
    // larger.
    std::wstring text(std::size_t(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(std::size_t(GetWindowTextW(window, text.data(), int(text.size()))));
    return narrow(text);
}

RECT placeOf(HWND control)
{
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

SIZE clientSizeOf(HWND window)
{
    RECT rect;
    GetClientRect(window, &rect);
    return {rect.right, rect.bottom};
}

FontFacts fontOf(HWND control)
{
    auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    LOGFONTW asked{};
    GetObjectW(font, sizeof asked, &asked);
    // A font made by character height has a negative lfHeight, so the sign is turned to give
    // pixels: -13 becomes 13. One made by cell height would come out negative.
    return {narrow(asked.lfFaceName), narrow(chosenFace(font)), -asked.lfHeight, asked.lfWeight >= FW_BOLD};
}

namespace {

std::filesystem::path pictureDir()
{
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    const std::filesystem::path dir = std::filesystem::path(program).parent_path() / "pictures";
    std::filesystem::create_directories(dir);
    return dir;
}

// What the screen shows in `rect`, as top-down RGB.
std::vector<uint8_t> grabScreen(const RECT &rect)
{
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // GDI may hold drawing calls back in a batch; the copy must be finished before `bits` is read
    // directly.
    GdiFlush();
    std::vector<uint8_t> rgb;
    rgb.reserve(std::size_t(width) * std::size_t(height) * 3);
    const auto *bgra = static_cast<const uint8_t *>(bits);
    // At 32 bits per pixel the rows have no padding, so the picture can be read as one run of
    // pixels.
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
        // Each pixel lies in memory as blue, green, red and an unused byte, hence the offsets 2,
        // 1, 0.
        rgb.push_back(bgra[i * 4 + 2]);
        rgb.push_back(bgra[i * 4 + 1]);
        rgb.push_back(bgra[i * 4]);
    }
    // A bitmap cannot be deleted while it is selected into a DC, so the previous one goes back
    // first. `bits` belongs to the bitmap and ends with it.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return rgb;
}

} // namespace

std::string savePicture(HWND window, const std::string &name)
{
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    // The picture is copied from the screen, so the window is brought to the front and fully
    // repainted before the grab.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    pumpMessages(window, 300);
    RECT rect;
    GetWindowRect(window, &rect);
    const std::string path = (pictureDir() / (name + ".png")).string();
    if (!writePng(path, rect.right - rect.left, rect.bottom - rect.top, grabScreen(rect)))
        return {};
    return path;
}

std::string listViewCell(HWND list, int row, int column)
{
    // A cell's text is cut at 255 characters, the terminator taking the last place.
    wchar_t text[256] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    return narrow(text);
}

std::vector<std::vector<std::string>> listViewRows(HWND list, int columns)
{
    std::vector<std::vector<std::string>> rows(std::size_t(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < columns; ++c)
            rows[r].push_back(listViewCell(list, int(r), c));
    return rows;
}

namespace {

// Carries the owner into the enumeration callback and the result out, through its single LPARAM.
struct TipSearch
{
    HWND owner;
    ShownTip found;
};

BOOL CALLBACK findShownTip(HWND window, LPARAM search)
{
    auto &s = *reinterpret_cast<TipSearch *>(search);
    wchar_t kind[64] = {};
    GetClassNameW(window, kind, int(std::size(kind)));
    // Returning TRUE goes on to the next window; FALSE at the end stops at the first tip that
    // matches.
    if (GetWindow(window, GW_OWNER) != s.owner || std::wstring(kind) != TOOLTIPS_CLASSW || !IsWindowVisible(window))
        return TRUE;
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    // Enumerating tool 0 fills in the window and id that identify it, which TTM_GETTEXTW below
    // needs to find its text.
    if (!SendMessageW(window, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&tool)))
        return TRUE;
    wchar_t text[1024] = {};
    tool.lpszText = text;
    SendMessageW(window, TTM_GETTEXTW, WPARAM(std::size(text)), reinterpret_cast<LPARAM>(&tool));
    s.found.text = narrow(text);
    GetWindowRect(window, &s.found.place);
    return FALSE;
}

} // namespace

ShownTip shownTip(HWND owner)
{
    TipSearch search{owner, {{}, {}}};
    // Only top-level windows of the owner's thread are visited; when no tip matches, `found` stays
    // empty.
    EnumThreadWindows(GetWindowThreadProcessId(owner, nullptr), findShownTip, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string accessibleName(HWND control)
{
    IAccessible *object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(control, DWORD(OBJID_CLIENT), IID_IAccessible,
                                          reinterpret_cast<void **>(&object))))
        return "(failed)";
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    // CHILDID_SELF asks for the name of the object itself rather than one of its children.
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    const HRESULT asked = object->get_accName(self, &name);
    object->Release();
    if (FAILED(asked))
        return "(failed)";
    // A nameless object can answer with S_FALSE, which FAILED does not catch, so the null name is
    // checked on its own.
    if (!name)
        return "(none)";
    std::string text = narrow(std::wstring(name, SysStringLen(name)));
    // The caller owns the returned BSTR and must free it once it is copied.
    SysFreeString(name);
    return text;
}
