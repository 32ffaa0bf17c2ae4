/*
 * Runs the kfscanner program as a separate process and checks its exit codes and what it leaves
 * behind: named events, and the unit state that a StateStore in the test process reads back. The
 * fixture copies two descriptions into the first description folder before each test, and the
 * device, button and class names used in the tests belong to those files. The tests create the
 * events themselves, in the place of the device service, then press a button and look at the
 * event.
 */
#include "outside/devicekit/testing/DeviceTestSupport.h"
#include "platform/core/testing/Programs.h"
#include "outside/virtualscanner/Description.h"
#include "outside/virtualscanner/State.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kf::virtualscanner;
namespace fs = std::filesystem;

namespace {

using kf::testing::runProgram;

// The list is taken by value, so the program's path can go in front while the caller's case table
// stays as it was. An empty list runs the program without arguments.
int kfscanner(std::vector<std::string> args)
{
    args.insert(args.begin(), KFSCANNER_PATH);
    return runProgram(args);
}

class KfscannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path folder = descriptionFolders().front();
        fs::create_directories(folder);
        // copy_file without options throws when the target exists, so this relies on a folder that
        // is new for each test.
        for (const char* name : {"Duplex5.ini", "ThreeButtons.ini"})
            fs::copy_file(fs::path(std::getenv("KF_TEST_DATA")) / name, folder / name);
    }
    kf::testing::TempRoot root;
};

// The events the device service makes for each device, and which of them a press sets.
struct PressCase { const char* why; const char* device; const char* button; const char* event; };
// A device of one unit leaves the unit out of the event's name; one of several units puts the
// unit's name between class id and button. The number at the end counts the buttons from 0.
const PressCase kPressCases[] = {
    {"one button: its text and 0", "Test Duplex Feeder", "Scan", "Local\\{6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B11}!Scan!0"},
    {"a unit's second button", "Test Desk Scanner #2", "Copy", "Local\\{6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B33}!Test Desk Scanner #2!Copy!1"},
    {"by class id: the first unit", "{6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B33}", "Scan", "Local\\{6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B33}!Test Desk Scanner #1!Scan!0"},
};

TEST_F(KfscannerTest, PressSetsTheButtonsNamedEventAndRecordsThePress)
{
    for (const auto& c : kPressCases) {
        SCOPED_TRACE(c.why);
        // Auto-reset and unset at the start, so the wait below can succeed only through the press.
        // The handle stays open across both programs, because a named event goes away with its
        // last handle.
        const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, c.event); // as the device service makes it
        ASSERT_NE(event, 0u);
        EXPECT_EQ(kfscanner({"press", c.device, c.button}), 0);
        EXPECT_EQ(runProgram({KFOBJ_PATH, "wait", c.event, "2000"}), 0) << "another process sees the event set";
        CloseHandle(event);
    }
    const Description desk = loadDescription(descriptionFolders().front() / "ThreeButtons.ini");
    // Two of the cases pressed this device, but the one by class id went to unit 1. One press here
    // shows that units keep separate records.
    const UnitState unit2 = StateStore(desk.classId, 2, 0).read();
    ASSERT_EQ(unit2.presses.size(), 1u);
    EXPECT_EQ(unit2.presses[0].button, "Copy");
}

TEST_F(KfscannerTest, ConfigurePressSetsTheConfigureEventFirst)
{
    const std::string id = "Local\\{6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B11}";
    const HANDLE configure = CreateEvent(nullptr, TRUE, FALSE, (id + "!Configure").c_str());
    const HANDLE button = CreateEvent(nullptr, FALSE, FALSE, (id + "!Scan!0").c_str());
    EXPECT_EQ(kfscanner({"press", "Test Duplex Feeder", "Scan", "--configure"}), 0);
    // No waiting time: both events must be set by the time the program has ended.
    EXPECT_EQ(WaitForSingleObject(configure, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(button, 0), WAIT_OBJECT_0);
    CloseHandle(configure);
    CloseHandle(button);
    const Description feeder = loadDescription(descriptionFolders().front() / "Duplex5.ini");
    EXPECT_EQ(StateStore(feeder.classId, 0, 0).read().presses.at(0).value, 1) << "the sink hears a configure press";
}

TEST_F(KfscannerTest, FeederFaultsAndStateRoundTripAndBadInputChangesNothing)
{
    const Description feeder = loadDescription(descriptionFolders().front() / "Duplex5.ini");
    const StateStore store(feeder.classId, 0, feeder.initialSheets);
    EXPECT_EQ(kfscanner({"load", "Test Duplex Feeder", "3"}), 0);
    EXPECT_EQ(kfscanner({"fault", "Test Duplex Feeder", "jam@2", "warming*3"}), 0);
    UnitState state = store.read();
    EXPECT_EQ(state.sheetsLeft, 3);
    ASSERT_EQ(state.faults.size(), 2u);
    EXPECT_EQ(faultText(state.faults[0]), "jam@2");

    // Each call must leave the feeder's state as the two good calls above left it. The list "lid",
    // "smoke" starts with a valid fault, so it shows that one bad entry keeps the whole list from
    // being armed.
    struct BadCall { const char* why; std::vector<std::string> args; int exitCode; };
    const BadCall bad[] = {
        {"unknown device", {"press", "No Such Scanner", "Scan"}, 1},
        {"unknown button", {"press", "Test Duplex Feeder", "Copy"}, 1},
        {"a button beyond the button count", {"press", "Test Desk Scanner #1", "Email"}, 0},
        {"unknown fault: nothing armed", {"fault", "Test Duplex Feeder", "lid", "smoke"}, 64},
        {"more sheets than the feeder holds", {"load", "Test Duplex Feeder", "51"}, 64},
        {"no command", {}, 64},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(kfscanner(c.args), c.exitCode);
    }
    state = store.read();
    EXPECT_EQ(state.faults.size(), 2u);
    EXPECT_EQ(state.sheetsLeft, 3);
    EXPECT_EQ(state.pressCount, 0u);

    EXPECT_EQ(kfscanner({"clear", "Test Duplex Feeder"}), 0);
    EXPECT_TRUE(store.read().faults.empty());
}

} // namespace
