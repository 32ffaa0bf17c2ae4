// The Documents plug-in module: the text application link and its properties page.
#include "links/applications/AppListClassEntries.h"
#include "links/applications/DocumentsLink.h"
#include "platform/com/Module.h"

namespace {

// Only the link's class entry below names this list; the properties page comes with an entry of
// its own.
constexpr CATID kLinkCategories[] = {CATID_KeyfoldLink};
// Both program ids lead to the same class id, and objects are made through
// CDocumentLink::createInstance. A class that is not listed here is not part of the table handed
// to KF_COM_MODULE.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = kf::applications::CLSID_DocumentLink, .progId = "PictavoXP.Document.1", .versionIndependentProgId = "PictavoXP.Document",
     .description = "PictavoDocument Class", .threadingModel = "Apartment", .categories = kLinkCategories,
     .create = &kf::applications::CDocumentLink::createInstance, .programmable = true},
    kf::applications::kDocumentLinkPropertiesEntry,
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
