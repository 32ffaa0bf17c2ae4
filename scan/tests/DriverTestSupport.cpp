/*
 * Sets up virtual scanners and the settings store for the driver's tests through real registration
 * and activation calls. The constructor registers the modules and clears the active hardware;
 * m_root is constructed before its body, so the root is in place when registration starts.
 * addScanner writes a description and registers the class for it, and createDevice then makes an
 * object of that class, so addScanner has to come first.
 */
#include "scan/tests/DriverTestSupport.h"

#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/DataFile.h"

namespace kf::scan::testing {

DriverTest::DriverTest()
{
    EXPECT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, KF_VIRTUAL_SCANNER_MODULE}), 0);
    if (auto store = createStore()) store->SetActiveHardware(GUID_NULL, "");
}

GUID DriverTest::addScanner(const std::string& deviceKeys, const std::string& name)
{
    const GUID scannerClass = GUID::create();
    kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" /
                                   (scannerClass.toString() + ".ini"),
                               "[Device]\nClassId=" + scannerClass.toString() + "\nName=" + name + "\n" + deviceKeys);
    // The virtual scanner registers a class for each description it finds.
    EXPECT_EQ(kf::com::runRegistrar({KF_VIRTUAL_SCANNER_MODULE}), 0);
    return scannerClass;
}

ComPtr<IKFTDevice> DriverTest::createDevice(const GUID& scannerClass)
{
    ComPtr<IKFTDevice> device;
    EXPECT_EQ(CoCreateInstance(scannerClass, nullptr, CLSCTX_INPROC_SERVER, IID_IKFTDevice, device.putVoid()), S_OK);
    return device;
}

ComPtr<IKeyfoldConfig> DriverTest::createStore()
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &clsid), S_OK);
    ComPtr<IKeyfoldConfig> store;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, store.putVoid()), S_OK);
    // After a failed step the pointer may be null, because EXPECT records the failure and goes on;
    // the constructor checks for that before use.
    return store;
}

} // namespace kf::scan::testing
