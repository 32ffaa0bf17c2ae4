// A client of the real LinkBroker, run on a private bus of its own. It activates the broker through the
// class table (starting the registered program) and runs one check through the bus proxy:
//   LinkBrokerClient walk                          the list, walked as in-process
//   LinkBrokerClient invoke TRANSFERS DOCUMENT...  invocations as in-process
//   LinkBrokerClient stamps                        two objects keep their own stamps
//   LinkBrokerClient refresh                       the settings store's refresh makes the broker write the cache
//   LinkBrokerClient burn DOCUMENT...              a burn answer; the server answers calls while it burns
//   LinkBrokerClient lifetime BROKER               the program ends 5 + 1 s after its last object is released
//   LinkBrokerClient killed BROKER                 the same after a client holding an object was killed
//   LinkBrokerClient hold                          (the killed client) holds an object until it is killed
// Prints each failure and exits 1 when there was one.
#include "LinkEngine/LinkBroker/tests/BrokerScenarios.h"
#include "LinkEngine/LinkBroker/tests/TestLinks.h"
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "interfaces/LinkSignature.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Storage.h"
#include "platform/core/Process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace kf::link;
using namespace kf::link::testing;

// Under the sanitizer: the bus layer never tears down its connection, and a program without a Qt
// application of its own keeps Qt's thread state of the bus thread until the end, which a leak check at
// exit reports. This client is only the test's hand; the broker program it starts is checked as usual.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace {

ComPtr<ILinkBroker> activate(std::vector<std::string>& failures)
{
    ComPtr<ILinkBroker> broker;
    const HRESULT hr = CoCreateInstance(CLSID_LinkBroker, nullptr, CLSCTX_LOCAL_SERVER, IID_ILinkBroker, broker.putVoid());
    if (FAILED(hr)) failures.push_back("activating the broker: " + kf::core::nameForHResult(hr));
    return broker;
}

// The pids of LinkBroker programs that run with this client's KEYFOLD_ROOT.
std::vector<int> brokersOfThisRoot(const std::string& program)
{
    const std::string root = std::string("KEYFOLD_ROOT=") + std::getenv("KEYFOLD_ROOT");
    std::vector<int> pids;
    for (const auto& process : kf::core::listProcesses()) {
        if (process.executable != program) continue;
        std::ifstream environ("/proc/" + std::to_string(process.pid) + "/environ");
        std::stringstream text;
        text << environ.rdbuf();
        const std::string all = text.str();
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = std::min(all.find('\0', at), all.size());
            if (all.compare(at, end - at, root) == 0) pids.push_back(process.pid);
            at = end + 1;
        }
    }
    return pids;
}

void checkStamps(std::vector<std::string>& failures)
{
    auto first = activate(failures);
    auto second = activate(failures);
    if (!first || !second) return;
    LONG p1 = 0, s1 = 0, p2 = 0, s2 = 0;
    first->GetFirstLinkPosition(&p1, &s1);
    second->GetFirstLinkPosition(&p2, &s2);
    if (first->GetNextLinkPosition(&p1, s1) != S_OK) failures.push_back("a second object's walk voided the first's");
    LONG d1 = 0, d2 = 0;
    first->StartDocumentList(&d1);
    second->StartDocumentList(&d2);
    if (first->AddDocument2List("/x", d1) != S_OK) failures.push_back("a second object's list voided the first's");
}

void checkRefresh(std::vector<std::string>& failures)
{
    ComPtr<IKeyfoldConfig> store;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, store.putVoid()))) {
        failures.push_back("the settings store cannot be created");
        return;
    }
    ComPtr<IStorage> cache;
    const HRESULT hr = store->LoadLinkInfo(1, cache.put());
    if (FAILED(hr) || !cache) failures.push_back("LoadLinkInfo: " + kf::core::nameForHResult(hr));
}

void checkBurn(std::vector<std::string>& failures, const std::vector<std::string>& documents)
{
    auto broker = activate(failures);
    if (!broker) return;
    LONG dlist = 0;
    broker->StartDocumentList(&dlist);
    for (const auto& document : documents) broker->AddDocument2List(document, dlist);
    if (broker->InvokeLink(shortSignature(CLSID_TransferLinks, "Burn to CD"), 0, "") != S_OK)
        failures.push_back("the burning link's transfer failed");
    // The burn runs on its own thread: the server keeps answering.
    LONG position = 0, session = 0;
    if (broker->GetFirstLinkPosition(&position, &session) != S_OK) failures.push_back("no answer while burning");
}

// Holds an object, says so on standard output, and waits to be killed.
int hold()
{
    std::vector<std::string> failures;
    auto broker = activate(failures);
    if (!broker) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Starts "hold" in a child process and kills it once it holds its object.
bool killHoldingClient(const char* self, std::vector<std::string>& failures)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(self, self, "hold", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char line[8] = {};
    const bool held = read(fds[0], line, 5) == 5 && std::string(line) == "held\n";
    close(fds[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    if (!held) failures.push_back("the holding client did not get its object");
    return held;
}

void checkLifetime(std::vector<std::string>& failures, const std::string& program, bool killed, const char* self)
{
    using Clock = std::chrono::steady_clock;
    if (killed) {
        if (!killHoldingClient(self, failures)) return;
    } else {
        auto broker = activate(failures);
        if (!broker) return;
        LONG position = 0, session = 0;
        broker->GetFirstLinkPosition(&position, &session);
    }
    const auto released = Clock::now();
    if (brokersOfThisRoot(program).size() != 1) failures.push_back("no single broker of this root runs");
    while (!brokersOfThisRoot(program).empty() && Clock::now() - released < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto seconds = std::chrono::duration<double>(Clock::now() - released).count();
    std::printf("the broker ended %.2f s after the release\n", seconds);
    // 5 s unused and 1 s after giving up its names; the upper bound leaves room for a loaded machine.
    if (seconds < 5.5 || seconds > 20) failures.push_back("the broker ended after " + std::to_string(seconds) + " s");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    registerLinkBrokerRemoting();
    const std::string mode = argv[1];
    std::vector<std::string> arguments(argv + 2, argv + argc);
    std::vector<std::string> failures;
    if (mode == "walk") {
        if (auto broker = activate(failures)) failures = checkWalk(*broker);
    } else if (mode == "invoke" && arguments.size() >= 2) {
        if (auto broker = activate(failures))
            failures = checkInvocation(*broker, arguments[0], {arguments.begin() + 1, arguments.end()});
    } else if (mode == "stamps") {
        checkStamps(failures);
    } else if (mode == "refresh") {
        checkRefresh(failures);
    } else if (mode == "burn") {
        checkBurn(failures, arguments);
    } else if ((mode == "lifetime" || mode == "killed") && arguments.size() == 1) {
        checkLifetime(failures, arguments[0], mode == "killed", argv[0]);
    } else if (mode == "hold") {
        return hold();
    } else {
        return 2;
    }
    for (const auto& failure : failures) std::printf("FAILED: %s\n", failure.c_str());
    return failures.empty() ? 0 : 1;
}
