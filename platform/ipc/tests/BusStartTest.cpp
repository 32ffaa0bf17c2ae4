// Connecting to a session bus that comes up after the program started.
#include "platform/core/Guid.h"
#include "platform/core/testing/Programs.h"
#include "platform/ipc/LocalServer.h"
#include "platform/ipc/testing/PrivateBus.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// {5B0C6E41-7D2A-4C39-9E1F-2A8B6D4C1E70}
constexpr CLSID kLateClass = {0x5b0c6e41, 0x7d2a, 0x4c39, {0x9e, 0x1f, 0x2a, 0x8b, 0x6d, 0x4c, 0x1e, 0x70}};

// The factory refuses every interface, as the test creates no object: only the result of the
// registration and the cookie matter.
HRESULT offerLateClass(DWORD* cookie)
{
    return kf::ipc::registerClassObject(kLateClass, "LateClass", [](const IID&, void**) { return E_NOINTERFACE; },
                                        kf::ipc::ClassUse::Multiple, cookie);
}

TEST(BusStart, ProgramStartedBeforeTheBusServesOnceTheBusIsUp)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs dbus-daemon (run through ctest)";
    // A socket path holds at most 107 bytes: the bus of this test lives in a short folder of its own.
    char folderTemplate[] = "/tmp/kf-late-bus-XXXXXX";
    // mkdtemp replaces the X's in the array itself, so the template has to be a writable array and
    // the folder name is read from it only afterwards.
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const fs::path folder = folderTemplate;
    const fs::path socket = folder / "bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);

    DWORD cookie = 0;
    // This call has to come before the daemon starts: it makes the failed connection that the
    // second offer must recover from in the same process.
    EXPECT_EQ(offerLateClass(&cookie), RPC_E_DISCONNECTED) << "no bus yet";

    // With --nofork the daemon stays the process started here, so its pid is the one to signal and
    // wait for at the end.
    const int daemon = kf::testing::startProgram({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                  "--address=unix:path=" + socket.string()});
    ASSERT_GT(daemon, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The daemon creates the socket file itself, so its appearance, polled every 20 ms for up to
    // 30 s, marks the start.
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(socket)) << "dbus-daemon did not listen";

    EXPECT_EQ(offerLateClass(&cookie), S_OK) << "the failed first connection must not be remembered";
    EXPECT_EQ(kf::ipc::revokeClassObject(cookie), S_OK);

    ::kill(daemon, SIGTERM);
    // The daemon is waited for first, so that it no longer uses the folder when that is removed.
    kf::testing::waitProgram(daemon);
    fs::remove_all(folder);
}

} // namespace
