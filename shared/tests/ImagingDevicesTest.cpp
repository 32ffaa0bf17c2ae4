// The machine's scanners as their registered device objects describe them, and the button-event switch.
#include "interfaces/UserNoticeNames.h"
#include "interfaces/IKFTDevice.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "shared/ActiveScannerName.h"
#include "shared/ImagingDevices.h"
#include "shared/OptionFlags.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace kf::shared;

// The three ids let the tests pick their own devices out of a listing that also holds others.
constexpr GUID kPlainClass = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C01");
constexpr GUID kSilentClass = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C02");
constexpr GUID kTwinClass = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C03");

class ImagingDevices : public kf::com::testing::LeakCheckedTest {
protected:
    // The device files are written before the registrar runs, because the virtual scanner module
    // takes its classes from them. m_root is a member and so already stands when this body starts.
    ImagingDevices()
    {
        addScanner("Plain", kPlainClass, "Buttons=Scan,Copy\n");
        // With no Buttons line the device has no button events; the Units line of the next one
        // makes it two devices of one class.
        addScanner("Silent", kSilentClass, "");
        addScanner("Twin", kTwinClass, "Units=1,2\nButtons=Scan\n");
        EXPECT_EQ(kf::com::runRegistrar({KF_VIRTUAL_SCANNER_MODULE}), 0);
    }
    // The active scanner's name is kept outside the fixture, so it is emptied here to keep one
    // test's choice from reaching the next.
    ~ImagingDevices() override { setActiveScannerName(""); }

    // The device text is appended as it is after the Name line, so it must consist of whole lines,
    // each with its line break. "Plain" gives Plain.ini with the name "Plain Scanner".
    static void addScanner(const std::string& name, const GUID& clsid, const std::string& device)
    {
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / (name + ".ini"),
                                   "[Device]\nClassId=" + clsid.toString() + "\nName=" + name + " Scanner\n" + device);
    }

    kf::testing::TempRoot m_root;
};

TEST_F(ImagingDevices, EveryUnitOfEveryRegisteredDeviceIsListedWithItsButtonEvents)
{
    // The installation's demo scanner is registered too; the test's own devices are the ones checked.
    std::vector<ImagingDevice> devices;
    for (auto& device : listImagingDevices())
        if (device.deviceClass == kPlainClass || device.deviceClass == kSilentClass || device.deviceClass == kTwinClass)
            devices.push_back(std::move(device));
    // One entry each for Plain and Silent and two for Twin make four. The check has to stop the
    // test on failure, because the loop below uses the same index for the expected table.
    ASSERT_EQ(devices.size(), 4u);
    const struct {
        const char* name;
        GUID deviceClass;
        bool buttons;
    } expected[] = {
        {"Plain Scanner", kPlainClass, true},
        {"Silent Scanner", kSilentClass, false},
        {"Twin Scanner #1", kTwinClass, true},
        {"Twin Scanner #2", kTwinClass, true},
    };
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        // Comparing by position checks the order of the listing as well as its content.
        EXPECT_EQ(devices[i].friendlyName, expected[i].name);
        EXPECT_EQ(devices[i].deviceClass, expected[i].deviceClass);
        EXPECT_EQ(devices[i].hasButtonEvents, expected[i].buttons);
        EXPECT_EQ(devices[i].vidPid, "") << "the virtual scanner has no USB ids";
    }
    // Both units of Twin begin with this text; the first one listed is the answer.
    const auto twin = findImagingDevice("Twin Scanner", NameMatch::StartsWith);
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->friendlyName, "Twin Scanner #1");
    // The device's name has to hold the whole text sought, not the other way round: "Twin Scanner
    // #2" contains "Scanner #2" but not "Scanner #2 of".
    EXPECT_FALSE(findImagingDevice("Scanner #2 of", NameMatch::Contains));
    // The word is in each of the test's names but starts none of them.
    EXPECT_FALSE(findImagingDevice("Scanner", NameMatch::StartsWith));
}

TEST_F(ImagingDevices, ClassThatCannotBeCreatedIsLoggedWithItsIdAndFailure)
{
    constexpr GUID kBrokenClass = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C04");
    constexpr CATID kCategories[] = {CATID_KFTDevice};
    // The category is what makes the listing come across this class as a scanner, although its
    // module does not exist.
    const kf::com::ClassEntry entry{.clsid = kBrokenClass, .threadingModel = "Both", .categories = kCategories};
    const kf::com::ServerTable server{.classes = {&entry, 1}};
    const auto missingModule = m_root.path() / "NoSuchScanner.so";
    ASSERT_EQ(kf::com::registerServer(server, missingModule, kf::com::ServerKind::InProcess), S_OK);
    ComPtr<IKFTDevice> device;
    // Creating the class directly first proves that it fails and yields the actual failure code,
    // so the log is compared with that code and not with a fixed one.
    const HRESULT failure = CoCreateInstance(kBrokenClass, nullptr, CLSCTX_INPROC_SERVER, IID_IKFTDevice, device.putVoid());
    ASSERT_TRUE(FAILED(failure)) << "fixture: the class must not be creatable";

    ::testing::internal::CaptureStderr();
    // Only the listing runs while stderr is captured, so the text checked below can't stem from
    // the attempt above.
    const auto devices = listImagingDevices();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count_if(devices.begin(), devices.end(), [&](const ImagingDevice& d) { return d.deviceClass == kBrokenClass; }), 0);
    EXPECT_EQ(std::count_if(devices.begin(), devices.end(), [&](const ImagingDevice& d) { return d.deviceClass == kPlainClass; }), 1)
        << "the other devices are still listed";
    EXPECT_NE(logged.find(kBrokenClass.toString()), std::string::npos) << logged;
    EXPECT_NE(logged.find(kf::core::nameForHResult(failure)), std::string::npos) << logged;
}

// The answer goes by the name alone: a name that no device has and an empty name both give false,
// just as a known scanner without buttons does.
TEST_F(ImagingDevices, ButtonEventsAreAskedOfTheActiveScannersModel)
{
    const struct {
        const char* active;
        bool expected;
    } cases[] = {
        {"Twin Scanner #2", true},   // the unit number is cut off
        {"Plain Scanner", true},
        {"Silent Scanner", false},
        {"Absent Scanner", false},
        {"", false},                 // no active scanner
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active);
        setActiveScannerName(c.active);
        EXPECT_EQ(HasScannerButtonEvents(), c.expected);
    }
}

TEST_F(ImagingDevices, StillImageClientCountsOnlyWhereOneWaitsForTheActiveScanner)
{
    // A client that starts waiting makes the event of the scanner class it waits for.
    const auto clientOf = [](const GUID& deviceClass) {
        // The event resets itself after a wait and starts unsignalled. It is never signalled here,
        // since its mere existence under the class's name is what counts as a waiting client.
        return CreateEvent(nullptr, FALSE, FALSE, stillImageEventName(deviceClass).c_str());
    };
    const HANDLE plainClient = clientOf(kPlainClass);
    // A client is made for the silent scanner too, so that its row below gives false for want of
    // buttons and not for want of an event.
    const HANDLE silentClient = clientOf(kSilentClass);
    ASSERT_NE(plainClient, 0u);
    ASSERT_NE(silentClient, 0u);
    const struct {
        const char* why;
        const char* active;
        bool expected;
    } cases[] = {
        {"a client waits for this scanner's buttons", "Plain Scanner", true},
        {"the client waits for another scanner", "Twin Scanner #1", false},
        {"a scanner without buttons sends a client nothing", "Silent Scanner", false},
        {"no active scanner", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        setActiveScannerName(c.active);
        EXPECT_EQ(HasStillImageClient(), c.expected);
    }
    // A named event goes away with its last handle, so closing these is how a client is seen to
    // leave.
    CloseHandle(plainClient);
    CloseHandle(silentClient);
    setActiveScannerName("Plain Scanner");
    EXPECT_FALSE(HasStillImageClient()) << "the client has gone";
    EXPECT_TRUE(HasScannerButtonEvents()) << "the scanner still has its buttons";
}

} // namespace
