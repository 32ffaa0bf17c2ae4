#pragma once
// The interfaces of the two optional image components that the option switches ask whether they are
// installed: the enhancement front (ILucentaEngineCOM) and the VirtualReScan bridge (IKeyfoldVRS).
// The slot orders are part of the interfaces.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

// The VirtualReScan settings of a scan configuration in record form.
struct _KFVRSCONFIG {
    LONG ColorMode;         // 1 colour, 2 grey, 3 black and white
    char ProfileName[256];  // the chosen VRS profile; empty for none
    LONG AutoBrightness;
    LONG AutoCrop;
    LONG AutoDeskew;
    LONG EdgeCleanup;
    LONG Despeckle;
    LONG AutoRotate;
    LONG BlankPageDel;
    LONG ColorDetect;
    LONG DropBGColor;
    LONG AdvClarity;
    LONG BGSmoothing;
    LONG BlackBG;
    LONG Certified;
    LONG Brightness;
    LONG Contrast;
    LONG SpeckleSize;
};
static_assert(sizeof(_KFVRSCONFIG) == 324);

struct IKeyfoldVRS : IUnknown {
    static constexpr IID iid = makeGuid("BD56AF52-5392-4BDE-BC41-A4285D58CA7F");
    virtual HRESULT SetVRSConfig(_KFVRSCONFIG VRSConfig, BSTR* VRSSettings) = 0;
    virtual HRESULT GetVRSConfig(_KFVRSCONFIG* pVRSConfig, const BSTR& VRSSettings) = 0;
    virtual HRESULT GetDefaultVRSSetting(_KFVRSCONFIG* pVRSConfig) = 0;
    virtual HRESULT OpenVRS(LONG* hInstance) = 0;
    virtual HRESULT CloseVRS(LONG* hInstance) = 0;
    virtual HRESULT ProcessImage(LONG hInstance, const BSTR& bstrInputFile, const BSTR& bstrOutputFile,
                                 const BSTR& bstrSettings, LONG iScanMode) = 0;
    virtual HRESULT GetColorMode(LONG iScanMode, LONG bColorDetect, LONG* iColorMode) = 0;
    // S_OK when the VirtualReScan engine is installed, S_FALSE otherwise.
    virtual HRESULT IsVRS_Present() = 0;
    virtual HRESULT GetScannerSetting(const BSTR& bstrScannerName, int iSettingType, VARIANT* pvValue) = 0;
    virtual HRESULT SetDefaultScanner(const BSTR& bstrScannerName) = 0;
    // Writes the record's SpeckleSize into the VRS profile that ProfileName names.
    virtual HRESULT SetSpeckleSizeInProfile(_KFVRSCONFIG VRSConfig) = 0;
    // S_OK with the engine's version text; S_FALSE, the text left as it was, when the engine gives none.
    virtual HRESULT GetVRSVersion(BSTR* bstrVersionNumber) = 0;

protected:
    ~IKeyfoldVRS() = default;
};
constexpr CLSID CLSID_KeyfoldVRS = makeGuid("7D22013C-83CD-44C9-9BCB-346442CEF557");
inline constexpr const char* kKeyfoldVRSProgId = "VrsBridge.KeyfoldVRS.1";
inline constexpr const char* kKeyfoldVRSVersionIndependentProgId = "VrsBridge.KeyfoldVRS";
constexpr CLSID CLSID_KeyfoldVRSConfig = makeGuid("7C55FC9E-9CBF-43BF-9ACF-693C0FE0CD4F");
// The bridge's settings page; registered only when the bridge is installed.
inline constexpr const char* kKeyfoldVRSConfigProgId = "VrsBridge.KeyfoldVRSConfig";

struct ILucentaEngineCOM : IUnknown {
    static constexpr IID iid = makeGuid("F36BD35F-D12B-4B38-8418-F86DE663DC6F");
    virtual HRESULT ProcessImage(const BSTR& bstrInputFile, const BSTR& bstrOutputFile, const BSTR& bstrSettings,
                                 LONG lColorMode) = 0;
    // S_OK when the outside enhancement engine is installed.
    virtual HRESULT IsLucentaInstalled() = 0;

protected:
    ~ILucentaEngineCOM() = default;
};
constexpr CLSID CLSID_LucentaEngineCOM = makeGuid("8657F1EB-CF7B-4A4F-B4E6-43F3758C095D");
inline constexpr const char* kLucentaEngineComProgId = "LucentaEngine.LucentaEngineCOM";
constexpr CLSID CLSID_LucentaEngineConfig = makeGuid("96CBC371-C658-4C22-97B6-F76ABACDF1FC");
// The enhancement settings page; registered only when the component is installed.
inline constexpr const char* kLucentaEngineConfigProgId = "LucentaEngineLib.LucentaEngineConfig";
