// Jobs between two hosts: the scan thread of this process's handler plays one host (its address set by
// Initialize), a remote scan channel of the test plays the other, over loopback addresses (the device's
// host 127.0.0.2, the requesting host 127.0.0.3, a stranger 127.0.0.4). Each side's status lines are read
// from the tray log.
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/net/Address.h"
#include "platform/net/Tcp.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/ScanThread.h"
#include "tray/TrayHandler.h"
#include "tray/tests/ThreadWindowsUi.h"
#include "tray/channel/KeyfoldSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace kf::tray;
using namespace std::chrono_literals;

namespace {

const LONG kDeviceHost = static_cast<LONG>(*kf::net::parseIPv4("127.0.0.2"));
const LONG kRequester = static_cast<LONG>(*kf::net::parseIPv4("127.0.0.3"));
const LONG kStranger = static_cast<LONG>(*kf::net::parseIPv4("127.0.0.4"));

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::uint16_t freePort()
{
    kf::net::TcpSocket probe;
    EXPECT_EQ(probe.create(), 0);
    EXPECT_EQ(probe.bind(static_cast<std::uint32_t>(kDeviceHost), 0), 0);
    return probe.localPort();
}

class RemoteScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        kf::shared::SetResourceModule("TrayWatch");
        module.configureLog({true, 10'000'000, logFile});
        port = freePort();
        setRemoteScanTiming({port, 3000, 50});
    }
    void TearDown() override
    {
        if (handler) handler->UnInitialize();
        handler = nullptr;
        setRemoteScanTiming({});
        kf::core::configureLogFile({});
    }
    void startHandler(LONG host)
    {
        handler = CTrayHandler::make();
        handler->setNotifierFactory([] { return ComPtr<IDeviceActivity>(); });
        // No Qt application runs here: the status window is a message-layer one on a thread of its own.
        handler->setUi(std::make_unique<kf::tray::testing::ThreadWindowsUi>(windows));
        ASSERT_EQ(handler->Initialize(host), S_OK);
        ASSERT_TRUE(waitUntil([this] { return handler->trayWindow() != nullptr; }));
    }
    static ScanJobRecord job()
    {
        ScanJobRecord record{};
        record.hardware.clsid = makeGuid("A0000000-0000-0000-0000-0000000000E1");
        kf::core::copyToField(record.hardware.name, "Panel #1");
        kf::core::copyToField(record.hardware.shortName, "Panel");
        kf::core::copyToField(record.hardware.host, "devicehost");
        kf::core::copyToField(record.hardware.user, "alice");
        record.hardware.address = kDeviceHost;
        record.deviceAddress = kDeviceHost;
        record.peerAddress = kRequester;
        record.eventIndex = 0xFFFE;
        return record;
    }
    KeyfoldSocketOptions channelOptions() const
    {
        KeyfoldSocketOptions options;
        options.port = port;
        options.channelTimeoutMs = 10000;
        return options;
    }
    // The status lines of the log, in order.
    std::vector<std::string> statusLines() const
    {
        std::vector<std::string> lines;
        const std::string log = std::filesystem::exists(logFile) ? kf::core::readFile(logFile) : std::string();
        const std::string mark = "-- StatusNOW: ";
        for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
            const auto open = log.find(" : '", at);
            const auto close = log.find("'\r\n", open);
            if (open == std::string::npos || close == std::string::npos) break;
            lines.push_back(log.substr(open + 4, close - open - 4));
        }
        return lines;
    }
    bool jobEnded()
    {
        return waitUntil([&] {
            const std::string log = kf::core::readFile(logFile);
            return log.find("CTrayHandler::ScanThread() FINISHED") != std::string::npos && handler->runningScanJobs() == 0;
        });
    }

    kf::testing::TempRoot root;
    CExeModule module;
    ComPtr<CTrayHandler> handler;
    std::shared_ptr<kf::tray::testing::ThreadWindowsRecord> windows = std::make_shared<kf::tray::testing::ThreadWindowsRecord>();
    std::filesystem::path logFile = kf::core::keyfoldRoot() / "TrayWatch.log";
    std::uint16_t port = 0;
};

TEST_F(RemoteScanTest, TheDevicesHostServesTheRequesterAndRefusesAStranger)
{
    startHandler(kDeviceHost);
    ASSERT_TRUE(StartScanThread(*handler, job()));
    // A stranger is refused at once; the listener keeps waiting for the requester.
    kf::net::TcpSocket stranger;
    ASSERT_EQ(stranger.create(), 0);
    ASSERT_EQ(stranger.bind(static_cast<std::uint32_t>(kStranger), 0), 0);
    ASSERT_TRUE(waitUntil([&] {
        if (stranger.connect(static_cast<std::uint32_t>(kDeviceHost), port, kf::net::deadlineAfter(1s)) == 0) return true;
        stranger.create();
        stranger.bind(static_cast<std::uint32_t>(kStranger), 0);
        return false;
    }));
    const int closed = stranger.drainUntilClosed(kf::net::deadlineAfter(10s));
    EXPECT_TRUE(closed == 0 || closed == ECONNRESET) << closed;

    CKeyfoldSocket requester(channelOptions());
    ASSERT_TRUE(requester.Open(kRoleConnect, kDeviceHost, kRequester)) << requester.LastError();
    EXPECT_TRUE(requester.WaitForEnd(nullptr, GUID{})) << requester.LastError();
    ASSERT_TRUE(jobEnded());
    EXPECT_EQ(statusLines(), (std::vector<std::string>{
                                 "'Panel' locked by alice ..",
                                 "'Panel' SCANNING ... ... ... ...",
                                 "'Panel' ... SCANNING ... ... ...",
                                 "'Panel' ... ... SCANNING ... ...",
                                 "'Panel' ... ... ... SCANNING ...",
                                 "remote 'Panel' scanning done",
                             }));
}

TEST_F(RemoteScanTest, TheRequestingHostWaitsForTheEndRecord)
{
    startHandler(kRequester);
    std::thread device([&] {
        CKeyfoldSocket channel(channelOptions());
        if (channel.Open(kRoleListen, kDeviceHost, kRequester)) channel.SendEnd();
    });
    // The listener may be up after the requester's first try; the job is started once it listens.
    ASSERT_TRUE(waitUntil([&] {
        kf::net::TcpSocket probe;
        probe.create();
        return probe.bind(static_cast<std::uint32_t>(kDeviceHost), port) == EADDRINUSE;
    }));
    ASSERT_TRUE(StartScanThread(*handler, job()));
    device.join();
    ASSERT_TRUE(jobEnded());
    EXPECT_EQ(statusLines(), (std::vector<std::string>{"'Panel' on devicehost locked ..", "remote 'Panel' scanning done"}));
}

struct FailureCase {
    const char* why;
    LONG host;
    std::function<void(std::uint16_t)> peer;
    std::vector<std::string> lines;
};

TEST_F(RemoteScanTest, ChannelFailuresEndInTheirStatusLines)
{
    const FailureCase cases[] = {
        {"the requester finds no listener", kRequester, [](std::uint16_t) {},
         {"'Panel' on devicehost locked ..", "Unable to create channel [10061]"}},
        {"the device's host gets no requester in time", kDeviceHost, [](std::uint16_t) {},
         {"'Panel' locked by alice ..", "Unable to create channel [10060]"}},
        {"the device's host closes without the end record", kRequester,
         [this](std::uint16_t) {
             CKeyfoldSocket channel(channelOptions());
             channel.Open(kRoleListen, kDeviceHost, kRequester);
         },
         {"'Panel' on devicehost locked ..", "remote scan on 'Panel' failed [10101]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove(logFile);
        module.configureLog({true, 10'000'000, logFile});
        startHandler(c.host);
        std::thread peer([&] { c.peer(port); });
        if (c.host == kRequester && c.lines.back().find("10101") != std::string::npos) {
            ASSERT_TRUE(waitUntil([&] {
                kf::net::TcpSocket probe;
                probe.create();
                return probe.bind(static_cast<std::uint32_t>(kDeviceHost), port) == EADDRINUSE;
            }));
        }
        ASSERT_TRUE(StartScanThread(*handler, job()));
        ASSERT_TRUE(jobEnded());
        peer.join();
        EXPECT_EQ(statusLines(), c.lines);
        handler->UnInitialize();
        handler = nullptr;
    }
}

TEST_F(RemoteScanTest, AShuttingDownTrayDoesNotWaitForASilentRequester)
{
    setRemoteScanTiming({port, 600000, 50});
    startHandler(kDeviceHost);
    ASSERT_TRUE(StartScanThread(*handler, job()));
    ASSERT_TRUE(waitUntil([&] {
        kf::net::TcpSocket probe;
        probe.create();
        return probe.bind(static_cast<std::uint32_t>(kDeviceHost), port) == EADDRINUSE;
    })) << "the serving job listens";
    const auto start = std::chrono::steady_clock::now();
    handler->UnInitialize();
    handler = nullptr;  // the destructor waits for the scan thread
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    const auto lines = statusLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Unable to create channel [10004]");
}

} // namespace
