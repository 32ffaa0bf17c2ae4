// The conversion component's plug-in module.
#include "outside/conversion/CKFConversion.h"
#include "platform/com/Module.h"

namespace {

// "Apartment" makes COM keep each object on the thread of its apartment, which CKFConversion
// relies on, as it changes its settings and batch without a lock.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_KFConversion, .progId = kKFConversionProgId,
     .versionIndependentProgId = kKFConversionVersionIndependentProgId, .description = "Keyfold Conversion Class",
     .threadingModel = "Apartment", .create = &kf::conversion::CKFConversion::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
