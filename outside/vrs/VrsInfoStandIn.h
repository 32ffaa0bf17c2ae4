#pragma once
// The stand-in of the VirtualReScan information object. Its description, "StandIns/VRSInfo.ini":
//   [VRSInfo]
//   Version=4.10.040                 the engine's version text
//   InstallFolder=/path              the engine's folder (default: lib/keyfold4/VRS of the installation,
//                                    where the build puts bin/VRScmd5.so); profiles lie in <folder>/bin/profiles
//   Journal=/path                    every call is appended there
//   [Scanner <name>]                 one section per scanner the engine knows
//   Setting1=<n>  Setting2=<n>       its settings; QueryScannerSetting answers VT_I4 0x8000 + n
// The current scanner is kept in "StandIns/VRSInfo.selected" of the user's application data.
#include "interfaces/IVrsInfo.h"
#include "platform/com/ComObject.h"

namespace kf::standins {

class VrsInfoStandIn final : public kf::com::ComObject<VrsInfoStandIn, IVrsInfo> {
public:
#define KF_UNUSED_SLOT(n) HRESULT Reserved##n() override { return E_NOTIMPL; }
    KF_UNUSED_SLOT(3) KF_UNUSED_SLOT(4) KF_UNUSED_SLOT(5) KF_UNUSED_SLOT(6) KF_UNUSED_SLOT(7)
    KF_UNUSED_SLOT(10) KF_UNUSED_SLOT(11) KF_UNUSED_SLOT(12) KF_UNUSED_SLOT(13) KF_UNUSED_SLOT(14)
    KF_UNUSED_SLOT(15) KF_UNUSED_SLOT(16) KF_UNUSED_SLOT(17) KF_UNUSED_SLOT(18) KF_UNUSED_SLOT(20)
    KF_UNUSED_SLOT(21) KF_UNUSED_SLOT(22) KF_UNUSED_SLOT(23) KF_UNUSED_SLOT(24) KF_UNUSED_SLOT(27)
    KF_UNUSED_SLOT(28) KF_UNUSED_SLOT(29) KF_UNUSED_SLOT(30) KF_UNUSED_SLOT(32)
#undef KF_UNUSED_SLOT

    HRESULT GetVersion(BSTR* version) override;
    HRESULT GetInstallFolder(BSTR* folder) override;
    HRESULT GetProfileFolder(BSTR* folder) override;
    HRESULT SelectScanner(const BSTR& scannerName) override;
    HRESULT GetSelectedScanner(BSTR* scannerName) override;
    HRESULT QueryScannerSetting(const BSTR& scannerName, LONG settingType, VARIANT* value) override;
    HRESULT GetProfileProperty(const BSTR& profileName, const BSTR& propertyName, LONG* value) override;
};

constexpr CLSID CLSID_VRSInfoStandIn = CLSID_VRSInfoKF;

} // namespace kf::standins
