/*
 * Runs the daemon's components behind a message-only window, whose messages drive everything after
 * construction. The constructor makes the window and then starts the logic on it. A stop request
 * travels as WM_CLOSE through the owning thread's queue; destroying the window then frees the
 * components and ends that thread's loop.
 */
#include "trwhoservice.h"

#include "errorreport.h"

namespace {

const wchar_t WindowClass[] = L"TavrindServiceWindow";

void registerWindowClass(HINSTANCE instance, WNDPROC procedure)
{
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = procedure;
    type.hInstance = instance;
    type.lpszClassName = WindowClass;
    // A second service object in the same process finds the class there.
    RegisterClassExW(&type);
}

} // namespace

TRwhoService::TRwhoService(HINSTANCE instance, SystemSource &system,
                           DaemonComponents::EndpointFactory makeEndpoints, const std::string &reach)
{
    registerWindowClass(instance, windowProc);
    // The object goes along as the creation parameter, so windowProc can set m_window before this
    // call returns.
    m_window = CreateWindowExW(0, WindowClass, L"Tavrind", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               instance, this);
    if (!m_window) {
        ShowErrorReport("The service's message window cannot be made", int(GetLastError()));
        return;
    }
    FormCreate(system, makeEndpoints, reach);
}

// After a stop has been carried out m_window is already null, so the window is not destroyed
// twice.
TRwhoService::~TRwhoService()
{
    if (m_window)
        DestroyWindow(m_window);
}

// Posts because DestroyWindow works only on the thread that made the window; the caller does not
// wait for the close.
void TRwhoService::requestStop() const
{
    if (m_window)
        PostMessageW(m_window, WM_CLOSE, 0, 0);
}

void TRwhoService::FormCreate(SystemSource &system, const DaemonComponents::EndpointFactory &makeEndpoints,
                              const std::string &reach)
{
    // There is no status line to show the run state in.
    guarded([&] { m_components.create(m_window, system, makeEndpoints, [](const std::string &) {}); });
    if (TRwhoDaemon *logic = daemon()) {
        // Both settings come before FormCreate, so that they already hold when it starts the
        // logic.
        logic->setUserEachAnnouncement(true);
        logic->setReach(reach);
        m_refused = !logic->FormCreate();
    }
}

void TRwhoService::FormDestroy()
{
    guarded([this] { m_components.destroy(m_window); });
}

LRESULT CALLBACK TRwhoService::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *created = static_cast<TRwhoService *>(reinterpret_cast<const CREATESTRUCTW *>(lParam)->lpCreateParams);
        created->m_window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    // Messages that arrive before WM_NCCREATE find no object and get default handling. WM_NCCREATE
    // itself goes on to handleMessage's default case, whose TRUE lets creation continue.
    auto *self = reinterpret_cast<TRwhoService *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    return self->handleMessage(message, wParam, lParam);
}

LRESULT TRwhoService::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        m_components.timer(wParam);
        return 0;
    case DaemonComponents::SocketMessage:
        m_components.socket(wParam, lParam);
        return 0;
    case WM_CLOSE:
        DestroyWindow(m_window);
        return 0;
    case WM_DESTROY:
        FormDestroy();
        // The service's thread runs nothing else.
        PostQuitMessage(0);
        return 0;
    // The window's last message: clearing both links here keeps requestStop and the destructor
    // from using a dead handle.
    case WM_NCDESTROY:
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        m_window = nullptr;
        return 0;
    default:
        return DefWindowProcW(m_window, message, wParam, lParam);
    }
}
