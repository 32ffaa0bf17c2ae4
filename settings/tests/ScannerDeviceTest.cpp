// What the store takes from the active scanner's device object: the defaults of a new configuration and
// the button names that select the events to load.
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "settings/tests/StoreTestSupport.h"

namespace kf::settings::testing {
namespace {

using kf::core::copyToField;
using kf::core::fieldText;

// The scanner name the tests pass to the store. It is a separate text from the names in the
// scanner files, which read "Plain Scanner" and the like, so a device is chosen by its class id.
constexpr const char* kScanner = "Desk Scanner";
constexpr GUID kPlainClass = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C01");
constexpr GUID kChannelClass = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C02");
constexpr GUID kSilentClass = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C03");
// The fixture writes no scanner file for this class, unlike the three above.
constexpr GUID kZeroResolutionClass = makeGuid("5B1E7D20-44C1-4F0A-9E2B-7C3D1A6F8E10");

class ScannerDevice : public StoreTest {
protected:
    // Three forms of button list are laid out: plain names, names behind colon-separated groups,
    // and no list at all.
    ScannerDevice()
    {
        addScanner("Plain", kPlainClass, "Buttons=Scan,Copy,Email\n", "Mode=grey\nResolution=200\nPageWidth=8000\nPageHeight=10000\n");
        addScanner("Channels", kChannelClass, "Buttons=SIMPLEX:DUPLEX:Scan,Copy\n", "");
        addScanner("Silent", kSilentClass, "", "");
        registerModules({KF_VIRTUAL_SCANNER_MODULE, KF_TEST_DEVICE});
    }

    // The texts in device and scan must be empty or end in a newline, because the next section
    // header is joined directly to them. "Plain" gives Plain.ini with the name "Plain Scanner".
    static void addScanner(const std::string& name, const GUID& clsid, const std::string& device, const std::string& scan)
    {
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / (name + ".ini"),
                                   "[Device]\nClassId=" + clsid.toString() + "\nName=" + name + " Scanner\n" + device +
                                       "[Scan]\n" + scan);
    }

    // A new configuration made for the active scanner; the copy is freed here.
    _KFCONFIG newConfiguration(const GUID& scannerClass)
    {
        auto store = createStore();
        // The checks here are EXPECT, since ASSERT can only be used in a function that returns
        // void.
        EXPECT_EQ(store->SetActiveHardware(scannerClass, kScanner), S_OK);
        _KFCONFIG* copy = nullptr;
        EXPECT_EQ(store->GetActiveConfig(&copy), S_OK);
        // The record is taken by value while the copy still exists. A null copy gives a zeroed
        // record, so the caller's checks fail instead of reading through a null pointer.
        _KFCONFIG result = copy ? *copy : _KFCONFIG{};
        EXPECT_EQ(store->StoreActiveConfig(), S_FALSE);
        return result;
    }
};

TEST_F(ScannerDevice, ANewConfigurationTakesTheDevicesDefaultScanParameters)
{
    const _KFCONFIG config = newConfiguration(kPlainClass);
    EXPECT_EQ(config.hwguid, kPlainClass);
    EXPECT_EQ(config.DataType, KFCNFGMODE_GREY);
    // The one Resolution=200 line of the scanner file fills both directions.
    EXPECT_EQ(config.Xresolution, 200);
    EXPECT_EQ(config.Yresolution, 200);
    EXPECT_EQ(config.PageWidth, 8000);
    EXPECT_EQ(config.PageHeight, 10000);
    // Neither this value nor the name below stands in the scanner's file.
    EXPECT_EQ(config.ShowProgress, 1);
    EXPECT_EQ(fieldText(config.name), "New configuration");
}

TEST_F(ScannerDevice, ADeviceWithoutAResolutionLeavesThePageSizeZero)
{
    const _KFCONFIG config = newConfiguration(kZeroResolutionClass);
    // This check and the next prove that defaults arrived. Without them the zeroed record that
    // stands in for a null copy would satisfy the three zero checks.
    EXPECT_EQ(config.DataType, KFCNFGMODE_GREY) << "the other defaults are taken";
    EXPECT_EQ(config.PixelBits, 8);
    EXPECT_EQ(config.Xresolution, 0);
    EXPECT_EQ(config.PageWidth, 0);
    EXPECT_EQ(config.PageHeight, 0);
}

TEST_F(ScannerDevice, OnlyTheEventsOfTheDevicesButtonsAreLoaded)
{
    auto store = createStore();
    // "scan" is stored in lower case while the devices list "Scan", and "Fax" is a button of no
    // device here.
    for (const char* name : {"scan", "Copy", "Email", "Fax"}) {
        _KFEVENT event{};
        copyToField(event.keyname, name);
        ASSERT_EQ(store->StoreEventInfo(kScanner, &event), S_OK);
    }
    struct Case {
        const char* why;
        GUID scannerClass;
        LONG count;
        const char* activeName = kScanner;
    };
    // The counts follow from the four stored events: Plain matches scan, Copy and Email, which is
    // 3; Channels matches scan and Copy, which is 2; a row without a selection gets all 4.
    const Case cases[] = {
        {"the buttons, compared without regard to case", kPlainClass, 3},
        {"the names after the channel groups", kChannelClass, 2},
        {"a device without buttons loads every event", kSilentClass, 4},
        {"no device object loads every event", GUID::create(), 4},
        {"another scanner is active: its buttons do not select this one's events", kPlainClass, 4, "Other Scanner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(store->SetActiveHardware(c.scannerClass, c.activeName), S_OK);
        LONG count = 0;
        // The events are always asked for under kScanner, so only the last row, with its other
        // active name, makes the two names differ.
        ASSERT_EQ(store->LoadEventInfo(kScanner, &count), S_OK);
        EXPECT_EQ(count, c.count);
    }
}

} // namespace
} // namespace kf::settings::testing
