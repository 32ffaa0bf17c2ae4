// Stand-ins for the two optional image components as the test plug-ins register them: an engine that says
// it is installed and a VirtualReScan bridge that says it is present, every other call unimplemented. A
// test plug-in derives its class from one of them and overrides the calls its tests need.
#pragma once

#include "platform/com/ComObject.h"
#include "shared/EnhancementComponents.h"

namespace kf::testing {

template <typename Derived>
class InstalledLucentaEngine : public kf::com::ComObject<Derived, ILucentaEngineCOM> {
public:
    HRESULT ProcessImage(const BSTR&, const BSTR&, const BSTR&, LONG) override { return E_NOTIMPL; }
    HRESULT IsLucentaInstalled() override { return S_OK; }
};

template <typename Derived>
class PresentVrsBridge : public kf::com::ComObject<Derived, IKeyfoldVRS> {
public:
    HRESULT SetVRSConfig(_KFVRSCONFIG, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetVRSConfig(_KFVRSCONFIG*, const BSTR&) override { return E_NOTIMPL; }
    HRESULT GetDefaultVRSSetting(_KFVRSCONFIG*) override { return E_NOTIMPL; }
    HRESULT OpenVRS(LONG*) override { return E_NOTIMPL; }
    HRESULT CloseVRS(LONG*) override { return E_NOTIMPL; }
    HRESULT ProcessImage(LONG, const BSTR&, const BSTR&, const BSTR&, LONG) override { return E_NOTIMPL; }
    HRESULT GetColorMode(LONG, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT IsVRS_Present() override { return S_OK; }
    HRESULT GetScannerSetting(const BSTR&, int, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetDefaultScanner(const BSTR&) override { return E_NOTIMPL; }
    HRESULT SetSpeckleSizeInProfile(_KFVRSCONFIG) override { return E_NOTIMPL; }
    HRESULT GetVRSVersion(BSTR*) override { return S_FALSE; }
};

} // namespace kf::testing
