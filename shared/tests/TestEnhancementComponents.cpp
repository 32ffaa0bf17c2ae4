// A plug-in module standing in for the two optional image components, installed and reporting their
// engines present: the option switches are tested against it through the class table.
#include "platform/com/Module.h"
#include "shared/EnhancementComponents.h"
#include "shared/tests/EnhancementStandIns.h"

namespace {

class CTestLucenta final : public kf::testing::InstalledLucentaEngine<CTestLucenta> {};

class CTestVrs final : public kf::testing::PresentVrsBridge<CTestVrs> {};

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = makeGuid("8657F1EB-CF7B-4A4F-B4E6-43F3758C095D"), .progId = "LucentaEngine.LucentaEngineCOM.1",
     .versionIndependentProgId = kLucentaEngineComProgId, .threadingModel = "Both",
     .create = &CTestLucenta::createInstance},
    // The settings pages are only looked up by ProgID.
    {.clsid = makeGuid("96CBC371-C658-4C22-97B6-F76ABACDF1FC"), .progId = "LucentaEngineLib.LucentaEngineConfig.1",
     .versionIndependentProgId = kLucentaEngineConfigProgId, .threadingModel = "Apartment"},
    {.clsid = CLSID_KeyfoldVRS, .progId = "VrsBridge.KeyfoldVRS.1", .versionIndependentProgId = "VrsBridge.KeyfoldVRS",
     .threadingModel = "Both", .create = &CTestVrs::createInstance},
    {.clsid = makeGuid("7C55FC9E-9CBF-43BF-9ACF-693C0FE0CD4F"), .progId = "VrsBridge.KeyfoldVRSConfig.1",
     .versionIndependentProgId = kKeyfoldVRSConfigProgId, .threadingModel = "Apartment"},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
