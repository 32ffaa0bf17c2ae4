// The Configure plug-in module: the page host, the button pages, the scan configuration pages, the options
// page and the hardware and workgroup pages.
#include "config/ConfigureCtrl.h"
#include "config/KeyfoldEvent.h"
#include "config/KeyfoldProps.h"
#include "config/AdvancedImgCtrl.h"
#include "config/KeyfoldPageConfig.h"
#include "config/KeyfoldRedaction.h"
#include "config/KeyfoldScanConfig.h"
#include "config/KeyfoldHardware.h"
#include "config/KeyfoldWorkGroup.h"
#include "platform/com/Module.h"

namespace {

using kf::config::createButtonPage;

// index becomes a template argument of createButtonPage, so it has to be a compile-time constant,
// and name has to be a string literal because the ProgIDs and the description are built by joining
// adjacent literals. KF_BUTTON_PAGE(7, "KeyfoldMFEvent") gives the ProgIDs
// "TrvKF4.KeyfoldMFEvent.1" and "TrvKF4.KeyfoldMFEvent", the description "KeyfoldMFEvent Class"
// and the creator createButtonPage<7>. The CLSID comes from the same index, so the number ties the
// registered identity to the page that is created.
#define KF_BUTTON_PAGE(index, name)                                                                        \
    {.clsid = kf::config::buttonPageClsid(index), .progId = "TrvKF4." name ".1",                          \
     .versionIndependentProgId = "TrvKF4." name, .description = name " Class", .threadingModel = "Apartment", \
     .create = &createButtonPage<index>}

// One entry for each class the module can create, pairing its CLSID and ProgIDs with a
// createInstance function. The eight button pages differ only in their index; number 7 is the one
// whose name leaves the KeyfoldEventN pattern. The entries are "Apartment" classes, so COM calls
// an object on the thread of the apartment it was created in, which fits a ConfigureState that is
// used without a lock. ProgIDs and CLSIDs are what registrations and clients refer to, so changing
// one breaks whoever looks the class up by it.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_ConfigureCtrl,
     .progId = kf::config::kConfigureCtrlProgId,
     .versionIndependentProgId = kf::config::kConfigureCtrlIndependentProgId,
     .description = "ConfigureCtrl Class",
     .threadingModel = "Apartment",
     .create = &kf::config::CConfigureCtrl::createInstance},
    KF_BUTTON_PAGE(0, "KeyfoldEvent0"), KF_BUTTON_PAGE(1, "KeyfoldEvent1"), KF_BUTTON_PAGE(2, "KeyfoldEvent2"),
    KF_BUTTON_PAGE(3, "KeyfoldEvent3"), KF_BUTTON_PAGE(4, "KeyfoldEvent4"), KF_BUTTON_PAGE(5, "KeyfoldEvent5"),
    KF_BUTTON_PAGE(6, "KeyfoldEvent6"), KF_BUTTON_PAGE(7, "KeyfoldMFEvent"),
    {.clsid = kf::config::CLSID_KeyfoldScanConfig,
     .progId = kf::config::kScanConfigProgId,
     .versionIndependentProgId = kf::config::kScanConfigIndependentProgId,
     .description = "KeyfoldScanConfig Class",
     .threadingModel = "Apartment",
     .create = &kf::config::CKeyfoldScanConfig::createInstance},
    {.clsid = kf::config::CLSID_KeyfoldPageConfig, .progId = "TrvKF4.PageConfig.1",
     .versionIndependentProgId = "TrvKF4.PageConfig", .description = "KeyfoldPageConfig Class",
     .threadingModel = "Apartment", .create = &kf::config::CKeyfoldPageConfig::createInstance},
    {.clsid = kf::config::CLSID_KeyfoldPageConfigDFD, .progId = "TrvKF4.PageConfigDFD.1",
     .versionIndependentProgId = "TrvKF4.PageConfigDFD", .description = "KeyfoldPageConfigDFD Class",
     .threadingModel = "Apartment", .create = &kf::config::CKeyfoldPageConfigDFD::createInstance},
    {.clsid = kf::config::CLSID_KeyfoldRedaction, .progId = "TrvKF4.KeyfoldRedaction.1",
     .versionIndependentProgId = "TrvKF4.KeyfoldRedaction", .description = "KeyfoldRedaction Class",
     .threadingModel = "Apartment", .create = &kf::config::CKeyfoldRedaction::createInstance},
    {.clsid = kf::config::CLSID_AdvancedImgCtrl, .progId = "TrvKF4.AdvancedImage.1",
     .versionIndependentProgId = "TrvKF4.AdvancedImage", .description = "AdvancedImgCtrl Class",
     .threadingModel = "Apartment", .create = &kf::config::CAdvancedImgCtrl::createInstance},
    {.clsid = kf::config::CLSID_KeyfoldProps,
     .progId = kf::config::kKeyfoldPropsProgId,
     .versionIndependentProgId = kf::config::kKeyfoldPropsIndependentProgId,
     .description = "KeyfoldProps Class",
     .threadingModel = "Apartment",
     .create = &kf::config::CKeyfoldProps::createInstance},
    {.clsid = kf::config::CLSID_KeyfoldHardware, .progId = "TrvKF4.WorkgroupHdrw.1",
     .versionIndependentProgId = "TrvKF4.WorkgroupHdrw", .description = "CKeyfoldHardware Class",
     .threadingModel = "Apartment", .create = &kf::config::CKeyfoldHardware::createInstance},
    {.clsid = kf::config::CLSID_KeyfoldWorkGroup, .progId = "TrvKF4.Workgroup.1",
     .versionIndependentProgId = "TrvKF4.Workgroup", .description = "KeyfoldWorkGroup Class",
     .threadingModel = "Apartment", .create = &kf::config::CKeyfoldWorkGroup::createInstance},
};
// Only the class list is given here; a new page becomes part of the module by adding its entry to
// kClasses, with no change to this line.
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

// Stands at global scope, after the unnamed namespace has closed; kServer can still be named
// because it belongs to the same translation unit.
KF_COM_MODULE(kServer)
