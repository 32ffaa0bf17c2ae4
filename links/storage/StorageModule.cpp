// The Storage plug-in module: the folder link's class.
#include "links/storage/FolderCopy.h"
#include "links/storage/ScanToFolderProps.h"
#include "links/storage/StorageProperties.h"
#include "platform/com/Module.h"

namespace {

// Goes to the FolderCopy entry alone; the two page classes below are registered without a
// category.
constexpr CATID kLinkCategories[] = {CATID_KeyfoldLink};
// Each entry ties a class id and its two program ids to the createInstance function that makes the
// object. With the "Apartment" model COM delivers an object's calls on the thread of the
// single-threaded apartment it lives in, so a class added here with that model must be creatable
// on such a thread.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_FolderCopy, .progId = "Storage.FolderCopy.1", .versionIndependentProgId = "Storage.FolderCopy",
     .description = "FolderCopy Class", .threadingModel = "Apartment", .categories = kLinkCategories,
     .create = &kf::links::storage::CFolderCopy::createInstance},
    {.clsid = CLSID_ScanToFolderProps, .progId = "TrvKF4.ScanToFolderProps.1", .versionIndependentProgId = "TrvKF4.ScanToFolderProps",
     .description = "ScanToFolderProps Class", .threadingModel = "Apartment",
     .create = &kf::links::storage::CScanToFolderProps::createInstance},
    {.clsid = CLSID_StorageProperties, .progId = "TrvKF4.StorageProperties.1", .versionIndependentProgId = "TrvKF4.StorageProperties",
     .description = "StorageProperties Class", .threadingModel = "Apartment",
     .create = &kf::links::storage::CStorageProperties::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_Storage, .appName = "Storage"};

} // namespace

KF_COM_MODULE(kServer)
