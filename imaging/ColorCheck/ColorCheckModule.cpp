// The tone-table component's plug-in module.
#include "imaging/ColorCheck/CColorQa.h"
#include "platform/com/Module.h"

namespace {

// "Apartment" makes COM bring calls to the thread that owns the object, so CColorQa needs no
// locking of its own.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_ColorQa, .progId = kColorQaProgId, .versionIndependentProgId = kColorQaVersionIndependentProgId,
     .description = "ColorQa Class", .threadingModel = "Apartment", .create = &kf::colorcheck::CColorQa::createInstance,
     .programmable = true},
};
// A further class becomes creatable through this module by a row in kClasses.
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_ColorCheck, .appName = "ColorCheck",
                                       .appIdByFileName = true};

} // namespace

KF_COM_MODULE(kServer)
