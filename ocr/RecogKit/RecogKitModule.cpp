// The plug-in module of RecogKit16 and RecogKit15: one source, built once per SDK version
// (KF_RECOGKIT_VERSION 16 or 15).
#include "ocr/RecogKit/CSDKManager.h"
#include "platform/com/Module.h"

namespace {

#if KF_RECOGKIT_VERSION == 16
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_OP16SDK_Manager, .progId = kOP16SDK_ManagerProgId,
     .versionIndependentProgId = kOP16SDK_ManagerIndependentProgId, .description = "OP16SDK_Manager Class",
     .threadingModel = "Both", .create = &kf::ocr::COP16SDK_Manager::createInstance},
};
#elif KF_RECOGKIT_VERSION == 15
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_OP15SDK_Manager, .progId = kOP15SDK_ManagerProgId,
     .versionIndependentProgId = kOP15SDK_ManagerIndependentProgId, .description = "OP15SDK_Manager Class",
     .threadingModel = "Both", .create = &kf::ocr::COP15SDK_Manager::createInstance},
};
#else
#error "KF_RECOGKIT_VERSION must be 16 or 15"
#endif
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
