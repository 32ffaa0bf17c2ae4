// The page host: its calls as the tray program makes them, in-process against the module state, and the
// Configure module registered with kfregsvr and created by its ProgID.
#include "config/ConfigureCtrl.h"
#include "config/ConfigureState.h"
#include "config/KeyfoldEvent.h"
#include "platform/com/Registrar.h"
#include "platform/registry/Registry.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "shared/ActiveScannerName.h"

#include <gtest/gtest.h>

using kf::config::CConfigureCtrl;
using kf::config::configureState;

namespace {

// Drives the page host in two ways: directly, reading the effect of each call from the shared
// module state, and through COM once the registrar has entered the module. Scanner, channel and
// page names are kept in that state and not in the host object, so they outlive any one host and
// must be reset between the direct tests. The module tests run the registrar first, because the
// ProgIDs and class ids they look up come from the registry.
const std::string kScannerClsid = "{11D1D604-C43F-49BD-8C7A-1A0E869347BD}";

// The state is shared by the whole process, so it is reset on both sides of a test: before,
// against what earlier tests left, and after, so that no scanner or page leaks into later ones.
// Each test gets its own host, built before SetUp runs.
class ConfigureCtrlTest : public ::testing::Test {
protected:
    void SetUp() override { configureState().resetForTests(); }
    void TearDown() override { configureState().resetForTests(); }
    ComPtr<CConfigureCtrl> host = CConfigureCtrl::make();
};

TEST_F(ConfigureCtrlTest, FirstDefinitionOfAPageNumberWinsAndResetKeepsTheScanner)
{
    ASSERT_EQ(host->SetActiveHardware(kScannerClsid, "Demo Scanner"), S_OK);
    ASSERT_EQ(host->SetActiveChannel(3), S_OK);
    EXPECT_EQ(host->DefinePage(0, "A"), S_OK);
    // The repeated number still answers S_OK, so a caller cannot tell from the result that "B" was
    // dropped.
    EXPECT_EQ(host->DefinePage(0, "B"), S_OK);
    EXPECT_EQ(host->DefinePage(1, "Copy"), S_OK);
    EXPECT_EQ(configureState().pageName(0), "A");
    EXPECT_EQ(configureState().pageName(1), "Copy");
    EXPECT_EQ(configureState().pageName(7), "") << "a page never defined has no name";

    // Set by hand so that the reset below has something to clear.
    configureState().FrameReady = true;
    ASSERT_EQ(host->ResetPages(), S_OK);
    EXPECT_TRUE(configureState().DefinedPages.empty());
    EXPECT_FALSE(configureState().FrameReady);
    // The second frame's titles come only from its own definitions; the scanner and channel stay.
    EXPECT_EQ(host->DefinePage(0, "Scan"), S_OK);
    // Page 0 was "A" before the reset; the first definition wins only until ResetPages frees the
    // numbers.
    EXPECT_EQ(configureState().pageName(0), "Scan");
    EXPECT_EQ(configureState().ActiveHardwareName, "Demo Scanner");
    EXPECT_EQ(configureState().ActiveHardwareClsid, *GUID::parse(kScannerClsid));
    EXPECT_EQ(configureState().ActiveChannel, 3);
    EXPECT_EQ(kf::shared::activeScannerName(), "Demo Scanner") << "the shared helpers learn the scanner too";
}

TEST_F(ConfigureCtrlTest, ActiveHardwareBeforeAndAfterItIsSet)
{
    // Filled beforehand to show that the call overwrites the caller's string even when there is no
    // scanner to name.
    BSTR name = "left over";
    EXPECT_EQ(host->GetActiveHardware(&name), S_OK);
    EXPECT_EQ(name, "") << "no scanner set yet: a null string";
    EXPECT_EQ(host->GetActiveHardware(nullptr), E_POINTER);

    struct Case { const char* why; const char* clsid; GUID expected; };
    // Text that is not a complete class id stores the all-zero id, yet the call succeeds and the
    // name is kept. The third row has 11 digits in its last group where 12 are needed.
    const Case cases[] = {
        {"registry form", kScannerClsid.c_str(), *GUID::parse(kScannerClsid)},
        {"not a class id", "Demo Scanner", GUID{}},
        {"one digit short", "{11D1D604-C43F-49BD-8C7A-1A0E869347B}", GUID{}},
        {"empty", "", GUID{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A valid id is put in first, so an all-zero result proves that bad text replaces the
        // previous scanner's id instead of leaving it.
        configureState().ActiveHardwareClsid = *GUID::parse(kScannerClsid);
        ASSERT_EQ(host->SetActiveHardware(c.clsid, "Unit #2"), S_OK);
        EXPECT_EQ(configureState().ActiveHardwareClsid, c.expected);
        ASSERT_EQ(host->GetActiveHardware(&name), S_OK);
        EXPECT_EQ(name, "Unit #2");
    }
}

TEST(ConfigureModule, IsCreatedByItsProgIdsAndKeepsItsStateAcrossObjects)
{
    ASSERT_EQ(kf::com::runRegistrar({CONFIGURE_MODULE}), 0);
    for (const char* progId : {"TrvKF4.ConfigureCtrl", "TrvKF4.ConfigureCtrl.1"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
        EXPECT_EQ(clsid, CLSID_ConfigureCtrl);
    }
    ComPtr<IConfigureCtrl> first;
    ASSERT_EQ(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigureCtrl, first.putVoid()), S_OK);
    ASSERT_EQ(first->SetActiveHardware(kScannerClsid, "Demo Scanner"), S_OK);
    // Released before the second object is made, so the name read below cannot come from the first
    // object itself.
    first.reset();
    // A later object of the same loaded module answers what the first one was told.
    ComPtr<IConfigureCtrl> second;
    ASSERT_EQ(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigureCtrl, second.putVoid()), S_OK);
    BSTR name;
    ASSERT_EQ(second->GetActiveHardware(&name), S_OK);
    EXPECT_EQ(name, "Demo Scanner");
}

TEST(ConfigureModule, RegistersTheEightButtonPagesByTheirProgIds)
{
    ASSERT_EQ(kf::com::runRegistrar({CONFIGURE_MODULE}), 0);
    // The position is the index given to buttonPageClsid, so the order matters; the eighth page,
    // index 7, breaks the numbering of the names.
    const char* const names[] = {"KeyfoldEvent0", "KeyfoldEvent1", "KeyfoldEvent2", "KeyfoldEvent3",
                                 "KeyfoldEvent4", "KeyfoldEvent5", "KeyfoldEvent6", "KeyfoldMFEvent"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(names[i]);
        // The plain ProgID and the one with the version must both lead to the same class.
        for (const std::string& progId : {std::string("TrvKF4.") + names[i], std::string("TrvKF4.") + names[i] + ".1"}) {
            CLSID clsid{};
            ASSERT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK) << progId;
            EXPECT_EQ(clsid, kf::config::buttonPageClsid(i));
        }
        const auto server = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE,
                                                       "Software\\Classes\\CLSID\\" + kf::config::buttonPageClsid(i).toString() + "\\InprocServer32");
        ASSERT_TRUE(server);
        // With this model COM keeps the object in a single-threaded apartment, which a page that
        // owns windows relies on.
        EXPECT_EQ(server->readString("ThreadingModel"), "Apartment");
    }
}

} // namespace
