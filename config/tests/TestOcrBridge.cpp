// A conversion component for the button page tests, registered in-process under the conversion class id:
// it reports an OCR engine that produces plain text and rich text, converts nothing, and records the
// format its options window was asked for (HKCU "Software\KeyfoldTests\OcrBridge", "OptionsFormat").
#include "interfaces/IKFConversion.h"
#include "platform/com/ComObject.h"
#include "platform/com/Module.h"
#include "platform/registry/Registry.h"

namespace {

// Only ShowFormatOptions and GetEngineCapabilities do anything. The other calls return E_NOTIMPL,
// a failure code, so a caller cannot take a conversion for done.
class CTestOcrBridge final : public kf::com::ComObject<CTestOcrBridge, IKFConversion> {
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
    // No window is opened: the call records its arguments and returns at once, so a test does not
    // have to close anything. A later call overwrites both values, so the key shows the last
    // request only.
    HRESULT ShowFormatOptions(HWND owner, LONG formatCode) override
    {
        auto key = kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\KeyfoldTests\\OcrBridge");
        // The cast keeps the bits, so a negative format code is stored as its unsigned pattern: -1
        // becomes 0xFFFFFFFF.
        key.writeDword("OptionsFormat", static_cast<DWORD>(formatCode));
        // Only the presence of an owner window is stored, since the handle's value differs from
        // run to run.
        key.writeDword("HasOwner", owner ? 1 : 0);
        return S_OK;
    }
    HRESULT SetToneValues(const LONG*) override { return E_NOTIMPL; }
    HRESULT GetEngineCapabilities(DWORD* typeMask, BSTR* engineName) override
    {
        // Both pointers are checked before either is written, so a call that fails here changes
        // neither output. The mask written next is 0x31, the three bits combined.
        if (!typeMask || !engineName) return E_POINTER;
        *typeMask = 0x1 | 0x10 | 0x20;
        *engineName = "Test OCR";
        return S_OK;
    }
    HRESULT Reserved23() override { return E_NOTIMPL; }
    HRESULT StraightenPage(const BSTR&, LONG, KFAREA, KFAREA, DWORD) override { return E_NOTIMPL; }
};

// The row carries the real conversion class id with test-only program ids, so code that creates
// the component by class id gets this one.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_KFConversion, .progId = "TrvKF4.TestOcrBridge.1", .versionIndependentProgId = "TrvKF4.TestOcrBridge",
     .description = "Test OCR bridge", .threadingModel = "Both", .create = &CTestOcrBridge::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
