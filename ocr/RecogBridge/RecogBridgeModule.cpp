// The plug-in module of RecogBridge14, RecogBridge15 and RecogBridge12: one source, built once per
// OmniPage generation (KF_RECOGBRIDGE_VERSION 14, 15 or 12).
#include "ocr/RecogBridge/COPGlue.h"
#include "platform/com/Module.h"

namespace {

// All three class tables point at this one category list, which is how a bridge is found by
// category instead of by class id.
constexpr CATID kBridgeCategories[] = {CATID_KeyfoldOcrBridge};

#if KF_RECOGBRIDGE_VERSION == 14
// The three tables share the name kClasses and the preprocessor keeps one of them, so kServer
// below needs no version test. Any other version number stops the build at the #error.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_OP14Glue, .progId = "TrvKF4.OCRGlue.OP14.1", .versionIndependentProgId = kOP14GlueProgId,
     .description = "OP14Glue Class", .threadingModel = "Apartment", .categories = kBridgeCategories,
     .create = &kf::ocr::COP14Glue::createInstance},
};
#elif KF_RECOGBRIDGE_VERSION == 15
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_OP15Glue, .progId = "TrvKF4.OCRGlue.OP15.1", .versionIndependentProgId = kOP15GlueProgId,
     .description = "OP15Glue Class", .threadingModel = "Apartment", .categories = kBridgeCategories,
     .create = &kf::ocr::COP15Glue::createInstance},
};
#elif KF_RECOGBRIDGE_VERSION == 12
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_OP12Glue, .progId = "TrvKF4.OCRGlue.OP12.1", .versionIndependentProgId = kOP12GlueProgId,
     .description = "OP12Glue Class", .threadingModel = "Apartment", .categories = kBridgeCategories,
     .create = &kf::ocr::COP12Glue::createInstance},
};
#else
#error "KF_RECOGBRIDGE_VERSION must be 14, 15 or 12"
#endif
// The table refers to kClasses rather than holding the entries, so both need static storage, which
// namespace scope gives them.
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
