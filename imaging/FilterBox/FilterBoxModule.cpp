// The deskew and crop filter's plug-in module.
#include "imaging/FilterBox/CImgFilter.h"
#include "platform/com/Module.h"

namespace {

// Ties the class and its ProgIDs to the function that creates it. Under the Apartment model, COM
// runs an object's calls on the thread of the apartment that created it.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_ImgFilter, .progId = kImgFilterProgId,
     .versionIndependentProgId = kImgFilterVersionIndependentProgId, .description = "ImgFilter Class",
     .threadingModel = "Apartment", .create = &kf::filterbox::CImgFilter::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_FilterBox, .appName = "FilterBox"};

} // namespace

KF_COM_MODULE(kServer)
