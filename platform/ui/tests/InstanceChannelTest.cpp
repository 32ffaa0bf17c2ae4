// One window per user: a later start hands its request to the running process over a socket of the user's
// runtime folder, and a socket left behind, or a listener that does not answer, never stops a start.
#include "platform/ui/InstanceChannel.h"

#include "platform/core/testing/TempRoot.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

using kf::ui::InstanceChannel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each test has a runtime folder of its own (0700, as the desktop makes it), so that no other test's
// channel answers.
class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string, since the pointer from getenv may no longer hold once the variable
        // is set. A null pointer becomes the empty string, which TearDown reads as "was not set".
        m_saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        m_runtime = root.path() / "run";
        fs::create_directory(m_runtime);
        // Replaces the mode outright, so the umask has no say in it.
        fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        // The session bus also tells channels apart, so the tests start without one and do not
        // depend on the session they run in.
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        m_savedBus = bus ? bus : "";
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Qt may choose another runtime folder when it does not accept the given one; the tests
        // would then look for sockets in the wrong place.
        ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString(), m_runtime.string());
    }
    void TearDown() override
    {
        if (m_saved.empty()) ::unsetenv("XDG_RUNTIME_DIR");
        else ::setenv("XDG_RUNTIME_DIR", m_saved.c_str(), 1);
        // Does nothing when no bus was set before, so a test that sets the variable has to unset
        // it itself.
        if (!m_savedBus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", m_savedBus.c_str(), 1);
    }
    // Must match the file name the channel uses when no session bus is set, since two tests put a
    // socket there themselves.
    fs::path socketFile(const std::string& name) const { return m_runtime / ("keyfold4-" + name + ".instance"); }

    // Hands request over from another thread while this (the GUI) thread serves the listener.
    bool handOverServed(InstanceChannel& later, std::string request, int timeoutMs)
    {
        // handOver blocks until it is answered or times out, and the answer needs this thread's
        // event loop. Called directly here, it would wait for a listener that cannot run. The
        // reference to later stays valid because get() returns only after the call has ended.
        auto result = std::async(std::launch::async, [&later, request, timeoutMs] { return later.handOver(request, timeoutMs); });
        while (result.wait_for(10ms) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return result.get();
    }

    kf::testing::TempRoot root;
    fs::path m_runtime;
    std::string m_saved;
    std::string m_savedBus;
};

TEST_F(InstanceChannelTest, ALaterStartHandsItsRequestToTheRunningOneAndOnlyThatOneListens)
{
    InstanceChannel first("Viewer");
    std::vector<std::string> requests;
    // The callback runs while this thread processes events, so the vector needs no lock.
    ASSERT_TRUE(first.listen([&](const std::string& request) { requests.push_back(request); }));
    EXPECT_EQ(fs::status(m_runtime).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    InstanceChannel second("Viewer");
    EXPECT_TRUE(handOverServed(second, "show", 10000));
    EXPECT_TRUE(handOverServed(second, "show again", 10000));
    // Equality of the whole vector checks the order too, and that no request arrives twice.
    EXPECT_EQ(requests, (std::vector<std::string>{"show", "show again"}));
    EXPECT_FALSE(second.listen([](const std::string&) {})) << "a second listener while the first answers";

    InstanceChannel other("OtherProgram");
    EXPECT_FALSE(handOverServed(other, "show", 2000)) << "another program's name reaches nobody";
    // One character above the limit, the shortest length that must fail. The first channel is
    // still listening, so it is the request that is turned down.
    EXPECT_FALSE(second.handOver(std::string(InstanceChannel::kMaxRequest + 1, 'x'), 2000)) << "an over-long request";
    EXPECT_FALSE(second.handOver("two\nlines", 2000));
}

TEST_F(InstanceChannelTest, NobodyListeningOrASocketLeftBehindLetsTheStartListen)
{
    InstanceChannel lone("Viewer");
    EXPECT_FALSE(lone.handOver("show", 2000)) << "nobody listens";

    // A process that ended without removing its socket: the file is there, nobody accepts on it.
    {
        // Bound but never set to listen, so connecting to it is refused. Closing a Unix socket
        // does not remove its file, which leaves just what a crashed process would.
        const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(left, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketFile("Viewer").string();
        // Strictly shorter, so that the zeroed structure still ends the path with a null byte.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(left);
    }
    ASSERT_TRUE(fs::exists(socketFile("Viewer"))) << "fixture: a socket file left behind";
    // The leftover file must count as nobody listening, not as a running instance.
    EXPECT_FALSE(lone.handOver("show", 2000));
    std::vector<std::string> requests;
    // Binding to a path that exists fails, so listen has to get the old file out of the way first.
    ASSERT_TRUE(lone.listen([&](const std::string& request) { requests.push_back(request); }));
    InstanceChannel later("Viewer");
    EXPECT_TRUE(handOverServed(later, "show", 10000));
    EXPECT_EQ(requests, std::vector<std::string>{"show"});
}

TEST_F(InstanceChannelTest, AListenerThatDoesNotAnswerFailsTheHandOverWithinItsBound)
{
    // A hung process: its socket accepts (the kernel queues the connection) but nobody reads.
    QLocalServer hung;
    ASSERT_TRUE(hung.listen(QString::fromStdString(socketFile("Viewer").string())));
    InstanceChannel later("Viewer");
    const auto start = std::chrono::steady_clock::now();
    // Called directly and not through handOverServed, whose event processing would let the hung
    // server take the connection.
    EXPECT_FALSE(later.handOver("show", 500));
    // Far above the 500 ms asked for, so a slow machine does not fail the test while an endless
    // wait would still be noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "the hand-over ended by its own bound";
}

TEST_F(InstanceChannelTest, AnotherSessionBusOfTheUserIsAnotherSession)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
    // Same program name and runtime folder as the channels below; the bus address is the only
    // difference.
    InstanceChannel desktop("Viewer");
    std::vector<std::string> requests;
    ASSERT_TRUE(desktop.listen([&](const std::string& request) { requests.push_back(request); }));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/private-bus", 1);
    InstanceChannel privateSession("Viewer");
    EXPECT_FALSE(handOverServed(privateSession, "show", 2000)) << "a program on a private bus reaches only its own session";
    // Succeeds although the desktop channel is still listening: each session may have its own
    // listener.
    EXPECT_TRUE(privateSession.listen([](const std::string&) {}));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
    InstanceChannel later("Viewer");
    // Back on the first address, a new channel reaches the listener that has been there all along.
    EXPECT_TRUE(handOverServed(later, "show", 10000));
    // Just one entry, so the request made on the private bus did not arrive here.
    EXPECT_EQ(requests, std::vector<std::string>{"show"});
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
