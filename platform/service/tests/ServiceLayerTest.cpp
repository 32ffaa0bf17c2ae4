/*
 * Exercises the installed user unit file, the tracing switch of the event log, the device and
 * session watches, and the poll thread. The tests that write files create a TempRoot first and
 * look for the results beneath it. The two watches are only started and stopped, because what they
 * report depends on the machine, while the poll thread is driven through a real pipe.
 */
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/service/DeviceWatch.h"
#include "platform/service/EventLog.h"
#include "platform/service/PollThread.h"
#include "platform/service/SessionWatch.h"
#include "platform/service/UserUnit.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {
namespace fs = std::filesystem;

TEST(UserUnit, WritesANotifyUnitThatLeavesChildrenAliveAndRemovesIt)
{
    kf::testing::TempRoot root;
    // The program path contains a space on purpose: the unit text expected below has to show it in
    // quotes on the ExecStart line.
    const kf::service::UserUnit unit{"keyfold4-test.service", "Keyfold 4.0 Test", "/opt/key fold/DeviceService"};
    const fs::path file = kf::service::userUnitFolder() / unit.name;
    // Asserted before anything is installed, so a folder outside the temporary root ends the test
    // before it can write or remove a unit there. Searching backwards from position 0 makes this a
    // prefix test.
    ASSERT_EQ(file.string().rfind(root.path().string(), 0), 0u) << "below KEYFOLD_ROOT, never the user's own folder";
    EXPECT_TRUE(kf::service::installUserUnit(unit));
    EXPECT_EQ(kf::core::readFile(file), "[Unit]\nDescription=Keyfold 4.0 Test\n\n[Service]\nType=notify\n"
                                        "ExecStart=\"/opt/key fold/DeviceService\"\nKillMode=process\n\n"
                                        "[Install]\nWantedBy=default.target\n");
    // Same name but other contents: the refusal has to come from the name alone, and the first
    // description must still be in the file.
    const kf::service::UserUnit changed{unit.name, "Other", "/bin/other"};
    EXPECT_FALSE(kf::service::installUserUnit(changed)) << "an installed unit is left as it is";
    EXPECT_NE(kf::core::readFile(file).find("Keyfold 4.0 Test"), std::string::npos);
    kf::service::removeUserUnit(unit.name);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NO_THROW(kf::service::removeUserUnit(unit.name)) << "a missing unit counts as removed";
}

TEST(EventLog, EntriesReachTheDiagnosticLogOnlyWhileTracing)
{
    kf::testing::TempRoot root;
    kf::service::EventLog log("kf-service-layer-test");
    log.write(105, "The service was started.\r\n");
    log.setTracing(true);
    log.write(107, "Information: UserThread STARTUP\r\n");
    std::string text;
    // The log's file name is not assumed: all files of the folder are joined, and the checks
    // search for parts of the text because the listing has no fixed order.
    for (const auto& entry : fs::directory_iterator(kf::core::folderPath(kf::core::Folder::Logs))) text += kf::core::readFile(entry.path());
    EXPECT_EQ(text.find("105: The service was started."), std::string::npos) << text;
    EXPECT_NE(text.find("107: Information: UserThread STARTUP\n"), std::string::npos) << "one line, without the CR LF: " << text;
}

TEST(Watches, StartAndStopCleanlyWhetherOrNotTheSystemOffersNotices)
{
    // Containers have neither udev events nor logind: the watches then say so and report nothing.
    for (int round = 0; round < 2; ++round) {
        // The second round shows that the first one left nothing behind that keeps a new pair from
        // starting.
        kf::service::DeviceWatch devices([](kf::service::DeviceChange) {});
        kf::service::SessionWatch sessions([](kf::service::SessionChange) {});
        if (!sessions.isWatching()) {
            EXPECT_EQ(kf::service::userHasSession(), std::nullopt);
        }
    }
}

} // namespace

TEST(PollThread, CallsItsHandlerForEachReadinessAndNeverAfterItsEnd)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::atomic<int> calls{0};
    {
        kf::service::PollThread watch(fds[0], POLLIN, [&] {
            char byte;
            // Takes a single byte per call. What remains keeps the pipe readable, so three bytes
            // give three calls even if all were written before the first poll.
            if (::read(fds[0], &byte, 1) == 1) ++calls;
            return true;
        });
        for (int i = 0; i < 3; ++i) ASSERT_EQ(::write(fds[1], "x", 1), 1);
        // Gives the other thread up to 5000 sleeps of 1 ms, about 5 s, and stops early once the
        // third call is counted.
        for (int spins = 0; calls < 3 && spins < 5000; ++spins) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(calls, 3);
    }
    // The thread is gone: a byte written now is never taken.
    ASSERT_EQ(::write(fds[1], "y", 1), 1);
    char byte;
    // The handler took the three earlier bytes, so 'y' is the only one that can be in the pipe
    // here.
    EXPECT_EQ(::read(fds[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_EQ(calls, 3);
    ::close(fds[0]);
    ::close(fds[1]);
}
