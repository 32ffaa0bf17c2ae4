// The Devices plug-in module: the printer and fax link classes and their options page.
#include "links/devices/DeviceScanProps.h"
#include "links/devices/OutputDevices.h"
#include "platform/com/Module.h"

namespace {

constexpr CATID kLinkCategories[] = {CATID_KeyfoldLink};
// The two device classes name the link category and the options page names none, so a lookup by
// that category does not find the page. An entry's create function must build the class its CLSID
// stands for, since nothing here checks the pairing.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_OutputDevices, .progId = "TrvKF4.OutputDevices.1", .versionIndependentProgId = "TrvKF4.OutputDevices",
     .description = "OutputDevices Class", .threadingModel = "Apartment", .categories = kLinkCategories,
     .create = &kf::links::devices::CPrintDevices::createInstance},
    {.clsid = CLSID_FaxDevices, .progId = "TrvKF4.FaxDevices.1", .versionIndependentProgId = "TrvKF4.FaxDevices",
     .description = "FaxDevices Class", .threadingModel = "Apartment", .categories = kLinkCategories,
     .create = &kf::links::devices::CFaxDevices::createInstance},
    {.clsid = CLSID_DeviceScanProps, .progId = "TrvKF4.Devices.ScanProps.1", .versionIndependentProgId = "TrvKF4.Devices.ScanProps",
     .description = "DeviceScanProps Class", .threadingModel = "Apartment",
     .create = &kf::links::devices::CDeviceScanProps::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_Devices, .appName = "Devices"};

} // namespace

// Stands outside the unnamed namespace but must stay in this source file, because kServer has
// internal linkage and cannot be named from another one.
KF_COM_MODULE(kServer)
