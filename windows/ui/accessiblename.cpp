#include "accessiblename.h"

#include <initguid.h>
#include <oleacc.h>

namespace {

// The annotation service, or nullptr where COM or the service is missing.
IAccPropServices *annotations()
{
    IAccPropServices *services = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void **>(&services))))
        return nullptr;
    return services;
}

} // namespace

void setAccessibleName(HWND control, const std::wstring &name)
{
    SetWindowTextW(control, name.c_str());
    if (IAccPropServices *services = annotations()) {
        // Its outcome changes nothing: the window text names the control
        // all the same.
        services->SetHwndPropStr(control, DWORD(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME, name.c_str());
        services->Release();
    }
}

void clearAccessibleName(HWND control)
{
    if (IAccPropServices *services = annotations()) {
        MSAAPROPID name = PROPID_ACC_NAME;
        services->ClearHwndProps(control, DWORD(OBJID_CLIENT), CHILDID_SELF, &name, 1);
        services->Release();
    }
}
