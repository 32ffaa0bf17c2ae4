// The ReaderLink plug-in module: the PDF application link's class.
#include "links/applications/ReaderLink.h"
#include "platform/com/Module.h"

namespace {

constexpr CATID kLinkCategories[] = {CATID_KeyfoldLink};
// One class entry, with the ids it registers under and the function that creates it. No properties
// page is listed, which matches GetPropertiesGUID answering E_NOTIMPL.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_PDFlink, .progId = "TrvKF4.PDFlink.1", .versionIndependentProgId = "TrvKF4.PDFlink",
     .description = "PDFlink Class", .threadingModel = "Apartment", .categories = kLinkCategories,
     .create = &kf::applications::CPDFlink::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_ReaderLink, .appName = "ReaderLink"};

} // namespace

KF_COM_MODULE(kServer)
