/*
 * Runs the daemon's logic behind a dialog. Creating the dialog sends WM_INITDIALOG, which builds
 * the components and then starts the logic. From then on the handler passes timer ticks, socket
 * notifications and button clicks on to them, and status text comes back through showStatus.
 * Closing destroys the window, which frees the components and then ends the message loop.
 */
#include "trwhoserver.h"

#include "errorreport.h"
#include "pixeldesign.h"
#include "rwhodres.h"
#include "widetext.h"

TRwhoServer::TRwhoServer(HINSTANCE instance, SystemSource &system, EndpointFactory makeEndpoints,
                         const std::string &reach)
    : m_system(system), m_makeEndpoints(std::move(makeEndpoints)), m_reach(reach)
{
    create(instance, IDD_RWHOSERVER);
}

// Destroying here, not in the base destructor, lets the messages this sends still reach this
// class's handler and its live members.
TRwhoServer::~TRwhoServer()
{
    destroy();
}

INT_PTR TRwhoServer::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        guarded([this] { createComponents(); });
        // The reach has to be set before FormCreate, whose false result is what refused() later
        // tells the owner.
        if (TRwhoDaemon *logic = daemon()) {
            logic->setReach(m_reach);
            m_refused = !logic->FormCreate();
        }
        SetFocus(item(IDC_STARTBUTTON));
        return FALSE; // the focus is set
    case WM_TIMER:
        m_components.timer(wParam);
        return TRUE;
    case SocketMessage:
        m_components.socket(wParam, lParam);
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED)
            command(LOWORD(wParam));
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(handle());
        return TRUE;
    case WM_DESTROY:
        FormDestroy();
        // Closing the only window ends the program.
        PostQuitMessage(0);
        return TRUE;
    default:
        return FALSE;
    }
}

void TRwhoServer::createComponents()
{
    placeInDesignPixels(handle());
    applyFonts(handle(), m_fonts,
               {{IDC_TITLELABEL, L"MS Sans Serif", 20, true},
                {IDC_LABEL1, L"MS Sans Serif", 10, false},
                {IDC_STATUSLABEL, L"MS Sans Serif", 13, false},
                {IDC_STARTBUTTON, L"MS Sans Serif", 13, false},
                {IDC_STOPBUTTON, L"MS Sans Serif", 13, false},
                {IDC_BITBTN1, L"MS Sans Serif", 13, false}});

    m_components.create(handle(), m_system, m_makeEndpoints,
                        [this](const std::string &text) { showStatus(text); });
}

void TRwhoServer::command(int id)
{
    // Handled before the daemon is looked up, so this button works even when there is no logic.
    if (id == IDC_BITBTN1) {
        guarded([this] { BitBtn1Click(); });
        return;
    }
    TRwhoDaemon *logic = daemon();
    if (!logic)
        return;
    switch (id) {
    case IDC_STARTBUTTON:
        logic->StartButtonClick();
        break;
    case IDC_STOPBUTTON:
        logic->StopButtonClick();
        break;
    default:
        break;
    }
}

void TRwhoServer::BitBtn1Click()
{
    // Sent, not posted: WM_CLOSE and the WM_DESTROY it leads to have run before this returns, so
    // the components are already gone.
    SendMessageW(handle(), WM_CLOSE, 0, 0);
}

void TRwhoServer::FormDestroy()
{
    guarded([this] { m_components.destroy(handle()); });
}

void TRwhoServer::showStatus(const std::string &text)
{
    HWND label = item(IDC_STATUSLABEL);
    const std::wstring wide = widen(text);
    SetWindowTextW(label, wide.c_str());
    // The label grows with its text, as an auto-sized label does, so that no
    // face draws the status cut off.
    HDC dc = GetDC(label);
    // A fresh DC holds the system font, so measuring without the label's own font would give the
    // wrong width.
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE needed{};
    GetTextExtentPoint32W(dc, wide.c_str(), int(wide.size()), &needed);
    SelectObject(dc, previous);
    ReleaseDC(label, dc);
    RECT rect;
    GetClientRect(label, &rect);
    // The label only ever widens: text 140 wide in a label 100 wide makes it 140, while text 60
    // wide leaves it at 100.
    if (needed.cx > rect.right)
        SetWindowPos(label, nullptr, 0, 0, needed.cx, rect.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
