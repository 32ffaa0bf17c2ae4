#include "platform/core/Process.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/Activation.h"
#include "platform/ipc/ExportApartment.h"
#include "platform/ipc/Proxy.h"
#include "platform/ipc/ServerLifeWatch.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ipc/tests/ServerProcess.h"
#include "platform/msg/Message.h"
#include "platform/msg/ThreadCalls.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace kf::testing;
using namespace std::chrono_literals;

namespace {

class LocalServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        registerTestRemoting();
        ASSERT_TRUE(registerTestServer());
    }
    TempRoot m_root;
};

// Starts the test client with arguments; its output is read from the returned descriptor while it runs.
struct Child {
    int pid = -1;
    int output = -1;
};
Child startClient(const std::vector<std::string>& arguments)
{
    std::vector<std::string> args{testClientProgram()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const int pid = startProgram(args, -1, pipeFds[1]);
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
}
// Whether a user other than the owner can reach path (every folder on the way searchable by others).
bool isReachableByOthers(const std::filesystem::path& path)
{
    for (auto p = path; ; p = p.parent_path()) {
        struct stat info {};
        if (::stat(p.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH)) return false;
        if (p == p.root_path()) return true;
    }
}

std::string readLine(int fd)
{
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// A test that kills its server or waits for it to end runs it under a program name of its own (a link to
// the test server). Any test server process may become the multiple-use server that tests running beside
// this one share on the bus: that one must live on, and their leases must not keep this one running.
std::string ownServerCommand(const TempRoot& root, const std::string& name)
{
    const auto program = root.path() / name;
    std::error_code error;
    std::filesystem::create_hard_link(testServerCommand(), program, error);
    if (error) std::filesystem::copy_file(testServerCommand(), program, error);
    return error ? std::string() : program.string();
}

// A script that starts the test server under a program name of its own (the server takes the bus name it
// is given only under its own program name) after body has run; in body, $dir is the script's folder and
// $server the server. Each start adds a line to $dir/starts.
std::filesystem::path writeServerScript(const std::filesystem::path& dir, const std::string& name, const std::string& body)
{
    std::filesystem::create_directories(dir / "bin");
    const auto server = dir / "bin" / name;
    std::error_code error;
    std::filesystem::create_hard_link(testServerCommand(), server, error);
    if (error) std::filesystem::copy_file(testServerCommand(), server);
    const auto script = dir / name;
    {
        std::ofstream out(script);
        out << "#!/bin/sh\ndir='" << dir.string() << "'\nserver='" << server.string() << "'\n"
            << "echo start >> \"$dir/starts\"\n" << body;
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

ComPtr<ITestService> activateOwnServer(const std::string& command, const CLSID& clsid)
{
    ComPtr<ITestService> service;
    const HRESULT hr = kf::ipc::createLocalServerInstance(clsid, ITestService::iid, service.putVoid(), command);
    EXPECT_EQ(hr, S_OK) << kf::core::nameForHResult(hr);
    return service;
}

} // namespace

struct DescribeCase {
    const char* why;
    LONG value;
    HRESULT expected;
    bool outsWritten;
};
constexpr DescribeCase kDescribeCases[] = {
    {"even value: S_OK", 4, S_OK, true},
    {"odd value: S_FALSE with its out-values", 7, S_FALSE, true},
    {"negative value: the error, outs left alone", -1, E_INVALIDARG, false},
};

TEST_F(LocalServer, ProxyAnswersExactlyAsTheServerObject)
{
    HRESULT hr = E_FAIL;
    auto service = activateTestService(CLSID_TestService, &hr);
    ASSERT_EQ(hr, S_OK) << kf::core::nameForHResult(hr);
    ASSERT_TRUE(service);

    TestRecord in{};
    in.number = 10;
    std::strcpy(in.text, "Grüße");
    in.ratio = 0.25;
    for (const auto& c : kDescribeCases) {
        SCOPED_TRACE(c.why);
        LONG twice = -7;
        std::string echoed = "untouched";
        TestRecord out{};
        out.number = -7;
        EXPECT_EQ(service->Describe(c.value, "Ünïcode ✓", &in, &twice, &echoed, &out), c.expected);
        if (c.outsWritten) {
            EXPECT_EQ(twice, c.value * 2);
            EXPECT_EQ(echoed, "Ünïcode ✓!");
            EXPECT_EQ(out.number, 10 + c.value);
            EXPECT_STREQ(out.text, "Grüße");
            EXPECT_EQ(out.ratio, 0.25);
        } else {
            EXPECT_EQ(twice, -7);
            EXPECT_EQ(echoed, "untouched");
            EXPECT_EQ(out.number, -7);
        }
    }
    // Null pointers reach the object as null: it skips those outputs.
    LONG twice = 0;
    EXPECT_EQ(service->Describe(2, nullptr, nullptr, &twice, nullptr, nullptr), S_OK);
    EXPECT_EQ(twice, 4);

    // In/out values come back also with a failure.
    LONG value = 41;
    EXPECT_EQ(service->Adjust(&value), S_OK);
    EXPECT_EQ(value, 42);
    value = 99;
    EXPECT_EQ(service->Adjust(&value), E_FAIL);
    EXPECT_EQ(value, 100);
    EXPECT_EQ(service->Adjust(nullptr), E_POINTER);

    for (const HRESULT code : {S_FALSE, E_ACCESSDENIED, static_cast<HRESULT>(0xC0000014), HRESULT_FROM_WIN32(ERROR_DISK_FULL)})
        EXPECT_EQ(service->Fail(code), code) << kf::core::nameForHResult(code);

    // Text that is not UTF-8 is refused before anything is sent.
    EXPECT_EQ(service->Describe(2, "\xff\xfe", nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);

    // Calls run on the server's main thread, the one that registered the class.
    DWORD pid = 0, tid = 0;
    ASSERT_EQ(service->GetProcessId(&pid), S_OK);
    ASSERT_EQ(service->GetThreadId(&tid), S_OK);
    EXPECT_EQ(tid, pid);

    // An object handed out by the server, and one identity per remote object.
    ComPtr<ITestService> child;
    ASSERT_EQ(service->CreateChild(child.put()), S_OK);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Ping(), S_OK);
    ComPtr<IUnknown> first, second;
    ASSERT_EQ(service->QueryInterface(IID_IUnknown, first.putVoid()), S_OK);
    ASSERT_EQ(child->QueryInterface(IID_IUnknown, second.putVoid()), S_OK);
    EXPECT_NE(first.get(), second.get());
    ComPtr<ITestService> again;
    ASSERT_EQ(first->QueryInterface(ITestService::iid, again.putVoid()), S_OK);
    EXPECT_EQ(again.get(), service.get());
    ComPtr<ITestSink> notThere;
    EXPECT_EQ(service->QueryInterface(ITestSink::iid, notThere.putVoid()), E_NOINTERFACE);
}

TEST_F(LocalServer, ObjectPassedAsIUnknownIsAskedForItsInterfaceByTheServer)
{
    HRESULT hr = E_FAIL;
    auto service = activateTestService(CLSID_TestService, &hr);
    ASSERT_EQ(hr, S_OK) << kf::core::nameForHResult(hr);
    const auto sink = RecordingSink::make();
    const auto other = makeTestService();
    struct Case {
        const char* why;
        IUnknown* object;
        HRESULT hr;
        DWORD answer;
    };
    const Case cases[] = {
        {"a sink: the server's QueryInterface reaches it", sink.get(), S_OK, 14},
        {"an object without the interface", other.get(), E_NOINTERFACE, 0},
        {"null arrives as null", nullptr, E_POINTER, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DWORD answer = 0;
        EXPECT_EQ(service->CallSinkOf(c.object, 7, &answer), c.hr);
        EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(sink->threads().size(), 1u);
}

TEST_F(LocalServer, SinkIsCalledOnTheCallingThreadDuringALongCall)
{
    auto service = activateTestService(CLSID_TestSingle);
    ASSERT_TRUE(service);
    auto sink = RecordingSink::make(service.get());
    const DWORD caller = kf::msg::currentThreadQueueId();
    DWORD delivered = 0;
    EXPECT_EQ(service->Run(500, 20, sink.get(), &delivered), S_FALSE);
    EXPECT_EQ(delivered, 20u);
    EXPECT_EQ(sink->threads(), std::vector<DWORD>(20, caller));
    EXPECT_EQ(sink->nestedResults(), std::vector<HRESULT>{S_OK}) << "a call back into the server during its callback";
}

TEST_F(LocalServer, ASinkExportedForAChosenThreadIsCalledThere)
{
    auto service = activateTestService(CLSID_TestSingle);
    ASSERT_TRUE(service);
    // A thread that only takes messages serves the sink while this one waits in its call.
    std::promise<DWORD> started;
    std::thread helper([&started] {
        started.set_value(kf::msg::currentThreadQueueId());
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    });
    const DWORD helperId = started.get_future().get();
    auto sink = RecordingSink::make();
    DWORD delivered = 0;
    {
        kf::ipc::ExportApartment apartment(helperId);
        EXPECT_EQ(service->Run(200, 5, sink.get(), &delivered), S_FALSE);
    }
    EXPECT_EQ(delivered, 5u);
    EXPECT_EQ(sink->threads(), std::vector<DWORD>(5, helperId));
    // Once exported, the sink keeps its thread; an object exported after the scope is served by its exporter.
    auto later = RecordingSink::make();
    EXPECT_EQ(service->Run(200, 2, later.get(), &delivered), S_FALSE);
    EXPECT_EQ(later->threads(), std::vector<DWORD>(2, kf::msg::currentThreadQueueId()));
    service.reset();
    PostThreadMessage(helperId, WM_QUIT, 0, 0);
    helper.join();
}

TEST_F(LocalServer, SingleUseClassGivesEachCallerItsOwnProcess)
{
    // The first object may come from a server this test started while another test started one too; the
    // next two come from the server that owns the program's name, which the first of them keeps alive.
    auto warmUp = activateTestService(CLSID_TestService);
    auto shared = activateTestService(CLSID_TestService);
    auto sharedAgain = activateTestService(CLSID_TestService);
    ASSERT_TRUE(shared && sharedAgain);
    DWORD sharedPid = 0, sharedAgainPid = 0;
    ASSERT_EQ(shared->GetProcessId(&sharedPid), S_OK);
    ASSERT_EQ(sharedAgain->GetProcessId(&sharedAgainPid), S_OK);
    EXPECT_EQ(sharedPid, sharedAgainPid) << "a multiple-use class is served by the running server";

    auto first = activateTestService(CLSID_TestSingle);
    auto second = activateTestService(CLSID_TestSingle);
    ASSERT_TRUE(first && second);
    DWORD firstPid = 0, secondPid = 0;
    ASSERT_EQ(first->GetProcessId(&firstPid), S_OK);
    ASSERT_EQ(second->GetProcessId(&secondPid), S_OK);
    EXPECT_NE(firstPid, secondPid);
    EXPECT_NE(firstPid, sharedPid) << "a running server does not hand out its single-use class";
    EXPECT_NE(secondPid, sharedPid);
}

TEST_F(LocalServer, ServerEndsAfterTheLastReleaseAndItsIdleTime)
{
    const auto command = ownServerCommand(m_root, "kf_ipc_test_server_idle");
    ASSERT_FALSE(command.empty());
    auto service = activateOwnServer(command, CLSID_TestSingle);
    ASSERT_TRUE(service);
    ComPtr<ITestService> child;
    ASSERT_EQ(service->CreateChild(child.put()), S_OK);
    DWORD pid = 0;
    ASSERT_EQ(service->GetProcessId(&pid), S_OK);
    service.reset();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(isRunning(static_cast<int>(pid))) << "an object still held keeps the server";
    // Timed from before the release: the server's idle time starts when it handles the release, which
    // may be before the call returns here.
    const auto released = std::chrono::steady_clock::now();
    child.reset();
    ASSERT_TRUE(waitForExit(static_cast<int>(pid), 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - released, 1200ms) << "the server waits its idle time after the last release";
}

TEST_F(LocalServer, KilledServerGivesDisconnectedInsteadOfAHang)
{
    const auto command = ownServerCommand(m_root, "kf_ipc_test_server_killed");
    ASSERT_FALSE(command.empty());
    auto service = activateOwnServer(command, CLSID_TestSingle);
    ASSERT_TRUE(service);
    DWORD pid = 0;
    ASSERT_EQ(service->GetProcessId(&pid), S_OK);
    auto sink = RecordingSink::make();
    auto running = std::async(std::launch::async, [&] {
        DWORD delivered = 0;
        return service->Run(60000, 60, sink.get(), &delivered);
    });
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the waiting call returns when the server dies";
    EXPECT_EQ(running.get(), RPC_E_DISCONNECTED);
    EXPECT_EQ(service->Ping(), RPC_E_DISCONNECTED);
}

// The server stays responsive to the bus (a stopped one would be taken for stale by other clients'
// activations); it is only busy in a call longer than the caller's deadline.
TEST_F(LocalServer, CallDeadlineBoundsALongCallAndEndsWithItsScope)
{
    auto service = activateTestService(CLSID_TestSingle);
    ASSERT_TRUE(service);
    auto sink = RecordingSink::make();
    DWORD delivered = 0;
    {
        const kf::ipc::CallDeadline deadline(400ms);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(service->Run(4000, 1, sink.get(), &delivered), RPC_E_TIMEOUT) << "a long call waits only the deadline";
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_GE(waited, 350ms);
        EXPECT_LT(waited, 3500ms) << "the call gave up before the server's answer";
        {
            const kf::ipc::CallDeadline inner(100ms);
            EXPECT_EQ(kf::ipc::CallDeadline::boundedTimeoutMs(INT_MAX), 100);
        }
        EXPECT_EQ(kf::ipc::CallDeadline::boundedTimeoutMs(INT_MAX), 400) << "the outer deadline again";
        EXPECT_EQ(kf::ipc::CallDeadline::boundedTimeoutMs(50), 50) << "a shorter wait of the method stays";
    }
    EXPECT_EQ(kf::ipc::CallDeadline::boundedTimeoutMs(INT_MAX), INT_MAX) << "no bound once the deadline ends";
    EXPECT_EQ(service->Run(100, 1, sink.get(), &delivered), S_FALSE) << "the server answers the next call after the late one";
}

// A thread that must stop while its server works on: another thread ends its waiting call, and its later
// calls fail without waiting until the switch is reset.
TEST_F(LocalServer, CallCancelEndsTheWaitingCallAndLaterCallsUntilReset)
{
    auto service = activateTestService(CLSID_TestSingle);
    ASSERT_TRUE(service);
    auto sink = RecordingSink::make();
    kf::ipc::CallCancel cancel;
    struct Results { HRESULT run, whileCancelled, afterReset; };
    auto calls = std::async(std::launch::async, [&] {
        const kf::ipc::CallCancel::Scope scope(cancel);
        DWORD delivered = 0;
        Results results{};
        // Two callbacks over 4 s: the first tells the test that the call is under way.
        results.run = service->Run(4000, 2, sink.get(), &delivered);
        results.whileCancelled = service->Ping();
        cancel.reset();
        // The server answers a call that comes while it waits for a callback's answer at once, so one
        // call may end before the abandoned one does: calls go on until the second callback was served
        // here, which is what a thread that keeps calling its server sees.
        const auto until = std::chrono::steady_clock::now() + 60s;
        do {
            results.afterReset = service->Ping();
            if (results.afterReset != S_OK || sink->threads().size() >= 2) break;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return results;
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (sink->threads().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(sink->threads().empty()) << "fixture: the long call is under way";
    cancel.cancel();
    ASSERT_EQ(calls.wait_for(90s), std::future_status::ready);
    const auto results = calls.get();
    EXPECT_EQ(results.run, E_ABORT) << "the server's own answer would be S_FALSE";
    EXPECT_EQ(results.whileCancelled, E_ABORT);
    EXPECT_EQ(results.afterReset, S_OK) << "the switch reset lets calls through";
    EXPECT_EQ(sink->threads().size(), 2u) << "the calling thread went on serving its sink";
}

TEST_F(LocalServer, ProgramBusNameHasAnOwnerOnlyWhileItsServerRuns)
{
    const auto command = ownServerCommand(m_root, "kf_ipc_test_server_named");
    ASSERT_FALSE(command.empty());
    const std::string name = kf::ipc::programBusNameFor(command);
    ASSERT_FALSE(name.empty());
    EXPECT_FALSE(kf::ipc::busNameHasOwner(""));
    EXPECT_FALSE(kf::ipc::busNameHasOwner(name)) << "no server of the program runs yet";
    auto service = activateOwnServer(command, CLSID_TestService);
    ASSERT_TRUE(service);
    DWORD pid = 0;
    ASSERT_EQ(service->GetProcessId(&pid), S_OK);
    EXPECT_TRUE(kf::ipc::busNameHasOwner(name)) << "the multiple-use server holds its program's name";
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(waitForExit(static_cast<int>(pid), 10s));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (kf::ipc::busNameHasOwner(name) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(kf::ipc::busNameHasOwner(name)) << "the bus drops the name of a killed server";
}

TEST_F(LocalServer, ProxyTellsWhetherItsServerIsStillOnTheBus)
{
    const auto command = ownServerCommand(m_root, "kf_ipc_test_server_held");
    ASSERT_FALSE(command.empty());
    auto service = activateOwnServer(command, CLSID_TestSingle);
    ASSERT_TRUE(service);
    EXPECT_FALSE(kf::ipc::isServerConnected(nullptr));
    EXPECT_TRUE(kf::ipc::isServerConnected(service.get())) << "a server that runs";
    DWORD pid = 0;
    ASSERT_EQ(service->GetProcessId(&pid), S_OK);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(waitForExit(static_cast<int>(pid), 10s));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (kf::ipc::isServerConnected(service.get()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(kf::ipc::isServerConnected(service.get())) << "the proxy of a killed server";
}

TEST_F(LocalServer, AStoppedServerDoesNotAnswerAndIsEnded)
{
    const auto command = ownServerCommand(m_root, "kf_ipc_test_server_held");
    ASSERT_FALSE(command.empty());
    auto service = activateOwnServer(command, CLSID_TestSingle);
    ASSERT_TRUE(service);
    EXPECT_EQ(kf::ipc::checkServerAnswers(nullptr, 1000), E_POINTER);
    EXPECT_EQ(kf::ipc::checkServerAnswers(service.get(), 60000), S_OK) << "a server that runs answers";
    DWORD pid = 0;
    ASSERT_EQ(service->GetProcessId(&pid), S_OK);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    // Still on the bus, so only a call can tell that it no longer serves.
    EXPECT_TRUE(kf::ipc::isServerConnected(service.get()));
    EXPECT_EQ(kf::ipc::checkServerAnswers(service.get(), 500), RPC_E_TIMEOUT) << "a stopped server";
    EXPECT_TRUE(kf::ipc::endServerProcess(service.get()));
    ASSERT_TRUE(waitForExit(static_cast<int>(pid), 10s)) << "the stopped server is ended";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (kf::ipc::isServerConnected(service.get()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(kf::ipc::checkServerAnswers(service.get(), 60000), RPC_E_DISCONNECTED) << "an ended server";
    EXPECT_FALSE(kf::ipc::endServerProcess(service.get())) << "nothing is left to end";
}

TEST_F(LocalServer, ALifeWatchEndsAServerThatStopsAnsweringDuringACallButNotOneBusyWithIt)
{
    const auto command = ownServerCommand(m_root, "kf_ipc_test_server_held");
    ASSERT_FALSE(command.empty());
    auto service = activateOwnServer(command, CLSID_TestSingle);
    ASSERT_TRUE(service);
    DWORD pid = 0;
    ASSERT_EQ(service->GetProcessId(&pid), S_OK);
    auto sink = RecordingSink::make(service.get());
    DWORD delivered = 0;
    // Pings every 100 ms; 5 s without an answer is a generous guard for a loaded machine.
    constexpr int kInterval = 100, kUnanswered = 5000;
    {
        SCOPED_TRACE("the server's thread sleeps inside the call: its process still answers");
        kf::ipc::ServerLifeWatch watch(service.get(), kInterval, kUnanswered);
        EXPECT_EQ(service->Run(3000, 1, sink.get(), &delivered), S_FALSE);
        EXPECT_FALSE(watch.hasEndedServer());
    }
    {
        SCOPED_TRACE("the server is stopped while the call runs: it is ended and the call fails");
        kf::ipc::ServerLifeWatch watch(service.get(), kInterval, kUnanswered);
        std::thread stopper([pid] {
            std::this_thread::sleep_for(300ms);
            ::kill(static_cast<pid_t>(pid), SIGSTOP);
        });
        const HRESULT hr = service->Run(120000, 1, sink.get(), &delivered);
        stopper.join();
        EXPECT_TRUE(FAILED(hr)) << "0x" << std::hex << hr;
        EXPECT_TRUE(watch.hasEndedServer());
        EXPECT_TRUE(waitForExit(static_cast<int>(pid), 10s)) << "the stopped server is ended";
    }
}

// A start of the server program that does not end in a serving server. The script runs in a folder of its
// own ($1 of its body: its folder), logs each start there, and may hand over to the test server.
struct FailingStartCase {
    const char* why;
    const char* name;
    const char* body;
    HRESULT expected;
    int maxStarts;
    DWORD timeoutMs;
};
constexpr FailingStartCase kFailingStarts[] = {
    {"the first start ends before it registers (another server took the name and ended): started again",
     "EndsOnce", "[ -e \"$dir/ended\" ] || { : > \"$dir/ended\"; exit 0; }\nexec \"$server\" \"$@\"\n", S_OK, 2, 60000},
    {"every start ends at once: given up after a few starts, not until the time is up",
     "AlwaysEnds", "exit 1\n", CO_E_SERVER_EXEC_FAILURE, 3, 60000},
    {"stopped before it registers: given up when the time is up, and ended",
     "StopsAtBirth", "echo $$ > \"$dir/stopped\"\nkill -STOP $$\n", CO_E_SERVER_EXEC_FAILURE, 1, 2000},
};

TEST_F(LocalServer, AStartThatDoesNotServeIsRepeatedOrGivenUpAndEnded)
{
    for (const auto& c : kFailingStarts) {
        SCOPED_TRACE(c.why);
        const auto dir = m_root.path() / c.name;
        const auto script = writeServerScript(dir, c.name, c.body);
        ComPtr<ITestService> service;
        const HRESULT hr = kf::ipc::createLocalServerInstance(CLSID_TestSingle, ITestService::iid, service.putVoid(),
                                                              script.string(), c.timeoutMs);
        EXPECT_EQ(hr, c.expected) << kf::core::nameForHResult(hr);
        std::ifstream starts(dir / "starts");
        int count = 0;
        for (std::string line; std::getline(starts, line);) ++count;
        EXPECT_GE(count, 1);
        EXPECT_LE(count, c.maxStarts);
        if (std::ifstream stopped(dir / "stopped"); stopped) {
            int pid = 0;
            stopped >> pid;
            ASSERT_GT(pid, 0);
            EXPECT_TRUE(waitForExit(pid, 10s)) << "the start that never registered is ended";
        }
    }
}

// Two callers of one program: the first one's start never registers (it sleeps, so that it ends by itself
// should this test die) and so holds the start until its bound is up; the second caller, whose bound ends a little later, waits for it, then starts a
// server that is slow to come, as on a loaded machine: longer than what is left of the second caller's
// bound once the wait is over, well within a bound of its own. That server serves.
TEST_F(LocalServer, AStartMadeAfterWaitingForAStuckOneHasItsWholeBound)
{
    const auto dir = m_root.path() / "SlowAfterStuck";
    const auto script = writeServerScript(dir, "SlowAfterStuck",
                                          "if [ ! -e \"$dir/stuck\" ]; then echo $$ > \"$dir/stuck\"; exec sleep 120; fi\n"
                                          "sleep 6\nexec \"$server\" \"$@\"\n");
    constexpr DWORD kStuckBoundMs = 10000;
    constexpr DWORD kBoundMs = 14000;
    auto stuck = std::async(std::launch::async, [&] {
        ComPtr<ITestService> service;
        return kf::ipc::createLocalServerInstance(CLSID_TestSingle, ITestService::iid, service.putVoid(), script.string(),
                                                  kStuckBoundMs);
    });
    int stuckPid = 0;
    for (const auto until = std::chrono::steady_clock::now() + 60s; !stuckPid && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
        std::ifstream(dir / "stuck") >> stuckPid;
    }
    ASSERT_GT(stuckPid, 0) << "the first start is under way";

    ComPtr<ITestService> service;
    const HRESULT hr = kf::ipc::createLocalServerInstance(CLSID_TestSingle, ITestService::iid, service.putVoid(), script.string(), kBoundMs);
    ASSERT_EQ(hr, S_OK) << kf::core::nameForHResult(hr);
    EXPECT_EQ(service->Ping(), S_OK);
    EXPECT_EQ(stuck.get(), CO_E_SERVER_EXEC_FAILURE) << "the start that never registered is given up";
    EXPECT_TRUE(waitForExit(stuckPid, 10s)) << "and ended";
}

TEST_F(LocalServer, KilledClientLosesItsLeasesAndTheServerEnds)
{
    const auto command = ownServerCommand(m_root, "kf_ipc_test_server_held");
    ASSERT_FALSE(command.empty());
    auto client = startClient({"hold", command});
    ASSERT_GT(client.pid, 0);
    const auto line = readLine(client.output);
    ::close(client.output);
    ASSERT_EQ(line.rfind("pid ", 0), 0u) << "client output: " << line;
    const int serverPid = std::stoi(line.substr(4));
    ASSERT_TRUE(isRunning(serverPid));
    ::kill(client.pid, SIGKILL);
    waitProgram(client.pid);
    EXPECT_TRUE(waitForExit(serverPid, 10s)) << "the server drops the vanished client's lease and ends";
}

TEST_F(LocalServer, CallerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const std::string socket = std::getenv("DBUS_SESSION_BUS_ADDRESS") + std::string_view("unix:path=").size();
    if (!isReachableByOthers(testClientProgram()) || !isReachableByOthers(std::filesystem::path(socket).parent_path()))
        GTEST_SKIP() << "the build tree is not reachable for another user";
    auto service = activateTestService(CLSID_TestService);  // a server of this user, held while the other asks
    ASSERT_TRUE(service);
    // setpriv drops every group and takes the other user's ids before it starts the client.
    const auto client = runProgramCapturing({"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                             "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                                             testClientProgram(), "call", testServerCommand()});
    ASSERT_EQ(client.status, 0) << "client: " << client.err;
    const auto line = client.out.substr(0, client.out.find('\n'));
    char expected[32];
    std::snprintf(expected, sizeof expected, "hr %08X", static_cast<unsigned>(E_ACCESSDENIED));
    EXPECT_EQ(line, expected);
    EXPECT_EQ(service->Ping(), S_OK) << "the server keeps serving its own user";
}

struct StartFailure {
    const char* why;
    std::string command;
    DWORD timeoutMs;
};

TEST_F(LocalServer, ServerThatDoesNotRegisterFailsActivation)
{
    const auto silent = m_root.path() / "silent-server";
    writeTestFile(silent, "#!/bin/sh\nexec sleep 1\n");
    std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
    const StartFailure cases[] = {
        {"program missing", "/nonexistent/kf-server", 30000},
        {"program ends without registering", "/bin/true", 30000},
        {"program never registers", silent.string(), 300},
        {"empty command", "", 30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ComPtr<ITestService> service;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(kf::ipc::createLocalServerInstance(CLSID_TestService, ITestService::iid, service.putVoid(), c.command, c.timeoutMs),
                  CO_E_SERVER_EXEC_FAILURE);
        EXPECT_FALSE(service);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
}

TEST_F(LocalServer, SessionMonikerGivesTheLocalServersClassObject)
{
    const auto braced = CLSID_TestService.toString();
    const auto bare = braced.substr(1, braced.size() - 2);
    const struct {
        const char* why;
        std::string name;
        HRESULT expected;
    } cases[] = {
        {"console session, bare class id", "Session:Console!clsid:" + bare, S_OK},
        {"numbered session, other case, braces", "session:0!CLSID:" + braced, S_OK},
        {"class id that does not parse", "Session:Console!clsid:" + bare.substr(1), MK_E_SYNTAX},
        {"session that is neither Console nor a number", "Session:Desk!clsid:" + bare, MK_E_SYNTAX},
        {"no session part", "clsid:" + bare, MK_E_SYNTAX},
        {"class not registered", "Session:Console!clsid:" + makeGuid("6f0b3c1e-2d4a-4b8e-9c61-0a1b2c3d4eff").toString(), REGDB_E_CLASSNOTREG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(CoGetObject(c.name.c_str(), nullptr, IID_IClassFactory, factory.putVoid()), c.expected);
        if (FAILED(c.expected)) {
            EXPECT_FALSE(factory);
            continue;
        }
        ComPtr<ITestService> service;
        ASSERT_EQ(factory->CreateInstance(nullptr, ITestService::iid, service.putVoid()), S_OK);
        EXPECT_EQ(service->Ping(), S_OK);
    }
}
