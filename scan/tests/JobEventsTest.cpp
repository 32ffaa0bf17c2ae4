// The job's kernel objects and the machine options read with them.
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "scan/JobEvents.h"
#include "shared/BroadcastEvents.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kf::scan;
using kf::registry::Key;

namespace {

// Ends in a backslash because the option's own key is appended directly, as in
// "...\\Global\\KFPDF".
constexpr const char* kGlobalKey = "Software\\Trevalon\\Keyfold 4.0\\Global\\";

// How a machine option is stored for a row of a table.
struct Stored {
    // `Missing` ignores `number`, and `Text` stores it as a decimal string under the same value
    // name.
    enum Kind { Missing, Dword, Text } kind;
    DWORD number = 0;
};

// Writes the option's "Enabled" value. For `Missing` it returns before the key is created, so that
// the row tests an absent key and not merely an absent value.
void store(const std::string& subKey, const Stored& stored)
{
    if (stored.kind == Stored::Missing) return;
    Key key = Key::create(HKEY_LOCAL_MACHINE, kGlobalKey + subKey);
    if (stored.kind == Stored::Dword) key.writeDword("Enabled", stored.number);
    else key.writeString("Enabled", std::to_string(stored.number));
}

struct OptionCase {
    const char* why;
    Stored stored;
    bool on;
};
// Shared by the option test and the broadcast test, so both hold to the same rule: on means a
// REG_DWORD of exactly 1, not just any value other than 0.
const OptionCase kOptionCases[] = {
    {"1 is on", {Stored::Dword, 1}, true},
    {"0 is off", {Stored::Dword, 0}, false},
    {"0x77 is off: not the on-value of other switches", {Stored::Dword, 0x77}, false},
    {"2 is off", {Stored::Dword, 2}, false},
    {"the text \"1\" is off: only a REG_DWORD counts", {Stored::Text, 1}, false},
    {"no key is off", {Stored::Missing}, false},
};

// A timeout of 0 asks without waiting. On an auto-reset event the question itself would take the
// signal away, so it is used here on manual-reset events.
bool isSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
// Tells whether any kernel object bears the name, whatever its type. The handle is closed at once,
// because an open one would keep the name alive and falsify a later check.
bool nameExists(const std::string& name)
{
    const HANDLE handle = kf::kobj::openAnyObject(name.c_str());
    if (handle) CloseHandle(handle);
    return handle != 0;
}

} // namespace

TEST(JobEvents, MachineOptionsAreOnOnlyForTheDwordOne)
{
    // Pairs each option's key with the function that reads it, so a further option following the
    // same rule needs only a row here.
    const std::pair<const char*, std::function<bool()>> options[] = {
        {"BroadcastMessage", &kf::shared::IsBroadcastEnabled},
        {"KFPDF", &IsPdfWriterEnabled},
    };
    for (const auto& [subKey, isOn] : options) {
        for (const auto& c : kOptionCases) {
            SCOPED_TRACE(std::string(subKey) + ": " + c.why);
            // A fresh root for each row keeps a value stored by an earlier one from being read,
            // which the row without a key depends on.
            kf::testing::TempRoot root;
            store(subKey, c.stored);
            EXPECT_EQ(isOn(), c.on);
        }
    }
}

TEST(JobEvents, BroadcastEventIsSetOnlyWhenTheOptionIsOnAndItExists)
{
    for (const auto& c : kOptionCases) {
        SCOPED_TRACE(c.why);
        kf::testing::TempRoot root;
        store("BroadcastMessage", c.stored);
        // The desktop program's event, made by "another program" (this test), manual reset so a set shows.
        const HANDLE scanEnd = CreateEvent(nullptr, TRUE, FALSE, kf::shared::kBroadcastScanEnd);
        ASSERT_NE(scanEnd, 0u);
        kf::shared::SignalBroadcastEvent(kf::shared::kBroadcastScanEnd);
        // The event exists in every row, so only the option decides whether it is set.
        EXPECT_EQ(isSignalled(scanEnd), c.on);
        // A missing event is skipped and never made.
        kf::shared::SignalBroadcastEvent(kf::shared::kBroadcastScanError);
        EXPECT_FALSE(nameExists(kf::shared::kBroadcastScanError));
        CloseHandle(scanEnd);
    }
}

TEST(JobEvents, BusyEventNameCarriesTheHandleNumber)
{
    // The handle number is written as eight upper-case hex digits with leading zeros, so 0x1F4
    // becomes 000001F4. The second value has its top bit set and must not come out negative or
    // longer.
    EXPECT_EQ(busyEventName(0x1F4), "Global\\ScannerBusy_000001F4");
    EXPECT_EQ(busyEventName(0xFFFF0004), "Global\\ScannerBusy_FFFF0004");
}

TEST(JobEvents, BusyEventsExistOncePerJobUntilAcquisitionEnds)
{
    kf::testing::TempRoot root;
    ScanJob job;
    createBusyEvents(job);
    ASSERT_NE(job.busyEvent, 0u);
    ASSERT_NE(job.namedBusyEvent, 0u);
    // The name is worked out while the job is still busy, so that the same name can be looked up
    // after the end.
    const std::string name = busyEventName(job.busyEvent);
    EXPECT_TRUE(isSignalled(job.busyEvent));
    EXPECT_TRUE(isSignalled(job.busyEvent)) << "manual reset: stays signalled";
    EXPECT_TRUE(nameExists(name));

    const HANDLE busy = job.busyEvent, named = job.namedBusyEvent;
    // A second call with the events already in place must leave both handles as they are; new ones
    // would strand whoever waits on the first.
    createBusyEvents(job);
    EXPECT_EQ(job.busyEvent, busy) << "a retried pass makes no second busy event";
    EXPECT_EQ(job.namedBusyEvent, named);

    // Ending resets the busy event and closes the named one. With its last handle closed, the name
    // disappears.
    endBusyEvents(job);
    EXPECT_FALSE(isSignalled(job.busyEvent));
    EXPECT_EQ(job.namedBusyEvent, 0u);
    EXPECT_FALSE(nameExists(name)) << "the name is gone once acquisition has ended";
}

TEST(JobEvents, BusyNameTakenByAnotherObjectGivesTheJobAFreshNumber)
{
    kf::testing::TempRoot root;
    ScanJob job;
    // Handle numbers come back last-freed first, so the helper's first pick is the number closed here;
    // its name is already taken.
    const HANDLE probe = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    const std::string takenName = busyEventName(probe);
    // Takes the name while `probe` is still open. Were `probe` closed first, this event would get
    // the freed number itself and the collision would not come about.
    const HANDLE taken = CreateEvent(nullptr, FALSE, FALSE, takenName.c_str());
    ASSERT_NE(taken, 0u);
    CloseHandle(probe);

    createBusyEvents(job);
    ASSERT_NE(job.namedBusyEvent, 0u);
    // The helper has to move on to another number, because the name must always match the handle
    // it is built from.
    EXPECT_NE(job.busyEvent, probe);
    EXPECT_NE(busyEventName(job.busyEvent), takenName);
    EXPECT_TRUE(nameExists(busyEventName(job.busyEvent)));
    const HANDLE next = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(next, probe) << "fixture: the helper took the taken number first and set it aside again";
    CloseHandle(next);

    endBusyEvents(job);
    // Ending closes only the job's own events; the name that caused the collision belongs to
    // `taken`.
    EXPECT_TRUE(nameExists(takenName)) << "the other object keeps its name";
    CloseHandle(taken);
}

TEST(JobEvents, JobIsAbandonedWithoutTheTrayOrAConfigurationEvent)
{
    const GUID device = makeGuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    // A device's event name holds the class GUID, the friendly name and "Configure", joined by
    // exclamation marks. The class event leaves out the friendly name and so serves every device
    // of the class.
    const std::string deviceEvent = "Local\\{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}!Velkin #1!Configure";
    const std::string classEvent = "Local\\{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}!Configure";
    struct Case {
        const char* why;
        bool trayRuns;
        std::vector<std::string> events;
        bool abandon;
    };
    // The job goes on only if the tray runs and one of the two events exists. The last row has the
    // right GUID but another friendly name, so a match on the GUID alone is not enough.
    const Case cases[] = {
        {"tray not running, whatever else exists", false, {deviceEvent, classEvent}, true},
        {"tray running, no configuration event", true, {}, true},
        {"the device's configuration event", true, {deviceEvent}, false},
        {"the device class's configuration event", true, {classEvent}, false},
        {"another device's event does not count", true, {"Local\\{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}!Other!Configure"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kf::testing::TempRoot root;
        // Named events live only while a handle is open, so the handles are held until the job has
        // been judged and then closed to clear the names for the next row.
        std::vector<HANDLE> held;
        if (c.trayRuns) held.push_back(CreateEvent(nullptr, TRUE, FALSE, "TRAYWATCH_IS_ACTIVE"));
        for (const auto& name : c.events) held.push_back(CreateEvent(nullptr, TRUE, FALSE, name.c_str()));
        ScanJob job;
        job.deviceClass = device;
        job.friendlyName = "Velkin #1";
        EXPECT_EQ(ShouldAbandonJob(job), c.abandon);
        for (HANDLE h : held) CloseHandle(h);
    }
}
