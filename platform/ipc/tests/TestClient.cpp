// A second client program for the bus tests:
//   kf_ipc_test_client hold <server command>   creates a TestSingle object (a server of its own), prints
//                                              "pid <server pid>" and waits until it is killed;
//   kf_ipc_test_client call <server command>   creates a TestService object and prints the HRESULT;
//   kf_ipc_test_client storm <server command>  connects to the bus, prints "ready", waits until its standard
//                                              input closes, creates a TestService object and prints
//                                              "pid <server pid>" (or "hr <HRESULT>" on failure); servers it
//                                              starts end 100 ms after their last client;
//   kf_ipc_test_client claim [hold]            claims the program's bus name and prints "claim owned",
//                                              "claim other" or "claim nobus"; with "hold" it then waits
//                                              until its standard input closes.
#include "platform/ipc/Activation.h"
#include "platform/ipc/LocalServer.h"
#include "platform/ipc/tests/TestInterfaces.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void waitForInputToClose()
{
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) > 0) {}
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "claim") {
        const auto claim = kf::ipc::claimProgramName();
        say(claim == kf::ipc::NameClaim::Owned ? "claim owned" : claim == kf::ipc::NameClaim::OwnedByAnother ? "claim other" : "claim nobus");
        if (argc == 3 && std::string(argv[2]) == "hold") waitForInputToClose();
        return 0;
    }
    if (argc != 3) return 2;
    kf::testing::registerTestRemoting();
    if (mode == "storm") {
        ::setenv("KF_TEST_IDLE_MS", "100", 1);  // inherited by the server this client may start
        kf::ipc::clientLeaseCount();            // connects to the bus before the start signal
        say("ready");
        waitForInputToClose();
    }
    ComPtr<kf::testing::ITestService> service;
    const auto clsid = mode == "hold" ? kf::testing::CLSID_TestSingle : kf::testing::CLSID_TestService;
    const HRESULT hr = kf::ipc::createLocalServerInstance(clsid, kf::testing::ITestService::iid, service.putVoid(), argv[2]);
    if (mode == "call") {
        std::printf("hr %08X\n", static_cast<unsigned>(hr));
        return 0;
    }
    DWORD pid = 0;
    if (FAILED(hr) || FAILED(service->GetProcessId(&pid))) {
        if (mode == "storm") say("hr " + std::to_string(static_cast<unsigned>(hr)));
        return 1;
    }
    say("pid " + std::to_string(pid));
    if (mode == "storm") return 0;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
