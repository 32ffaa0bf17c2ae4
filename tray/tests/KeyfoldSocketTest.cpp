// The remote scan channel between two loopback addresses in this process: the device's host listens on
// 127.0.0.2, the requesting host is 127.0.0.3, strangers come from 127.0.0.4. Every peer is a real socket
// that sends what a row says; each row asserts the result, the error, the time taken and that no
// descriptor is left behind.
#include "platform/core/Log.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/net/Address.h"
#include "platform/net/Tcp.h"
#include "tray/channel/KeyfoldSocket.h"
#include "tray/channel/RemoteRecords.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace kf::tray;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kf::net::TcpSocket;

const std::uint32_t kDevice = *kf::net::parseIPv4("127.0.0.2");
const std::uint32_t kPeer = *kf::net::parseIPv4("127.0.0.3");
const std::uint32_t kStranger = *kf::net::parseIPv4("127.0.0.4");
// Rows measure their pauses against this. The trickle row sleeps a quarter of it, 200 ms, after
// each byte, so its eighth byte would leave at about 1400 ms, well past the 800.
constexpr DWORD kShortTimeoutMs = 800;
// What a loaded machine may add to a bounded wait before the test calls it a hang.
constexpr auto kSlack = 3000ms;

// Counts this process's descriptors. The log file, opened by the first warning, is opened before the
// first count so that it is not taken for a leak.
std::size_t openDescriptors()
{
    // A function-local static is initialised once, so later calls log nothing; the comma
    // expression only turns the call into a value to store.
    static const bool logOpened = (kf::core::logWarning("KeyfoldSocket test: descriptors are counted from here"), true);
    (void)logOpened;
    std::size_t count = 0;
    // The iterator holds a descriptor on the directory while it runs and counts that one too. It
    // does so on each call, so the extra entry cancels out when two counts are compared.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A port that is free on the device address now.
std::uint16_t freePort()
{
    // Binding to port 0 makes the kernel choose a port. The probe is gone once the function
    // returns, so the number is free again but not reserved, and callers should bind it soon.
    TcpSocket probe;
    EXPECT_EQ(probe.create(), 0);
    EXPECT_EQ(probe.bind(kDevice, 0), 0);
    return probe.localPort();
}

// Records are joined in argument order with nothing between them. Each is eight bytes, so record n
// starts at offset 8 * n, which is what the split positions in the rows count on.
std::vector<std::uint8_t> bytesOf(std::initializer_list<RemoteRecord> records)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
    return bytes;
}

// A client from `from` that connects to the listener, retrying while the listener is not up yet.
TcpSocket connectFrom(std::uint32_t from, std::uint16_t port)
{
    const auto giveUp = Clock::now() + 10s;
    for (;;) {
        // Each attempt uses a new socket, because one whose connect has failed can't be relied on
        // for another try. The bind before connect sets the source address that the listener
        // checks.
        TcpSocket client;
        EXPECT_EQ(client.create(), 0);
        EXPECT_EQ(client.bind(from, 0), 0);
        const int error = client.connect(kDevice, port, kf::net::deadlineAfter(5s));
        if (error == 0) return client;
        // Only a refused connection means "not listening yet" and is worth a retry; other errors
        // end the loop at once. The failure is recorded with ADD_FAILURE because the ASSERT macros
        // need a function returning void, so the caller gets an unconnected socket and carries on.
        if (error != ECONNREFUSED || Clock::now() > giveUp) {
            ADD_FAILURE() << "connect failed: " << error;
            return client;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// A failed ASSERT returns from this helper only. The calling row goes on, and the test is still
// marked as failed.
void send(TcpSocket& socket, std::span<const std::uint8_t> bytes)
{
    ASSERT_EQ(socket.sendAll(bytes, kf::net::deadlineAfter(10s)), 0);
}

// What one channel reported: the result of its calls, its last error, which rows expect to be 0 on
// success, and the time those calls took.
struct Outcome {
    bool ok = false;
    DWORD error = 0;
    Clock::duration took{};
};

// Tests without a stop event leave the handle at 0. Options not set here keep their defaults.
KeyfoldSocketOptions optionsFor(std::uint16_t port, DWORD timeoutMs, HANDLE stop = 0)
{
    KeyfoldSocketOptions options;
    options.port = port;
    options.channelTimeoutMs = timeoutMs;
    options.stopEvent = stop;
    return options;
}

// Opens a listening channel for the peer while client(port) plays the other side on this thread.
Outcome listenAgainst(const std::function<void(std::uint16_t)>& client, DWORD timeoutMs = kShortTimeoutMs)
{
    const std::uint16_t port = freePort();
    // The channel is a local of the task, so it is destroyed before the future becomes ready.
    // After get() its descriptors are closed, and callers may compare counts.
    auto listening = std::async(std::launch::async, [port, timeoutMs] {
        CKeyfoldSocket channel(optionsFor(port, timeoutMs));
        const auto start = Clock::now();
        Outcome outcome;
        outcome.ok = channel.Open(kRoleListen, static_cast<LONG>(kDevice), static_cast<LONG>(kPeer));
        outcome.took = Clock::now() - start;
        outcome.error = channel.LastError();
        return outcome;
    });
    // The client runs while Open is waiting. If it returns early after a failed assertion, the
    // channel's own timeout still ends the listener, so get() doesn't block for good.
    client(port);
    return listening.get();
}

// One client script and what Open must report against it. The script gets the port because each
// row listens on a new one.
struct HelloCase {
    const char* why;
    std::function<void(std::uint16_t)> client;
    bool ok;
    DWORD error;
};

// How a script ends is part of its row. Returning destroys the client socket and closes the
// connection, while drainUntilClosed holds it open until the listener closes, so that only the
// listener's own decision can end the wait.
TEST(KeyfoldSocket, ListenerTakesOnlyAWholeHelloFromItsPeerWithinOneDeadline)
{
    const auto hello = makeRecord(kRecordHello);
    const std::vector<HelloCase> cases = {
        {"the hello as peers send it", [&](std::uint16_t port) {
             auto client = connectFrom(kPeer, port);
             // Written out by hand instead of built with makeRecord, so this row pins the bytes on
             // the wire even if makeRecord and the channel were changed together.
             const std::uint8_t wire[] = {0x00, 0x00, 0x34, 0x00, 0x00, 0x01, 0x00, 0x00};
             send(client, wire);
             client.drainUntilClosed(kf::net::deadlineAfter(10s));
         }, true, 0},
        {"a hello split 3 + 5 arrives whole", [&](std::uint16_t port) {
             auto client = connectFrom(kPeer, port);
             send(client, std::span(hello).first(3));
             // The pause makes it likely that the listener sees three bytes alone first and has to
             // keep them until the other five arrive.
             std::this_thread::sleep_for(50ms);
             send(client, std::span(hello).subspan(3));
         }, true, 0},
        {"a byte-swapped hello is a wrong record", [&](std::uint16_t port) {
             auto client = connectFrom(kPeer, port);
             // Each four-byte half of the first row's hello in reverse order. The length is right,
             // so only the content can cause the refusal.
             const std::uint8_t swapped[] = {0x00, 0x34, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
             send(client, swapped);
         }, false, kChannelWrongRecord},
        {"seven bytes, then the peer closes", [&](std::uint16_t port) {
             auto client = connectFrom(kPeer, port);
             send(client, std::span(hello).first(7));
         }, false, kChannelClosedEarly},
        {"seven bytes, then silence until the deadline", [&](std::uint16_t port) {
             auto client = connectFrom(kPeer, port);
             send(client, std::span(hello).first(7));
             // Keeping the connection open is the difference from the row above: with seven of
             // eight bytes received and no close, only the deadline can end the wait.
             client.drainUntilClosed(kf::net::deadlineAfter(10s));
         }, false, kChannelTimedOut},
        {"eight 0xFF bytes", [&](std::uint16_t port) {
             auto client = connectFrom(kPeer, port);
             const std::vector<std::uint8_t> junk(8, 0xFF);
             send(client, junk);
         }, false, kChannelWrongRecord},
        {"a hello followed by 64 KiB", [&](std::uint16_t port) {
             auto client = connectFrom(kPeer, port);
             std::vector<std::uint8_t> bytes(hello.begin(), hello.end());
             // The hello stays in front and 65536 filler bytes follow. Open must succeed on the
             // first eight bytes, whatever comes behind them.
             bytes.resize(bytes.size() + 64 * 1024, 0x5A);
             // The listener may close with bytes unread, which resets the connection: no send result here.
             client.sendAll(bytes, kf::net::deadlineAfter(10s));
         }, true, 0},
        {"a one-byte trickle does not stretch the deadline", [&](std::uint16_t port) {
             auto client = connectFrom(kPeer, port);
             // Bytes leave at about 0, 200, 400 and 600 ms, so roughly half the hello is in when
             // the 800 ms run out. A timeout that restarted with each byte would never fire here,
             // and the hello would be accepted.
             for (std::size_t i = 0; i < hello.size(); ++i) {
                 // Once the listener has given up and closed, a send may fail. That is expected in
                 // this row, so it ends the loop without failing the test.
                 if (client.sendAll(std::span(hello).subspan(i, 1), kf::net::deadlineAfter(1s)) != 0) break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(kShortTimeoutMs / 4));
             }
         }, false, kChannelTimedOut},
        {"the peer resets the connection after connecting", [&](std::uint16_t port) {
             auto client = connectFrom(kPeer, port);
             // Linger switched on with zero seconds makes the close send a reset instead of an
             // orderly end. The channel has to report it as the Winsock code 10054, not as an
             // early close.
             const linger reset{1, 0};
             ASSERT_EQ(::setsockopt(client.descriptor(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
             std::this_thread::sleep_for(100ms);  // accepted first, so the reset reaches the hello wait
         }, false, 10054},
        {"a stranger greets first and is refused; then the peer", [&](std::uint16_t port) {
             // The stranger sends a valid hello, so its address is the only ground for refusing
             // it. The peer connects after the refusal has been seen, which fixes the order of the
             // two.
             auto stranger = connectFrom(kStranger, port);
             send(stranger, hello);
             // Closed at once; with its hello unread the close may come as a reset.
             const int closed = stranger.drainUntilClosed(kf::net::deadlineAfter(10s));
             EXPECT_TRUE(closed == 0 || closed == ECONNRESET) << closed;
             auto client = connectFrom(kPeer, port);
             send(client, hello);
         }, true, 0},
        {"nobody comes", [](std::uint16_t) {}, false, kChannelTimedOut},
    };
    // Taken before the first row, and the first call also opens the log file. Each row must return
    // to this same number, so a leak shows up in the row that caused it.
    const std::size_t before = openDescriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome outcome = listenAgainst(c.client);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.error, c.error);
        // Only an upper bound is checked: a row may end sooner, but not later than the timeout
        // plus the slack.
        EXPECT_LT(outcome.took, std::chrono::milliseconds(kShortTimeoutMs) + kSlack);
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST(KeyfoldSocket, ListenerOutlastsAThousandStrangers)
{
    const auto hello = makeRecord(kRecordHello);
    const std::size_t before = openDescriptors();
    // One deadline covers the whole wait for the peer, so this run gets 60 seconds instead of 800
    // ms; otherwise a thousand connections could use it up before the peer arrives.
    const Outcome outcome = listenAgainst([&](std::uint16_t port) {
        for (int i = 0; i < 1000; ++i) {
            // These strangers send nothing. With no unread bytes on the listener's side its close
            // arrives as an orderly end, so the result must be exactly 0 and a reset is not
            // accepted as it was in the row above.
            auto stranger = connectFrom(kStranger, port);
            // Each is closed by the listener before the next comes, so the backlog of one never fills.
            ASSERT_EQ(stranger.drainUntilClosed(kf::net::deadlineAfter(10s)), 0) << "stranger " << i;
        }
        auto client = connectFrom(kPeer, port);
        send(client, hello);
    }, 60000);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.error, 0u);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(KeyfoldSocket, ListenerNeedsADeviceAddressAndHasItAlone)
{
    // Address 0 means any interface and -1 has all bits set, the broadcast address; both read the
    // same in either byte order. The same channel object is opened twice, so a refused Open must
    // leave it usable.
    CKeyfoldSocket anywhere(optionsFor(freePort(), kShortTimeoutMs));
    EXPECT_FALSE(anywhere.Open(kRoleListen, 0, static_cast<LONG>(kPeer)));
    EXPECT_EQ(anywhere.LastError(), kChannelBadAddress);
    EXPECT_FALSE(anywhere.Open(kRoleListen, -1, static_cast<LONG>(kPeer)));
    EXPECT_EQ(anywhere.LastError(), kChannelBadAddress);
    EXPECT_FALSE(anywhere.isOpen());

    // A second listener on the address while the first waits fails with the bind error; the first one
    // ends at once when its stop event is set.
    const std::uint16_t port = freePort();
    // Manual reset and initially unset: once set, the event stays set, so the channel notices it
    // whether or not it is waiting at that moment.
    const HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(stop, 0u);
    // The task refers to the port and the event handle of this scope, so it must be finished
    // before the handle is closed. Its 60 second timeout is far above kSlack, so a quick end can
    // only come from the event.
    auto first = std::async(std::launch::async, [&] {
        CKeyfoldSocket channel(optionsFor(port, 60000, stop));
        const bool ok = channel.Open(kRoleListen, static_cast<LONG>(kDevice), static_cast<LONG>(kPeer));
        return std::pair(ok, channel.LastError());
    });
    // A stranger that gets through shows the first listener is up (it is refused and the listener waits on).
    connectFrom(kStranger, port);
    Outcome second;
    {
        CKeyfoldSocket channel(optionsFor(port, kShortTimeoutMs));
        second.ok = channel.Open(kRoleListen, static_cast<LONG>(kDevice), static_cast<LONG>(kPeer));
        second.error = channel.LastError();
    }
    EXPECT_FALSE(second.ok);
    // 10048 is the Winsock code for an address already in use.
    EXPECT_EQ(second.error, 10048u);
    const auto stoppedAt = Clock::now();
    SetEvent(stop);
    const auto [ok, error] = first.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, kChannelStopped);
    EXPECT_LT(Clock::now() - stoppedAt, kSlack);
    CloseHandle(stop);
}

// A listener the test controls: accepts the channel's connection and reads its hello, then does what
// the row says with the accepted socket.
Outcome connectAndWaitForEnd(const std::function<void(TcpSocket&)>& server, HANDLE stop = 0)
{
    const std::uint16_t port = freePort();
    // The socket is listening before the channel tries to connect, so Open needs no retries here.
    TcpSocket listener;
    EXPECT_EQ(listener.create(), 0);
    EXPECT_EQ(listener.bind(kDevice, port), 0);
    EXPECT_EQ(listener.listen(1), 0);
    // The task uses this function's locals by reference, which holds because get() is called
    // before the function returns.
    auto serving = std::async(std::launch::async, [&] {
        TcpSocket accepted;
        std::uint32_t from = 0;
        ASSERT_EQ(listener.accept(accepted, from, kf::net::deadlineAfter(10s)), 0);
        EXPECT_EQ(from, kPeer) << "the connector leaves from the host address it was given";
        RemoteRecord hello{};
        std::size_t got = 0;
        ASSERT_EQ(accepted.receiveExact(hello, got, kf::net::deadlineAfter(10s)), 0);
        EXPECT_EQ(hello, makeRecord(kRecordHello));
        // The accepted socket is closed when the task ends, straight after this call. A script
        // that does nothing therefore stands for a peer that closes without sending an end.
        server(accepted);
    });
    Outcome outcome;
    {
        // Gone before the server is waited for: a failed channel keeps its socket until destroyed.
        CKeyfoldSocket channel(optionsFor(port, kShortTimeoutMs, stop));
        const auto start = Clock::now();
        outcome.ok = channel.Open(kRoleConnect, static_cast<LONG>(kDevice), static_cast<LONG>(kPeer));
        // The wait runs only on an open channel, so the error read below belongs to the step that
        // failed. The time covers both steps.
        if (outcome.ok) outcome.ok = channel.WaitForEnd(nullptr, GUID{});
        outcome.took = Clock::now() - start;
        outcome.error = channel.LastError();
    }
    serving.get();
    return outcome;
}

// Sends bytes, then waits for the channel to close its side, as a finishing host does.
std::function<void(TcpSocket&)> sendsThenAwaitsClose(std::vector<std::uint8_t> bytes, std::size_t splitAt = 0)
{
    // The bytes are moved into the returned function, so it owns them and can run after the
    // caller's vector is gone.
    return [bytes = std::move(bytes), splitAt](TcpSocket& socket) {
        // A split position of 0 means one piece. Otherwise the pause makes it likely that the two
        // parts are received separately.
        if (splitAt) {
            send(socket, std::span(bytes).first(splitAt));
            std::this_thread::sleep_for(30ms);
            send(socket, std::span(bytes).subspan(splitAt));
        } else {
            send(socket, bytes);
        }
        // The connection stays open after the last byte, so the channel has to decide from the
        // records and can't lean on a close.
        socket.drainUntilClosed(kf::net::deadlineAfter(10s));
    };
}

struct EndCase {
    const char* why;
    std::function<void(TcpSocket&)> server;
    bool ok;
    DWORD error;
};

TEST(KeyfoldSocket, WaitForEndFindsTheEndRecordWhereverItLies)
{
    const auto progress = makeRecord(kRecordProgress);
    const auto other = makeRecord(kRecordProgressOther);
    const auto end = makeRecord(kRecordEnd);
    std::vector<std::uint8_t> tenMegabytes;
    // At eight bytes a record this is 1,310,720 progress records, which fill 10 MiB exactly, so
    // the end record starts on the record boundary right behind them.
    tenMegabytes.reserve(10u << 20);
    while (tenMegabytes.size() < (10u << 20)) tenMegabytes.insert(tenMegabytes.end(), progress.begin(), progress.end());
    tenMegabytes.insert(tenMegabytes.end(), end.begin(), end.end());

    // In the row split at 11, the first send carries the eight-byte progress record and three
    // bytes of the end; the other five follow after the pause. A reader that dropped the rest of
    // its buffer after a progress record would lose the end.
    const std::vector<EndCase> cases = {
        {"progress five times, then the end, each alone", [&](TcpSocket& socket) {
             // The loop alternates the two progress kinds, starting and finishing with
             // kRecordProgress, so both must be skipped during the wait.
             for (int i = 0; i < 5; ++i) {
                 send(socket, i % 2 ? other : progress);
                 std::this_thread::sleep_for(10ms);
             }
             sendsThenAwaitsClose(bytesOf({end}))(socket);
         }, true, 0},
        {"progress and end in one segment", sendsThenAwaitsClose(bytesOf({progress, end})), true, 0},
        {"the end split 1 + 7", sendsThenAwaitsClose(bytesOf({end}), 1), true, 0},
        {"the end split across a progress record", sendsThenAwaitsClose(bytesOf({progress, end}), 11), true, 0},
        {"10 MB of progress, then the end", sendsThenAwaitsClose(tenMegabytes), true, 0},
        {"a hello while waiting for the end", sendsThenAwaitsClose(bytesOf({makeRecord(kRecordHello)})), false,
         kChannelWrongRecord},
        {"the peer closes without an end", [](TcpSocket&) {}, false, kChannelClosedEarly},
        {"half a record, then the peer closes", [&](TcpSocket& socket) { send(socket, std::span(end).first(4)); },
         false, kChannelClosedEarly},
    };
    const std::size_t before = openDescriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome outcome = connectAndWaitForEnd(c.server);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST(KeyfoldSocket, StopEventEndsAWaitOnASilentPeer)
{
    const HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(stop, 0u);
    Clock::time_point stoppedAt;
    // The script is silent for 300 ms after the hello and then sets the event. The measured time
    // starts before the connect, so it must be at least that long if the event is what ended the
    // wait.
    const Outcome outcome = connectAndWaitForEnd([&](TcpSocket& socket) {
        std::this_thread::sleep_for(300ms);
        stoppedAt = Clock::now();
        SetEvent(stop);
        socket.drainUntilClosed(kf::net::deadlineAfter(10s));
    }, stop);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, kChannelStopped);
    EXPECT_GE(outcome.took, 300ms) << "a silent peer is waited for: a scan takes as long as it takes";
    CloseHandle(stop);
}

TEST(KeyfoldSocket, ConnectFailsClearlyWithoutAListenerOrWithAFullBacklog)
{
    const std::size_t before = openDescriptors();
    {
        CKeyfoldSocket channel(optionsFor(freePort(), kShortTimeoutMs));
        EXPECT_FALSE(channel.Open(kRoleConnect, static_cast<LONG>(kDevice), static_cast<LONG>(kPeer)));
        // 10061 is the Winsock code for a refused connection: nothing listens on the port that was
        // just probed.
        EXPECT_EQ(channel.LastError(), 10061u);
        // Waiting on a channel that failed to open returns false and replaces the stored error, so
        // a caller that wants the reason for the failed Open must read it first.
        EXPECT_FALSE(channel.WaitForEnd(nullptr, GUID{}));
        EXPECT_EQ(channel.LastError(), kChannelNoSocket);
    }
    {
        const std::uint16_t port = freePort();
        TcpSocket listener;
        ASSERT_EQ(listener.create(), 0);
        ASSERT_EQ(listener.bind(kDevice, port), 0);
        ASSERT_EQ(listener.listen(0), 0);
        // Connections nobody accepts fill the queue; then the kernel drops further handshakes.
        std::vector<TcpSocket> fillers;
        // The number of connections a zero backlog still admits is up to the kernel, so fillers
        // are added until one times out, which shows that the queue is full.
        for (int i = 0; i < 8; ++i) {
            TcpSocket filler;
            ASSERT_EQ(filler.create(), 0);
            const int error = filler.connect(kDevice, port, kf::net::deadlineAfter(300ms));
            // The fillers have to stay alive in the vector. Destroyed at the end of each pass,
            // they would close their connections instead of holding their places in the queue.
            fillers.push_back(std::move(filler));
            if (error == ETIMEDOUT) break;
        }
        CKeyfoldSocket channel(optionsFor(port, kShortTimeoutMs));
        const auto start = Clock::now();
        EXPECT_FALSE(channel.Open(kRoleConnect, static_cast<LONG>(kDevice), static_cast<LONG>(kPeer)));
        EXPECT_EQ(channel.LastError(), kChannelTimedOut);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kShortTimeoutMs) + kSlack);
    }
    // Counted after both blocks have ended, so the channels, the listener and the fillers are all
    // destroyed by now.
    EXPECT_EQ(openDescriptors(), before);
}

TEST(KeyfoldSocket, BothSidesFinishAJobTogether)
{
    const std::uint16_t port = freePort();
    // Both ends are real channels and must run at the same time: SendEnd finishes only once the
    // other side closes, and that side closes when WaitForEnd has read the end record.
    auto listening = std::async(std::launch::async, [port] {
        CKeyfoldSocket channel(optionsFor(port, 10000));
        const bool opened = channel.Open(kRoleListen, static_cast<LONG>(kDevice), static_cast<LONG>(kPeer));
        const bool ended = opened && channel.SendEnd();
        return std::tuple(opened, ended, channel.LastError(), channel.isOpen());
    });
    CKeyfoldSocket channel(optionsFor(port, 10000));
    bool opened = false;
    // The listener may not be up yet, so a refused Open is repeated on the same channel, with at
    // least two seconds of pauses in all (400 times 5 ms). Another error stops the test at once.
    for (int attempt = 0; attempt < 400 && !opened; ++attempt) {
        opened = channel.Open(kRoleConnect, static_cast<LONG>(kDevice), static_cast<LONG>(kPeer));
        if (!opened) {
            ASSERT_EQ(channel.LastError(), 10061u);
            std::this_thread::sleep_for(5ms);
        }
    }
    ASSERT_TRUE(opened);
    EXPECT_TRUE(channel.WaitForEnd(nullptr, GUID{})) << channel.LastError();
    EXPECT_FALSE(channel.isOpen());
    const auto [listenOpened, ended, error, stillOpen] = listening.get();
    EXPECT_TRUE(listenOpened);
    EXPECT_TRUE(ended) << error;
    EXPECT_FALSE(stillOpen);
}

TEST(KeyfoldSocket, SendEndGivesUpOnAPeerThatNeverCloses)
{
    const std::uint16_t port = freePort();
    auto listening = std::async(std::launch::async, [port] {
        CKeyfoldSocket channel(optionsFor(port, kShortTimeoutMs * 4));
        if (!channel.Open(kRoleListen, static_cast<LONG>(kDevice), static_cast<LONG>(kPeer))) return std::pair(false, channel.LastError());
        // The clock starts after Open, so the bound applies to SendEnd alone: 3200 ms of timeout
        // plus the slack.
        const auto start = Clock::now();
        const bool ended = channel.SendEnd();
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kShortTimeoutMs * 4) + kSlack);
        return std::pair(ended, channel.LastError());
    });
    // This socket must outlive the get() below. If it were destroyed earlier, its close would be
    // the answer SendEnd waits for, and the timeout would not be reached.
    auto client = connectFrom(kPeer, port);
    send(client, makeRecord(kRecordHello));
    const auto [ended, error] = listening.get();
    EXPECT_FALSE(ended);
    EXPECT_EQ(error, kChannelTimedOut);
}

// Seeded random streams: runs of progress records cut at random places with random small delays, ended
// by the end record or, now and then, by a record of another kind. The first record that is not progress
// decides the outcome.
TEST(KeyfoldSocket, RandomSplitsOfRandomRecordStreams)
{
    // The fixed seed gives the same streams on each run, so a failure can be repeated.
    std::mt19937 random(20261214);
    int records = 0;
    // The limit counts records over all streams. A stream has at most 151 of them, so the total
    // ends between 2000 and 2150.
    while (records < 2000) {
        const int count = std::uniform_int_distribution(1, 150)(random);
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < count; ++i) {
            const auto record = makeRecord(random() % 2 ? kRecordProgress : kRecordProgressOther);
            bytes.insert(bytes.end(), record.begin(), record.end());
        }
        const bool wrongLast = random() % 5 == 0;
        // The wrong kinds run from 0x00340004 to 0x00340067. About one stream in five ends with
        // such a record, and the channel must refuse it instead of skipping it as progress.
        const auto last = wrongLast ? makeRecord(0x00340004 + random() % 100) : makeRecord(kRecordEnd);
        bytes.insert(bytes.end(), last.begin(), last.end());
        records += count + 1;
        std::vector<std::size_t> cuts;
        // Cuts are rising end offsets, the last one capped at the stream's size: 24 bytes with
        // steps of 10, 9 and 17 give 10, 19 and 24. A piece may be a single byte or up to five
        // records long.
        for (std::size_t at = 0; at < bytes.size();) {
            at += std::uniform_int_distribution<std::size_t>(1, 40)(random);
            cuts.push_back(std::min(at, bytes.size()));
        }
        const auto delayMs = std::uniform_int_distribution(0, 2)(random);
        SCOPED_TRACE("stream of " + std::to_string(count + 1) + " records");
        const Outcome outcome = connectAndWaitForEnd([&](TcpSocket& socket) {
            std::size_t from = 0;
            for (const std::size_t to : cuts) {
                // Sends the bytes from the previous cut up to this one. A failed send only stops
                // the script, because the outcome checked below is the channel's.
                if (socket.sendAll(std::span(bytes).subspan(from, to - from), kf::net::deadlineAfter(10s)) != 0) break;
                from = to;
                if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            }
            socket.drainUntilClosed(kf::net::deadlineAfter(10s));
        });
        // Every record before the last is progress, so the last one alone decides the result,
        // wherever the cuts fell.
        EXPECT_EQ(outcome.ok, !wrongLast);
        EXPECT_EQ(outcome.error, wrongLast ? kChannelWrongRecord : 0u);
    }
}

} // namespace
