// A plug-in module standing in for the conversion component and the VirtualReScan bridge where the default
// profiles ask them, scripted through the environment of the test's process:
//   KF_TEST_OCR_MASK   the format mask (hexadecimal), or "fail" for a failing query; unset: 0
//   KF_TEST_VRS_VERSION the engine's version text; unset: the engine gives none (S_FALSE)
//   KF_TEST_VRS_REFUSE  set: SetDefaultScanner answers S_FALSE
//   KF_TEST_VRS_CALLS   a file that gets one line per SetDefaultScanner call, the name it was given
#include "interfaces/IKFConversion.h"
#include "platform/com/Module.h"
#include "shared/EnhancementComponents.h"
#include "shared/tests/EnhancementStandIns.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const char* environment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

class CTestConversion final : public kf::com::ComObject<CTestConversion, IKFConversion> {
public:
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT OpenBatch(DWORD, HWND, DWORD, HANDLE) override { return E_NOTIMPL; }
    HRESULT ConvertPage(const BSTR&, BSTR*) override { return E_NOTIMPL; }
    HRESULT SetJpegQuality(DWORD) override { return E_NOTIMPL; }
    HRESULT CloseBatch() override { return E_NOTIMPL; }
    HRESULT SetPdfQuality(DWORD) override { return E_NOTIMPL; }
    HRESULT SetXResolution(LONG) override { return E_NOTIMPL; }
    HRESULT SetYResolution(LONG) override { return E_NOTIMPL; }
    HRESULT SetBitonalMode(LONG) override { return E_NOTIMPL; }
    HRESULT CropPage(const BSTR&, LONG, KFAREA, KFAREA) override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT ConvertFile(const BSTR&, DWORD, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetPageCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT Reserved19() override { return E_NOTIMPL; }
    HRESULT ShowFormatOptions(HWND, LONG) override { return E_NOTIMPL; }
    HRESULT SetToneValues(const LONG*) override { return E_NOTIMPL; }
    HRESULT GetEngineCapabilities(DWORD* typeMask, BSTR* engineName) override
    {
        if (!typeMask || !engineName) return E_POINTER;
        const char* script = environment("KF_TEST_OCR_MASK");
        if (script && std::string(script) == "fail") return E_FAIL;
        *typeMask = script ? static_cast<DWORD>(std::strtoul(script, nullptr, 16)) : 0;
        *engineName = *typeMask ? "Test OCR" : "";
        return S_OK;
    }
    HRESULT Reserved23() override { return E_NOTIMPL; }
    HRESULT StraightenPage(const BSTR&, LONG, KFAREA, KFAREA, DWORD) override { return E_NOTIMPL; }
};

class CTestVrs final : public kf::testing::PresentVrsBridge<CTestVrs> {
public:
    HRESULT SetDefaultScanner(const BSTR& name) override
    {
        if (const char* calls = environment("KF_TEST_VRS_CALLS")) std::ofstream(calls, std::ios::app) << name << "\n";
        return environment("KF_TEST_VRS_REFUSE") ? S_FALSE : S_OK;
    }
    HRESULT GetVRSVersion(BSTR* version) override
    {
        if (!version) return E_POINTER;
        const char* text = environment("KF_TEST_VRS_VERSION");
        if (!text) return S_FALSE;
        *version = text;
        return S_OK;
    }
};

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_KFConversion, .progId = kKFConversionProgId,
     .versionIndependentProgId = kKFConversionVersionIndependentProgId, .threadingModel = "Both",
     .create = &CTestConversion::createInstance},
    {.clsid = CLSID_KeyfoldVRS, .progId = "VrsBridge.KeyfoldVRS.1", .versionIndependentProgId = "VrsBridge.KeyfoldVRS",
     .threadingModel = "Both", .create = &CTestVrs::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
