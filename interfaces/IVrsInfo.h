#pragma once
// IVrsInfo: the VirtualReScan information object, an outside component installed with the engine. It
// tells the engine's version and folders, keeps the engine's current scanner and reads scanner settings
// and profile properties. The slot order is part of the interface; slots the system does not use answer
// E_NOTIMPL.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

struct IVrsInfo : IUnknown {
    static constexpr IID iid = makeGuid("1FA58658-AF06-4B15-BF7D-D884D10C78F5");

    virtual HRESULT Reserved3() = 0; // 3: not used
    virtual HRESULT Reserved4() = 0; // 4: not used
    virtual HRESULT Reserved5() = 0; // 5: not used
    virtual HRESULT Reserved6() = 0; // 6: not used
    virtual HRESULT Reserved7() = 0; // 7: not used
    // 8: the engine's version text, such as "4.10.039".
    virtual HRESULT GetVersion(BSTR* version) = 0;
    // 9: the engine's installation folder, without a trailing "/".
    virtual HRESULT GetInstallFolder(BSTR* folder) = 0;
    virtual HRESULT Reserved10() = 0; // 10: not used
    virtual HRESULT Reserved11() = 0; // 11: not used
    virtual HRESULT Reserved12() = 0; // 12: not used
    virtual HRESULT Reserved13() = 0; // 13: not used
    virtual HRESULT Reserved14() = 0; // 14: not used
    virtual HRESULT Reserved15() = 0; // 15: not used
    virtual HRESULT Reserved16() = 0; // 16: not used
    virtual HRESULT Reserved17() = 0; // 17: not used
    virtual HRESULT Reserved18() = 0; // 18: not used
    // 19: the folder of the engine's VRS profiles (".cps" files).
    virtual HRESULT GetProfileFolder(BSTR* folder) = 0;
    virtual HRESULT Reserved20() = 0; // 20: not used
    virtual HRESULT Reserved21() = 0; // 21: not used
    virtual HRESULT Reserved22() = 0; // 22: not used
    virtual HRESULT Reserved23() = 0; // 23: not used
    virtual HRESULT Reserved24() = 0; // 24: not used
    // 25: makes the scanner the engine's current one; S_OK when it took it.
    virtual HRESULT SelectScanner(const BSTR& scannerName) = 0;
    // 26: the engine's current scanner; S_OK when there is one.
    virtual HRESULT GetSelectedScanner(BSTR* scannerName) = 0;
    virtual HRESULT Reserved27() = 0; // 27: not used
    virtual HRESULT Reserved28() = 0; // 28: not used
    virtual HRESULT Reserved29() = 0; // 29: not used
    virtual HRESULT Reserved30() = 0; // 30: not used
    // 31: one setting of the scanner; S_OK when it has it.
    virtual HRESULT QueryScannerSetting(const BSTR& scannerName, LONG settingType, VARIANT* value) = 0;
    virtual HRESULT Reserved32() = 0; // 32: not used
    // 33: a property of a VRS profile; negative when the profile lacks it.
    virtual HRESULT GetProfileProperty(const BSTR& profileName, const BSTR& propertyName, LONG* value) = 0;

protected:
    ~IVrsInfo() = default;
};
constexpr CLSID CLSID_VRSInfoKF = makeGuid("F7C59A4E-C5A0-43ED-8B64-403830EDC809");
inline constexpr const char* kVrsInfoProgId = "VRSInfo.VRSInfoKF";
