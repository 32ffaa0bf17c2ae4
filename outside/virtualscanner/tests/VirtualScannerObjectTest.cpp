/*
 * Tests the virtual scanner as a COM client meets it: registered by the registrar, created by
 * class id and called through IKFTDevice. SetUp places the descriptions and then registers the
 * module; the tests activate a device, fetch its scan record and run whole jobs with it. A
 * StateStore opened on the same class id reaches the state the device works with, so tests can arm
 * a fault before a job and read the sheets left and the delivered pages after it.
 */
#include "outside/devicekit/testing/DeviceTestSupport.h"
#include "platform/com/Registrar.h"
#include "platform/core/testing/Programs.h"
#include "outside/devicekit/testing/ScanJobDriver.h"
#include "outside/virtualscanner/Description.h"
#include "outside/virtualscanner/State.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace kf::virtualscanner;
using namespace kf::device;
using kf::devicekit::testing::callSlot;
using kf::devicekit::testing::InterfaceDevice;
using kf::testing::runProgram;
using kf::devicekit::testing::runScanJob;
namespace fs = std::filesystem;

namespace {

// These two ids have to match the ClassId entries of Duplex5.ini and LcdPanel.ini, which SetUp
// registers.
constexpr CLSID kDuplexFeeder = makeGuid("6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B11");
constexpr CLSID kPanel = makeGuid("6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B22");

class VirtualScannerObjectTest : public kf::com::testing::LeakCheckedTest {
protected:
    void SetUp() override
    {
        const fs::path folder = descriptionFolders().front();
        fs::create_directories(folder);
        for (const char* name : {"Duplex5.ini", "LcdPanel.ini"})
            fs::copy_file(fs::path(std::getenv("KF_TEST_DATA")) / name, folder / name);
        // The descriptions have to be in place before this runs, since the module registers one
        // class for each description it finds.
        ASSERT_EQ(kf::com::runRegistrar({VIRTUAL_SCANNER_MODULE}), 0);
    }

    // The ASSERT macros return without a value and so cannot stand in a function that returns one.
    // A failed creation is reported here, and the pointer may then come back empty.
    static ComPtr<IKFTDevice> create(const CLSID& clsid)
    {
        ComPtr<IKFTDevice> device;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKFTDevice, device.putVoid()), S_OK);
        return device;
    }

    kf::testing::TempRoot root;
};

TEST_F(VirtualScannerObjectTest, RegistersOneClassPerDescriptionInTheDeviceCategory)
{
    // The installation's own descriptions (the demo device) are registered beside the test's.
    auto isRegistered = [](const CLSID& clsid) {
        // Asked anew at each call, so the answer is that of the registry at that moment.
        const auto classes = kf::com::classesImplementingCategory(CATID_KFTDevice);
        return std::find(classes.begin(), classes.end(), clsid) != classes.end();
    };
    EXPECT_TRUE(isRegistered(kDuplexFeeder));
    EXPECT_TRUE(isRegistered(kPanel));
    ComPtr<IKFTDevice> unknownClass;
    // A freshly made GUID belongs to no registered class, so the creation has to fail.
    EXPECT_NE(CoCreateInstance(GUID::create(), nullptr, CLSCTX_INPROC_SERVER, IID_IKFTDevice, unknownClass.putVoid()), S_OK);
    ASSERT_EQ(kf::com::runRegistrar({"-u", VIRTUAL_SCANNER_MODULE}), 0);
    // Empty, not just without the two test classes: unregistering takes the installation's own
    // descriptions out as well.
    EXPECT_TRUE(kf::com::classesImplementingCategory(CATID_KFTDevice).empty());
}

// The numbers are positions in the interface's method table. IUnknown takes 0 to 2, so 3 is the
// first method of IKFTDevice itself. Moving a method in the interface breaks callers that were
// built against the old order, and this test with them.
TEST_F(VirtualScannerObjectTest, EveryPositionAnswersAsTheContractSays)
{
    const ComPtr<IKFTDevice> panel = create(kPanel);
    ASSERT_TRUE(panel);
    IKFTDevice* device = panel.get();
    BSTR text;
    // The numbers start at -1, which none of the calls below should answer, so a call that returns
    // S_OK without writing its result is noticed.
    LONG number = -1;
    std::int16_t count = -1;

    EXPECT_EQ(callSlot(device, 4, &text), S_OK);
    EXPECT_EQ(text, "Test Panel Scanner #1:Test Panel Scanner #2:Test Panel Scanner #500") << "units joined by \":\"";
    EXPECT_EQ(callSlot(device, 6, &number), S_OK);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(callSlot(device, 7, &count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(callSlot(device, 8, &text), S_OK);
    EXPECT_EQ(text, "SIMPLEX:DUPLEX:Invoice,Letter,Photo") << "groups ending in \":\" first";
    EXPECT_EQ(callSlot(device, 9, &text), S_OK);
    EXPECT_EQ(text, "100,150,200,300,600");
    EXPECT_EQ(callSlot(device, 16, &number), S_OK);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(callSlot(device, 17, &text), S_OK);
    EXPECT_EQ(text, "MULTISCANNER,CHANNELID,LCDPROFILES,KFTLCDBUTTONS");
    EXPECT_EQ(callSlot(device, 18, &text), S_OK);
    EXPECT_EQ(text, "Panel");
    for (int slot : {3, 5, 11}) EXPECT_EQ(callSlot(device, slot), E_NOTIMPL) << slot;
    IPicture* picture = nullptr;
    EXPECT_EQ(callSlot(device, 10, LONG{0}, &picture), E_NOTIMPL);
    // Starts as a GUID that is not null, so the check below proves that the refused call cleared
    // it.
    CLSID page = GUID::create();
    EXPECT_EQ(callSlot(device, 19, &page), E_NOTIMPL);
    EXPECT_TRUE(page.isNull());

    // 12: a record in task memory that the caller frees.
    _KFSCANINFO* raw = nullptr;
    ASSERT_EQ(callSlot(device, 12, &raw), S_OK);
    // Takes over the record at once, so it is freed also when a later assertion leaves the test.
    kf::com::TaskMemPtr<_KFSCANINFO> record(raw);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->DataType, KFSCANMODE_GREY);
    EXPECT_EQ(record->Xresolution, 100);
    EXPECT_EQ(record->ADF, 1);
    EXPECT_EQ(record->Flatbed, 1);

    // 13: the argument travels in Value; the status is 0 on success. Unit 2 is absent.
    EXPECT_EQ(callSlot(device, 13, DWORD{0x0230FFFF}, record.get(), static_cast<KFSCANADDRESSES*>(nullptr), &number), E_NOTIMPL);
    record->Value = 2;
    // Set back to -1, so the 0 below has to come from the call. Selecting an absent unit succeeds;
    // its absence shows at position 6, which answered 1 for the first unit and now answers 0.
    number = -1;
    EXPECT_EQ(callSlot(device, 13, DWORD{SelectUnit}, record.get(), static_cast<KFSCANADDRESSES*>(nullptr), &number), S_OK);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(callSlot(device, 6, &number), S_OK);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(callSlot(device, 4, static_cast<BSTR*>(nullptr)), E_POINTER);

    // 14 and 15: a jam fails the block; the status text call names it.
    const ComPtr<IKFTDevice> feeder = create(kDuplexFeeder);
    EXPECT_EQ(callSlot(feeder.get(), 19, &page), S_OK) << "its description names a configuration page";
    EXPECT_EQ(page, makeGuid("6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8BCC"));
    // The fault is armed through a store of the test's own and reaches the device by way of the
    // shared state. parseFault's result is dereferenced unchecked, so the text must be a valid
    // fault.
    StateStore(kDuplexFeeder, 0, 5).update([](UnitState& s) { s.faults.push_back(*parseFault("jam@1")); });
    _KFSCANINFO* info = nullptr;
    ASSERT_EQ(feeder->GetScanInfo(&info), S_OK);
    kf::com::TaskMemPtr<_KFSCANINFO> feederRecord(info);
    InterfaceDevice driver{feeder.get()};
    // Reaching ADD_FAILURE means that nothing was thrown. An exception of another type passes the
    // handler and fails the test in the framework.
    try {
        runScanJob(driver, *feederRecord, {.fromFeeder = true});
        ADD_FAILURE() << "the jam did not fail the block";
    } catch (const kf::core::HResultError& e) {
        EXPECT_EQ(e.hresult(), Status::PaperJam);
    }
    // The number goes in as well as out: the caller hands over the general error it got and
    // receives the device's own status.
    number = E_FAIL;
    EXPECT_EQ(callSlot(feeder.get(), 15, &number, &text), S_OK);
    EXPECT_EQ(number, Status::PaperJam) << "the device replaces E_FAIL by its status";
    EXPECT_EQ(text, "Paper jam");
}

TEST_F(VirtualScannerObjectTest, DuplexFeederJobDeliversFiveSheetsWithRecordedSkews)
{
    const ComPtr<IKFTDevice> device = create(kDuplexFeeder);
    ASSERT_TRUE(device);
    _KFSCANINFO* raw = nullptr;
    ASSERT_EQ(device->GetScanInfo(&raw), S_OK);
    kf::com::TaskMemPtr<_KFSCANINFO> info(raw);
    ASSERT_EQ(info->Xresolution, 300);
    ASSERT_EQ(info->DataType, KFSCANMODE_COLOR);
    ASSERT_EQ(info->Duplex, 1) << "fixture must scan both sides";

    InterfaceDevice driver{device.get()};
    const auto job = runScanJob(driver, *info, {.fromFeeder = true});
    ASSERT_EQ(job.status, 0);
    // Five sheets with two sides each, delivered front then back, so sheet n has the indexes 2n -
    // 2 and 2n - 1.
    ASSERT_EQ(job.sides.size(), 10u);
    EXPECT_EQ(job.record.PagesScanned, 5);
    EXPECT_EQ(job.record.WidthPixels, 1200);
    EXPECT_EQ(job.record.WidthBytes, 3600);
    for (const auto& side : job.sides) {
        SCOPED_TRACE("sheet " + std::to_string(side.sheet) + " side " + std::to_string(side.side));
        EXPECT_TRUE(side.wholeLines);
        // 1200 pixels of three bytes make lines of 3600 bytes; at 300 dpi the 1800 lines are six
        // inches of paper.
        EXPECT_EQ(side.data.size(), 3600u * 1800u);
        EXPECT_GE(side.blocks, 6) << "a sixth of the page per block";
    }
    const StateStore state(kDuplexFeeder, 0, 5);
    EXPECT_EQ(state.read().sheetsLeft, 0);

    const auto delivered = state.readDelivered();
    ASSERT_EQ(delivered.size(), 10u);
    // Front and back of each sheet in turn: index 2 is the front of sheet 2 with -1.5 degrees,
    // index 7 the blank back of sheet 4.
    const double skews[] = {2.5, 2.5, -1.5, 0, 0, 4, 0, 0, -3, -3};
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(delivered[i].sheet, static_cast<int>(i / 2 + 1));
        EXPECT_EQ(delivered[i].side, static_cast<int>(i % 2));
        EXPECT_DOUBLE_EQ(delivered[i].skewDegrees, skews[i]);
        EXPECT_EQ(delivered[i].blank, i == 7);
        EXPECT_EQ(delivered[i].content.textLines.empty(), i == 7);
    }
    EXPECT_EQ(delivered[0].content.textLines.front(), "Sheet 1 front");

    // The blank back of sheet 4 is white throughout; the red block of sheet 2's back is stored blue, green, red.
    const auto& blank = job.sides[7].data;
    EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](std::uint8_t b) { return b == 0xFF; }));
    const auto& back2 = delivered[3].content;
    ASSERT_EQ(back2.blockColour, "red");
    // Byte offset of the block's middle: whole lines of 3600 bytes down to its row, then three
    // bytes for each pixel across. This side has no skew, so the block stands upright on the page.
    const std::size_t centre = static_cast<std::size_t>(back2.blockY + back2.blockHeight / 2) * 3600 +
                               static_cast<std::size_t>(back2.blockX + back2.blockWidth / 2) * 3;
    EXPECT_LT(job.sides[3].data[centre], 60) << "blue first";
    EXPECT_GT(job.sides[3].data[centre + 2], 200) << "red last";
}

} // namespace
