// The secure FTP link as a plug-in module: the link and its two pages.
#include "links/ftp/TransferLink.h"
#include "links/ftp/TransferLinkConfiguration.h"
#include "links/ftp/TransferLinkProperties.h"
#include "platform/com/Module.h"

namespace {

using kf::links::LinkBase;
using kf::links::TransferLinkTraits;

// Given to the link's class alone; the two pages carry no category.
constexpr CATID kCategories[] = {CATID_KeyfoldLink};
// The link's traits name the same two page CLSIDs as propertiesPage and configurationPage. They
// are written out in both places, so a changed id has to be changed in both, or the link would
// name a page this module does not register.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = TransferLinkTraits::clsid, .progId = TransferLinkTraits::progId,
     .versionIndependentProgId = TransferLinkTraits::versionIndependentProgId,
     .description = TransferLinkTraits::description, .threadingModel = "Apartment", .categories = kCategories,
     .create = &LinkBase<TransferLinkTraits>::createInstance},
    {.clsid = kf::links::CLSID_TransferLinkProperty, .progId = "TrvKF4.TransferLinkProperties.1",
     .versionIndependentProgId = "TrvKF4.TransferLinkProperties", .description = "TransferLinkProperties Class",
     .threadingModel = "Apartment", .create = &kf::links::TransferLinkProperties::createInstance},
    {.clsid = kf::links::CLSID_TransferLinkConfiguration, .progId = "TrvKF4.TransferLinkConfiguration.1",
     .versionIndependentProgId = "TrvKF4.TransferLinkConfiguration", .description = "TransferLinkConfiguration Class",
     .threadingModel = "Apartment", .create = &kf::links::TransferLinkConfiguration::createInstance},
};
// Refers to the class table above, which therefore has static storage.
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = TransferLinkTraits::appId,
                                       .appName = TransferLinkTraits::appName};

} // namespace

// Makes the table this module's COM server; a new page needs just another entry in kClasses.
KF_COM_MODULE(kServer)
