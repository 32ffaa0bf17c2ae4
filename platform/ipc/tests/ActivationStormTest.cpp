// Many client processes creating one class at the same moment, and the program-name claim that single-
// instance programs rely on.
#include "platform/core/Process.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ipc/tests/ServerProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace kf::testing;
using namespace std::chrono_literals;

namespace {

std::string readLine(int fd)
{
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// A pipe whose ends the test closes one by one; neither end leaks into the programs it starts.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
    }
    ~Pipe() { closeRead(), closeWrite(); }
    Pipe(Pipe&& other) noexcept : read(std::exchange(other.read, -1)), write(std::exchange(other.write, -1)) {}
    void closeRead() { if (read >= 0) ::close(std::exchange(read, -1)); }
    void closeWrite() { if (write >= 0) ::close(std::exchange(write, -1)); }
};

// The processes whose program is the file at path.
std::set<int> processesRunning(const std::filesystem::path& path)
{
    std::set<int> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == path) pids.insert(std::stoi(name));
    }
    return pids;
}

class ActivationStorm : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    }
    TempRoot m_root;
};

// Twenty clients create the class of program at once, round after round: every call of a round reaches the
// one server of that round, and no second server is started.
void runStorm(const std::filesystem::path& program, int rounds)
{
    constexpr int kClients = 20;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(processesRunning(program).empty()) << "each round starts without a server";
        Pipe gate;
        std::vector<Pipe> outputs(kClients);
        std::vector<int> clients;
        for (auto& output : outputs) {
            clients.push_back(startProgram({testClientProgram(), "storm", program.string()}, gate.read, output.write));
            output.closeWrite();
            ASSERT_GT(clients.back(), 0);
        }
        gate.closeRead();
        for (auto& output : outputs) ASSERT_EQ(readLine(output.read), "ready");
        gate.closeWrite();  // every client starts its creation now

        std::set<std::string> answers;
        for (auto& output : outputs) answers.insert(readLine(output.read));
        for (const int client : clients) EXPECT_EQ(waitProgram(client), 0);
        ASSERT_EQ(answers.size(), 1u) << "every call reaches the same server: " << *answers.begin() << " ...";
        const auto& answer = *answers.begin();
        ASSERT_EQ(answer.rfind("pid ", 0), 0u) << answer;
        const int server = std::stoi(answer.substr(4));
        // The server may already have ended; any other process of the program is a second server.
        auto others = processesRunning(program);
        others.erase(server);
        for (const int pid : others) ::kill(pid, SIGKILL);
        EXPECT_TRUE(others.empty()) << "no second server was started";
        // The server ends once its clients are gone, so the next round starts it again.
        ASSERT_TRUE(waitForExit(server, 10s));
    }
}

// Processes that keep every processor busy while they live: several per core, so that the programs under
// test wait for a processor at every step, as on a loaded build machine.
class CpuLoad {
public:
    explicit CpuLoad(unsigned perCore)
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores * perCore; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) m_pids.push_back(pid);
        }
    }
    ~CpuLoad()
    {
        for (const pid_t pid : m_pids) ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids) ::waitpid(pid, nullptr, 0);
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;
    std::size_t size() const { return m_pids.size(); }

private:
    std::vector<pid_t> m_pids;
};

} // namespace

TEST_F(ActivationStorm, TwentyClientsStartingOneClassTogetherShareOneServer)
{
    // A copy of the test server under a name of its own, so that servers other tests start take no part.
    const auto program = m_root.path() / "StormServer";
    std::filesystem::copy_file(testServerCommand(), program);
    runStorm(program, 20);
}

TEST_F(ActivationStorm, TwentyClientsShareOneServerBesideACpuLoadOfThreeTimesTheCores)
{
    const auto program = m_root.path() / "StormServer";
    std::filesystem::copy_file(testServerCommand(), program);
    const CpuLoad load(3);
    ASSERT_GT(load.size(), 0u) << "the load must run";
    // Fewer rounds than beside no load: each takes several times as long here.
    runStorm(program, 8);
}

TEST_F(ActivationStorm, ProgramNameIsHeldByOneProcessAndFreedWhenItDies)
{
    Pipe firstInput, firstOutput;
    const int first = startProgram({testClientProgram(), "claim", "hold"}, firstInput.read, firstOutput.write);
    firstOutput.closeWrite();
    ASSERT_GT(first, 0);
    ASSERT_EQ(readLine(firstOutput.read), "claim owned");

    int status = -1;
    EXPECT_EQ(programOutput({testClientProgram(), "claim"}, &status), "claim other\n") << "the name has one holder";

    ::kill(first, SIGKILL);
    EXPECT_EQ(waitProgram(first), 128 + SIGKILL);
    // The bus frees the name once it sees the connection close; the next claim may come just before that.
    std::string answer;
    for (int attempt = 0; attempt < 100 && answer != "claim owned\n"; ++attempt) {
        answer = programOutput({testClientProgram(), "claim"}, &status);
        if (answer != "claim owned\n") std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(answer, "claim owned\n") << "a killed holder leaves the name free";
}
