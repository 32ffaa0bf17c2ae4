#pragma once
// KeyfoldVRS: the system's one way to the VirtualReScan engine. It converts the VRS settings between
// record and text, opens and closes the engine library, runs it on a page file, and asks the engine's
// information object for its version, scanners and profiles. Objects hold no state between calls; the
// open engines are the module's (see VrsEngine.h).
#include "shared/EnhancementComponents.h"
#include "platform/com/ComObject.h"

#include <string>

struct IVrsInfo;

namespace kf::vrs {

// What a page's engine run starts from: the job's settings with the item "ScannerName=<name>;" of the
// engine's current scanner (under the name the engine keeps its settings), and the engine's version.
// Without an information object the settings stay as they are.
struct EngineJob {
    std::string settings;
    std::string version;
    std::string scanner;
};
EngineJob engineJob(std::string settings, IVrsInfo* info);

// The numbers the engine methods answer (0 is success).
constexpr LONG kEngineReportedError = 3065;
constexpr LONG kEngineLoadFailed = 3067;
constexpr LONG kEngineCallFailed = 3068;
constexpr LONG kEngineNotInstalled = 3069;
constexpr LONG kMissingArgument = 3070;

class KeyfoldVRS final : public kf::com::ComObject<KeyfoldVRS, IKeyfoldVRS> {
public:
    KeyfoldVRS();

    HRESULT SetVRSConfig(_KFVRSCONFIG VRSConfig, BSTR* VRSSettings) override;
    HRESULT GetVRSConfig(_KFVRSCONFIG* pVRSConfig, const BSTR& VRSSettings) override;
    HRESULT GetDefaultVRSSetting(_KFVRSCONFIG* pVRSConfig) override;
    HRESULT OpenVRS(LONG* hInstance) override;
    HRESULT CloseVRS(LONG* hInstance) override;
    HRESULT ProcessImage(LONG hInstance, const BSTR& bstrInputFile, const BSTR& bstrOutputFile,
                         const BSTR& bstrSettings, LONG iScanMode) override;
    HRESULT GetColorMode(LONG iScanMode, LONG bColorDetect, LONG* iColorMode) override;
    HRESULT IsVRS_Present() override;
    HRESULT GetScannerSetting(const BSTR& bstrScannerName, int iSettingType, VARIANT* pvValue) override;
    HRESULT SetDefaultScanner(const BSTR& bstrScannerName) override;
    HRESULT SetSpeckleSizeInProfile(_KFVRSCONFIG VRSConfig) override;
    HRESULT GetVRSVersion(BSTR* bstrVersionNumber) override;
};

} // namespace kf::vrs
