#pragma once
// CConfigureCtrl: the page host. It keeps nothing itself: every call writes the module's ConfigureState,
// which the pages created afterwards in this process read.
#include "interfaces/IConfigureCtrl.h"
#include "platform/com/ComObject.h"

namespace kf::config {

constexpr const char* kConfigureCtrlProgId = "TrvKF4.ConfigureCtrl.1";
constexpr const char* kConfigureCtrlIndependentProgId = "TrvKF4.ConfigureCtrl";

class CConfigureCtrl final : public kf::com::ComObject<CConfigureCtrl, IConfigureCtrl> {
public:
    HRESULT DefinePage(DWORD page, const BSTR& name) override;
    HRESULT ResetPages() override;
    // A class-id text that does not parse leaves the null GUID: the pages then reach no device object.
    HRESULT SetActiveHardware(const BSTR& clsid, const BSTR& name) override;
    HRESULT SetActiveChannel(LONG channel) override;
    HRESULT GetActiveHardware(BSTR* name) override;
};

} // namespace kf::config
