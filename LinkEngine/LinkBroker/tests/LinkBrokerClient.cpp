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
//   LinkBrokerClient no-display DOCUMENT           without a display both frame calls fail at once while a
//                                                  delivery is served
//   LinkBrokerClient waiting-frames BROKER DOCUMENT
//                                                  a delivery is served while two frames wait for their user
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
#include "platform/core/SpecialFolders.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// How long a call may take before the client counts it as stuck: far above a loaded machine's slowest
// answer, far below "for ever".
constexpr auto kAnswerBound = std::chrono::seconds(60);

// Broker calls that run side by side, each on a thread of its own. A call that never answers keeps its
// thread, which shares the answers with this object: the client then ends with _exit.
class SideBySideCalls {
public:
    void start(const std::string& name, ComPtr<ILinkBroker> broker, std::function<HRESULT(ILinkBroker&)> call)
    {
        std::thread([answers = m_answers, name, broker = std::move(broker), call = std::move(call)] {
            const HRESULT hr = call(*broker);
            std::lock_guard lock(answers->mutex);
            answers->byName[name] = hr;
            answers->answered.notify_all();
        }).detach();
    }
    // The call's answer, or nothing when it gave none within the bound.
    std::optional<HRESULT> await(const std::string& name, std::chrono::seconds bound = kAnswerBound)
    {
        std::unique_lock lock(m_answers->mutex);
        const auto given = [&] { return m_answers->byName.count(name) != 0; };
        if (!m_answers->answered.wait_for(lock, bound, given)) return std::nullopt;
        return m_answers->byName[name];
    }

private:
    struct Answers {
        std::mutex mutex;
        std::condition_variable answered;
        std::map<std::string, HRESULT> byName;
    };
    std::shared_ptr<Answers> m_answers = std::make_shared<Answers>();
};

HRESULT showLinkProperties(ILinkBroker& broker)
{
    return broker.ShowLinkProperties(0, shortSignature(CLSID_PictureLinks, "Picture one"));
}

HRESULT showAllProperties(ILinkBroker& broker) { return broker.ShowAllProperties(0); }

HRESULT deliver(ILinkBroker& broker, const std::string& document)
{
    LONG dlist = 0;
    broker.StartDocumentList(&dlist);
    broker.AddDocument2List(document, dlist);
    return broker.InvokeLink(shortSignature(CLSID_TransferLinks, "Transfer to Storage"), 0, "");
}

void expectAnswer(SideBySideCalls& calls, const std::string& name, HRESULT expected, std::vector<std::string>& failures)
{
    const auto hr = calls.await(name);
    if (!hr) failures.push_back(name + " gave no answer within " + std::to_string(kAnswerBound.count()) + " s");
    else if (*hr != expected)
        failures.push_back(name + " answered " + kf::core::nameForHResult(*hr) + ", not " + kf::core::nameForHResult(expected));
}

// Three objects, made before any call so that the calls reach the broker together.
bool activateThree(std::vector<std::string>& failures, ComPtr<ILinkBroker> (&objects)[3])
{
    for (auto& object : objects) object = activate(failures);
    return failures.empty();
}

void checkWithoutDisplay(std::vector<std::string>& failures, const std::string& document)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ComPtr<ILinkBroker> objects[3];
    if (!activateThree(failures, objects)) return;
    SideBySideCalls calls;
    calls.start("ShowLinkProperties", objects[0], showLinkProperties);
    calls.start("ShowAllProperties", objects[1], showAllProperties);
    calls.start("InvokeLink", objects[2], [document](ILinkBroker& broker) { return deliver(broker, document); });
    const HRESULT refused = HRESULT_FROM_WIN32(ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION);
    expectAnswer(calls, "ShowLinkProperties", refused, failures);
    expectAnswer(calls, "ShowAllProperties", refused, failures);
    expectAnswer(calls, "InvokeLink", S_OK, failures);
}

// Whether a properties page window has been made in the broker.
bool pageMade()
{
    std::ifstream pages(kf::core::folderPath(kf::core::Folder::UserAppData) / "pages.txt");
    std::string line;
    return static_cast<bool>(std::getline(pages, line));
}

void checkWaitingFrames(std::vector<std::string>& failures, const std::string& program, const std::string& document)
{
    // A display that nobody looks at: each frame opens and waits for a user who never comes.
    setenv("DISPLAY", ":kf-nobody", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ComPtr<ILinkBroker> objects[3];
    if (!activateThree(failures, objects)) return;
    // The first frame's page holds the broker's thread until the other two calls wait behind it: the
    // second frame then runs inside the first one's loop, and the delivery has to run inside the second's.
    const auto holdFile = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "pages.hold";
    std::ofstream{holdFile}.close();
    SideBySideCalls calls;
    calls.start("ShowLinkProperties", objects[0], showLinkProperties);
    const auto started = std::chrono::steady_clock::now();
    while (!pageMade() && std::chrono::steady_clock::now() - started < kAnswerBound)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!pageMade()) {
        failures.push_back("the first frame's page was never made");
    } else {
        // The pauses let the second frame's call reach the broker's queue first and the delivery's behind
        // it; should they come later or in the other order, the delivery is only served more easily.
        calls.start("second ShowLinkProperties", objects[1], showLinkProperties);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        calls.start("InvokeLink", objects[2], [document](ILinkBroker& broker) { return deliver(broker, document); });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::filesystem::remove(holdFile);
        expectAnswer(calls, "InvokeLink", S_OK, failures);
        for (const char* frame : {"ShowLinkProperties", "second ShowLinkProperties"})
            if (calls.await(frame, std::chrono::seconds(0))) failures.push_back(std::string(frame) + " ended without its user");
    }
    std::filesystem::remove(holdFile);
    // Nobody will end the frames: the broker is ended here, as its user would log out.
    for (const int pid : brokersOfThisRoot(program)) kill(pid, SIGKILL);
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
    } else if (mode == "no-display" && arguments.size() == 1) {
        checkWithoutDisplay(failures, arguments[0]);
    } else if (mode == "waiting-frames" && arguments.size() == 2) {
        checkWaitingFrames(failures, arguments[0], arguments[1]);
    } else {
        return 2;
    }
    for (const auto& failure : failures) std::printf("FAILED: %s\n", failure.c_str());
    std::fflush(stdout);
    // A call that never answered still holds its thread.
    if (mode == "no-display" || mode == "waiting-frames") _exit(failures.empty() ? 0 : 1);
    return failures.empty() ? 0 : 1;
}
