// A second client program for the bus tests:
//   kf_ipc_test_client hold <server command>   creates a TestSingle object (a server of its own), prints
//                                              "pid <server pid>" and waits until it is killed;
//   kf_ipc_test_client call <server command>   creates a TestService object and prints the HRESULT.
#include "platform/ipc/Activation.h"
#include "platform/ipc/tests/TestInterfaces.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    kf::testing::registerTestRemoting();
    const std::string mode = argv[1];
    ComPtr<kf::testing::ITestService> service;
    const auto clsid = mode == "hold" ? kf::testing::CLSID_TestSingle : kf::testing::CLSID_TestService;
    const HRESULT hr = kf::ipc::createLocalServerInstance(clsid, kf::testing::ITestService::iid, service.putVoid(), argv[2]);
    if (mode == "call") {
        std::printf("hr %08X\n", static_cast<unsigned>(hr));
        return 0;
    }
    DWORD pid = 0;
    if (FAILED(hr) || FAILED(service->GetProcessId(&pid))) return 1;
    std::printf("pid %u\n", pid);
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
