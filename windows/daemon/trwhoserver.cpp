#include "trwhoserver.h"

#include "errorreport.h"
#include "pixeldesign.h"
#include "rwhodres.h"
#include "widetext.h"

TRwhoServer::TRwhoServer(HINSTANCE instance, SystemSource &system, EndpointFactory makeEndpoints)
    : m_system(system), m_makeEndpoints(std::move(makeEndpoints))
{
    create(instance, IDD_RWHOSERVER);
}

TRwhoServer::~TRwhoServer()
{
    destroy();
}

INT_PTR TRwhoServer::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        guarded([this] { createComponents(); });
        if (Daemon)
            Daemon->FormCreate();
        SetFocus(item(IDC_STARTBUTTON));
        return FALSE; // the focus is set
    case WM_TIMER:
        if (wParam == RwhoTimer && Daemon)
            Daemon->UpdateData();
        return TRUE;
    case SocketMessage:
        // A notification can still arrive after FormDestroy freed the server.
        if (UDPRwhod)
            m_dispatch(wParam, lParam);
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

    Endpoints endpoints = m_makeEndpoints(
        handle(), SocketMessage,
        [this](SocketHandle socket) {
            if (Daemon)
                Daemon->UDPRwhodData(socket);
        },
        [this](int code, const std::string &text) {
            if (Daemon)
                Daemon->UDPRwhodError(code, text);
        });
    UDPRwhod = std::move(endpoints.server);
    RwhoUDPClient = std::move(endpoints.client);
    m_dispatch = std::move(endpoints.dispatch);
    RwhoUDPClient->setPort("who");
    RwhoUDPClient->setAuthorized(true);
    SetTimer(handle(), RwhoTimer, AnnouncementInterval, nullptr);
    Daemon = std::make_unique<TRwhoDaemon>(m_system, *UDPRwhod, *RwhoUDPClient,
                                           [this](const std::string &text) { showStatus(text); });
}

void TRwhoServer::command(int id)
{
    if (id == IDC_BITBTN1) {
        guarded([this] { BitBtn1Click(); });
        return;
    }
    if (!Daemon)
        return;
    switch (id) {
    case IDC_STARTBUTTON:
        Daemon->StartButtonClick();
        break;
    case IDC_STOPBUTTON:
        Daemon->StopButtonClick();
        break;
    default:
        break;
    }
}

void TRwhoServer::BitBtn1Click()
{
    SendMessageW(handle(), WM_CLOSE, 0, 0);
}

void TRwhoServer::FormDestroy()
{
    guarded([this] {
        KillTimer(handle(), RwhoTimer);
        // Closing the endpoint can still report through the logic, so the
        // logic, which holds the endpoints by reference, goes after them.
        UDPRwhod.reset();
        Daemon.reset();
        RwhoUDPClient.reset();
    });
}

void TRwhoServer::showStatus(const std::string &text)
{
    HWND label = item(IDC_STATUSLABEL);
    const std::wstring wide = widen(text);
    SetWindowTextW(label, wide.c_str());
    // The label grows with its text, as an auto-sized label does, so that no
    // face draws the status cut off.
    HDC dc = GetDC(label);
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE needed{};
    GetTextExtentPoint32W(dc, wide.c_str(), int(wide.size()), &needed);
    SelectObject(dc, previous);
    ReleaseDC(label, dc);
    RECT rect;
    GetClientRect(label, &rect);
    if (needed.cx > rect.right)
        SetWindowPos(label, nullptr, 0, 0, needed.cx, rect.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
