/*
 * Checks how a device's button text, count and capabilities become named events and semaphores,
 * and how a signalled event becomes the notice handed on. The first test compares the planned
 * names with those devicekit sets. The later ones build real objects, open them by name to play
 * the device's or the tray's part, and read the result from noticeFor. Order matters in these: a
 * semaphore is released, or a Configure event set, before noticeFor is asked, because that call
 * consumes what it finds. The last test repeats the presses from a process under another account.
 */
#include "outside/devicekit/ButtonEvents.h"
#include "platform/core/testing/TempRoot.h"
#include "interfaces/ButtonObjectNames.h"
#include "platform/kobj/KernelObjects.h"
#include "service/ButtonObjects.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
using namespace kf::deviceservice;

const std::string kId = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// One row feeds both sides: planDeviceObjects takes the device alone, while devicekit also needs
// the channel count, which is 0 for devices without channels.
struct PlanCase {
    const char* why;
    DeviceButtons device;
    int channels;  // as the device object reports it
    std::vector<std::string> events;
};
// Indexes run on across groups: two names in SIMPLEX and DUPLEX give 0 and 1, then 2 and 3, not 0
// and 1 twice. In the second row the count wins over the text, so "Email" gets no event.
const PlanCase kPlans[] = {
    {"one button", {kId, "Scan", 1, false, ""}, 0, {kId + "!Scan!0"}},
    {"three names, count 2", {kId, "Scan,Copy,Email", 2, false, ""}, 0, {kId + "!Scan!0", kId + "!Copy!1"}},
    {"channels by name", {kId, "SIMPLEX:DUPLEX:A,B", 2, true, ""}, 2,
     {kId + "!SIMPLEX:A!0", kId + "!SIMPLEX:B!1", kId + "!DUPLEX:A!2", kId + "!DUPLEX:B!3"}},
    {"multi-unit device id", {kId + "!Desk #2", "Scan,Copy", 2, false, "MULTISCANNER"}, 0,
     {kId + "!Desk #2!Scan!0", kId + "!Desk #2!Copy!1"}},
};

TEST(ButtonObjects, EventNamesAreTheOnesDevicesSet)
{
    for (const auto& c : kPlans) {
        SCOPED_TRACE(c.why);
        std::vector<EventEntry> events;
        std::vector<SemaphoreEntry> semaphores;
        int nextId = 0;
        // nextId carries the numbering from one device to the next. It ends at the number of
        // button events, so the passive event does not use up an id.
        planDeviceObjects(c.device, nextId, events, semaphores);
        std::vector<std::string> buttons;
        for (const auto& e : events)
            if (!e.passive) buttons.push_back(e.name);
        EXPECT_EQ(buttons, c.events);
        EXPECT_EQ(nextId, static_cast<int>(c.events.size()));
        // The passive Configure event comes last, after the buttons, and the plan holds its name
        // without the "Local\" prefix that devicekit puts in front.
        ASSERT_TRUE(events.back().passive);
        EXPECT_EQ("Local\\" + events.back().name, kf::devicekit::configureEventName(c.device.deviceId));
        // What a device sets for each press (outside the service) must be exactly what the service waits on.
        const auto devices = kf::devicekit::buttonEvents(c.device.deviceId, c.device.buttonText, c.device.buttonCount, c.channels,
                                                         c.device.capabilities);
        ASSERT_EQ(devices.size(), c.events.size());
        for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i].name, "Local\\" + c.events[i]);
        // None of these four devices lists CHANNELID among its capabilities, and none gets a
        // semaphore.
        EXPECT_TRUE(semaphores.empty());
    }
}

// With CHANNELID the names P1 to P3 get no events of their own: each group has one CHANNELID
// event, and the channel number travels through the semaphore.
const DeviceButtons kChannelDevice{kId + "!Multi #1", "SIMPLEX:DUPLEX:P1,P2,P3", 3, true, "MULTISCANNER,CHANNELID,KFTLCDBUTTONS"};

TEST(ButtonObjects, ChannelDeviceGetsOneEventPerGroupAndASemaphoreOfCountPlusOne)
{
    kf::testing::TempRoot root;
    ButtonObjects objects;
    objects.build({kChannelDevice}, [](const std::string&) {});
    std::vector<std::string> names;
    for (const auto& e : objects.events()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{kId + "!Multi #1!SIMPLEX:CHANNELID!0", kId + "!Multi #1!DUPLEX:CHANNELID!1",
                                               kId + "!Multi #1!Configure"}));
    const auto listed = kf::kobj::listObjects();
    const auto find = [&](const std::string& name) {
        return std::find_if(listed.begin(), listed.end(), [&](const kf::kobj::ObjectInfo& o) { return o.name == name; });
    };
    const auto mux = find(kId + "!Multi #1!CHANNELMUX");
    ASSERT_NE(mux, listed.end());
    EXPECT_EQ(mux->kind, kf::kobj::ObjectKind::Semaphore);
    // Three buttons plus one. The extra place lets a completely full semaphore be told apart from
    // every valid channel index, 0 to 2.
    EXPECT_EQ(mux->maximum, 4);
    EXPECT_EQ(mux->count, 0);
    const auto configure = find(kId + "!Multi #1!Configure");
    ASSERT_NE(configure, listed.end());
    // Manual reset keeps a Configure request set until noticeFor resets it; the button event below
    // resets itself as soon as a wait takes it.
    EXPECT_TRUE(configure->manualReset);
    const auto simplex = find(kId + "!Multi #1!SIMPLEX:CHANNELID!0");
    ASSERT_NE(simplex, listed.end());
    EXPECT_FALSE(simplex->manualReset);
    EXPECT_EQ(objects.waitHandles().size(), 2u) << "the passive event is not waited on";
}

// The tray's side of a channel press: release the channel semaphore by the channel, then set the event.
HANDLE openSemaphore(const std::string& deviceId)
{
    // The caller owns the handle and closes it; 0 means that no such semaphore could be opened.
    return OpenSemaphore(SEMAPHORE_ALL_ACCESS, FALSE, ("Local\\" + deviceId + "!CHANNELMUX").c_str());
}

struct ChannelCase { const char* why; int buttonCount; LONG released; const char* suffix; };
// The button count decides the width: channel 4 of 5 is written F4, channel 3 of 12 is written
// F03. The index after the last exclamation mark is not padded.
constexpr ChannelCase kChannels[] = {
    {"below 10 buttons: one digit", 5, 4, "!SIMPLEX:F4!4"},
    {"12 buttons: two digits", 12, 3, "!SIMPLEX:F03!3"},
};

TEST(ButtonObjects, ChannelPressCarriesTheReleasedCountAndDrainsTheSemaphore)
{
    kf::testing::TempRoot root;
    for (const auto& c : kChannels) {
        SCOPED_TRACE(c.why);
        DeviceButtons device = kChannelDevice;
        // The count also sets the semaphore's maximum, 6 and then 13, so both releases below fit.
        device.buttonCount = c.buttonCount;
        ButtonObjects objects;
        objects.build({device}, [](const std::string&) {});
        const HANDLE mux = openSemaphore(device.deviceId);
        ASSERT_NE(mux, 0u);
        ASSERT_TRUE(ReleaseSemaphore(mux, c.released, nullptr));
        // Index 0 is the SIMPLEX group's event. noticeFor does not need the event to be set: the
        // test calls it directly, as if the wait had just returned this index.
        const auto notice = objects.noticeFor(0);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->text, device.deviceId + c.suffix);
        EXPECT_EQ(notice->code, 0);
        // A wait of 0 ms would succeed and take one count if any were left. A leftover would be
        // added to the next press and name the wrong channel.
        EXPECT_EQ(WaitForSingleObject(mux, 0), WAIT_TIMEOUT) << "the semaphore is left empty";
        CloseHandle(mux);
    }
}

TEST(ButtonObjects, ChannelPressWithAFullSemaphoreSendsNothing)
{
    kf::testing::TempRoot root;
    ButtonObjects objects;
    objects.build({kChannelDevice}, [](const std::string&) {});
    const HANDLE mux = openSemaphore(kChannelDevice.deviceId);
    // The maximum is 3 + 1 = 4, so releasing 4 from an empty semaphore just fits and leaves it
    // full.
    ASSERT_TRUE(ReleaseSemaphore(mux, 4, nullptr)) << "fixture: the semaphore at its maximum";
    EXPECT_FALSE(objects.noticeFor(1));
    CloseHandle(mux);
}

TEST(ButtonObjects, ConfigureSetBeforeThePressMakesAConfigureRequestAndIsReset)
{
    kf::testing::TempRoot root;
    const std::string second = "{11111111-2222-3333-4444-555555555555}";
    ButtonObjects objects;
    // The ids are Scan 0 for the first device, then Scan 1 and Copy 2 for the second. The first
    // device's Configure event carries id 1 too, so a lookup by id alone would be ambiguous.
    objects.build({{kId, "Scan", 1, false, ""}, {second, "Scan,Copy", 2, false, ""}}, [](const std::string&) {});
    const HANDLE configure = OpenEvent(EVENT_ALL_ACCESS, FALSE, ("Local\\" + second + "!Configure").c_str());
    ASSERT_NE(configure, 0u);
    ASSERT_TRUE(SetEvent(configure));
    const auto notice = objects.noticeFor(2);  // the second device's "Copy"
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, second + "!Copy!1");
    EXPECT_EQ(notice->code, kConfigureCode);
    // The event is manual-reset, so this wait could not have reset it itself; the timeout shows
    // that noticeFor did.
    EXPECT_EQ(WaitForSingleObject(configure, 0), WAIT_TIMEOUT) << "the Configure event is reset";
    const auto plain = objects.noticeFor(1);  // the second device's first button shares its id with the first device's Configure
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text, second + "!Scan!0") << "a button event, never the passive Configure event";
    EXPECT_EQ(plain->code, 0);
    CloseHandle(configure);
}

// A press reads only its own device's Configure request: passive events share ids with the next device's
// buttons, so a request pending on one device must survive a press on another.
TEST(ButtonObjects, ConfigureOfOneDeviceIsNotTakenByAPressOnAnother)
{
    kf::testing::TempRoot root;
    const std::string second = "{11111111-2222-3333-4444-555555555555}";
    ButtonObjects objects;
    objects.build({{kId, "Scan", 1, false, ""}, {second, "Scan,Copy", 2, false, ""}}, [](const std::string&) {});
    const HANDLE first = OpenEvent(EVENT_ALL_ACCESS, FALSE, ("Local\\" + kId + "!Configure").c_str());
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(SetEvent(first));
    for (const int index : {1, 2}) {  // the second device's "Scan" (same id as the first device's Configure) and "Copy"
        SCOPED_TRACE(index);
        const auto notice = objects.noticeFor(index);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->text.substr(0, second.size()), second);
        EXPECT_EQ(notice->code, 0) << "a press on the second device is an invoke";
        // Waiting on a manual-reset event leaves it set, so the check does not use up the request
        // that the next round and the final press need.
        EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "the first device's Configure request stays set";
    }
    const auto own = objects.noticeFor(0);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->text, kId + "!Scan!0");
    EXPECT_EQ(own->code, kConfigureCode) << "the first device's own press takes its request";
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
    CloseHandle(first);
}

// Another account, a member of the scanner group too, presses every button of the user's devices as the
// device objects and the tray program would: none of it reaches what the user's service waits on.
TEST(ButtonObjects, AnotherAccountCannotPressTheUsersButtons)
{
    // Only a privileged process may change its groups and user id, so without root the test cannot
    // play the other account.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    kf::testing::TempRoot root;
    const DeviceButtons plain{kId, "Scan", 1, false, ""};
    ButtonObjects objects;
    objects.build({plain, kChannelDevice}, [](const std::string&) {});
    ASSERT_EQ(objects.waitHandles().size(), 3u) << "fixture: one plain button and two channel groups";

    std::vector<std::string> events;
    for (const auto& e : kf::devicekit::buttonEvents(plain.deviceId, plain.buttonText, plain.buttonCount, 0, plain.capabilities))
        events.push_back(e.name);
    // This list includes the passive Configure events, so the other account tries those as well as
    // the buttons.
    for (const auto& e : objects.events()) events.push_back(std::string(kButtonObjectKeyword) + e.name);
    const std::string mux = std::string(kButtonObjectKeyword) + kChannelDevice.deviceId + "!CHANNELMUX";
    std::vector<gid_t> groups;
    // Looked up before the fork, so the child only has to apply the result. Without a scanner
    // group the list stays empty and the child runs with no extra groups.
    if (const group* scanner = ::getgrnam("scanner")) groups.push_back(scanner->gr_gid);
    constexpr uid_t kOther = 59999;  // an account of nobody's on this machine

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The user id must change last: once it is given up, the process may no longer set its
        // groups or group id.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(100);
        int reached = 0;
        // Counts the objects that could be signalled. With six event names and one semaphore the
        // exit status is at most 7, so it cannot be mistaken for the 100 above.
        for (const auto& name : events) reached += kf::devicekit::setNamedEvent(name) ? 1 : 0;
        if (const HANDLE semaphore = OpenSemaphore(SEMAPHORE_MODIFY_STATE, FALSE, mux.c_str())) {
            reached += ReleaseSemaphore(semaphore, 1, nullptr) ? 1 : 0;
            CloseHandle(semaphore);
        }
        ::_exit(reached);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polling with WNOHANG keeps a hanging child from blocking the test run; after 30 s it is
    // killed and reaped.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the other account's process did not end within 30 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "objects the other account reached (100: it could not become that account)";
    // Checks the same from the service's side: no awaited handle was signalled, whatever the child
    // reported.
    for (const HANDLE handle : objects.waitHandles()) EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
    // SYNCHRONIZE is enough for the wait below, which must find the count still at 0.
    const HANDLE own = OpenSemaphore(SYNCHRONIZE, FALSE, mux.c_str());
    ASSERT_NE(own, 0u) << "the user's own programs reach the semaphore";
    EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_TIMEOUT) << "the semaphore was not released";
    CloseHandle(own);
}

} // namespace
