// The plug-in module of RecogKit16 and RecogKit15: one source, built once per SDK version
// (KF_RECOGKIT_VERSION 16 or 15).
#include "ocr/RecogKit/COPSDKGlue.h"
#include "ocr/RecogKit/CSDKManager.h"
#include "ocr/RecogKit/pages/SdkFormatPage.h"
#include "ocr/RecogKit/pages/SdkRecognitionPage.h"
#include "platform/com/Module.h"

namespace {

// Only the bridge entry of each class table below carries this category; the manager and the two
// configuration pages are listed without one.
constexpr CATID kBridgeCategories[] = {CATID_KeyfoldOcrBridge};

#if KF_RECOGKIT_VERSION == 16
// The manager is marked "Both" because it guards its own state with locks, while the bridge and
// the two pages stay in their apartment. The pages take their version-independent ProgIDs from
// Glue16Flavour but spell the versioned ones out here, so a rename has to change both:
// "TrvKF4.OP16SDK_OCRConfig" goes with "TrvKF4.OP16SDK_OCRConfig.1".
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_OP16SDK_Manager, .progId = kOP16SDK_ManagerProgId,
     .versionIndependentProgId = kOP16SDK_ManagerIndependentProgId, .description = "OP16SDK_Manager Class",
     .threadingModel = "Both", .create = &kf::ocr::COP16SDK_Manager::createInstance,
     .programmable = true},
    {.clsid = CLSID_OP16SDKGlue, .progId = "TrvKF4.OCRGlue.OP16.SDK.1", .versionIndependentProgId = kOP16SDKGlueProgId,
     .description = "Trevalon OP16 SDK Interface", .threadingModel = "Apartment", .categories = kBridgeCategories,
     .create = &kf::ocr::COP16SDKGlue::createInstance},
    {.clsid = kf::ocr::CLSID_OP16SDK_OCRConfig, .progId = "TrvKF4.OP16SDK_OCRConfig.1",
     .versionIndependentProgId = kf::ocr::Glue16Flavour::kOcrConfigProgId, .description = "OP16SDK_OCRConfig Class",
     .threadingModel = "Apartment", .create = &kf::ocr::COP16SDK_OCRConfig::createInstance},
    {.clsid = kf::ocr::CLSID_OP16SDK_FormatConfig, .progId = "TrvKF4.OP16SDK_FormatConfig.1",
     .versionIndependentProgId = kf::ocr::Glue16Flavour::kFormatConfigProgId, .description = "OP16SDK_FormatConfig Class",
     .threadingModel = "Apartment", .create = &kf::ocr::COP16SDK_FormatConfig::createInstance},
};
constexpr GUID kAppId = APPID_RecogKit16;
// Same text as Glue16Flavour::kModuleName, the name by which the pages find their string table;
// the two are separate literals and have to change together.
constexpr const char* kAppName = "RecogKit16";
#elif KF_RECOGKIT_VERSION == 15
// Mirrors the version 16 table entry by entry, with the CLSIDs, ProgIDs and classes of version 15;
// a change to one table usually belongs in the other.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_OP15SDK_Manager, .progId = kOP15SDK_ManagerProgId,
     .versionIndependentProgId = kOP15SDK_ManagerIndependentProgId, .description = "OP15SDK_Manager Class",
     .threadingModel = "Both", .create = &kf::ocr::COP15SDK_Manager::createInstance,
     .programmable = true},
    {.clsid = CLSID_OP15SDKGlue, .progId = "TrvKF4.OCRGlue.OP15.SDK.1", .versionIndependentProgId = kOP15SDKGlueProgId,
     .description = "Trevalon OP15 SDK Interface", .threadingModel = "Apartment", .categories = kBridgeCategories,
     .create = &kf::ocr::COP15SDKGlue::createInstance},
    {.clsid = kf::ocr::CLSID_OP15SDK_OCRConfig, .progId = "TrvKF4.OP15SDK_OCRConfig.1",
     .versionIndependentProgId = kf::ocr::Glue15Flavour::kOcrConfigProgId, .description = "OP15SDK_OCRConfig Class",
     .threadingModel = "Apartment", .create = &kf::ocr::COP15SDK_OCRConfig::createInstance},
    {.clsid = kf::ocr::CLSID_OP15SDK_FormatConfig, .progId = "TrvKF4.OP15SDK_FormatConfig.1",
     .versionIndependentProgId = kf::ocr::Glue15Flavour::kFormatConfigProgId, .description = "OP15SDK_FormatConfig Class",
     .threadingModel = "Apartment", .create = &kf::ocr::COP15SDK_FormatConfig::createInstance},
};
constexpr GUID kAppId = APPID_RecogKit15;
constexpr const char* kAppName = "RecogKit15";
#else
#error "KF_RECOGKIT_VERSION must be 16 or 15"
#endif
// Each branch above defines kClasses, kAppId and kAppName under the same names, so this one line
// serves both builds.
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = kAppId, .appName = kAppName};

} // namespace

// Placed outside the unnamed namespace, since anything defined inside it would have internal
// linkage.
KF_COM_MODULE(kServer)
