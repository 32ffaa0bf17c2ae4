/*
 * Runs the test server's program to register it, creates its objects through COM activation and
 * watches its process by pid. Registration has to succeed before activation can find the class.
 * The sink's records are shared between callback threads and the test, so one mutex guards both
 * lists.
 */
#include "platform/ipc/tests/ServerProcess.h"

#include "platform/com/Activation.h"
#include "platform/core/Process.h"
#include "platform/core/testing/Programs.h"

#include <unistd.h>
#include <sys/wait.h>

#include <thread>

namespace kf::testing {

std::string testServerCommand() { return KF_TEST_SERVER; }
#ifdef KF_TEST_CLIENT
std::string testClientProgram() { return KF_TEST_CLIENT; }
#endif

bool registerTestServer()
{
    return runProgram({testServerCommand(), "-RegServer"}) == 0;
}

ComPtr<ITestService> activateTestService(const CLSID& clsid, HRESULT* result)
{
    ComPtr<ITestService> service;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, ITestService::iid, service.putVoid());
    if (result) *result = hr;
    return service;
}

bool isRunning(int pid) { return kf::core::processStartTime(pid).has_value(); }

// Polls every 20 ms. The process is looked at before the clock, so even a zero timeout checks
// once.
bool waitForExit(int pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

HRESULT RecordingSink::Progress(DWORD step, DWORD* answer)
{
    // Called before the lock is taken, so the mutex isn't held while Ping waits on the server. The
    // service is kept as a plain pointer and must outlive the callbacks.
    HRESULT nested = S_OK;
    // A call back into the server while its own call to this sink is under way.
    if (m_callBack && step == 0) nested = m_callBack->Ping();
    std::lock_guard lock(m_mutex);
    m_threads.push_back(kf::core::currentThreadId());
    if (m_callBack && step == 0) m_nested.push_back(nested);
    *answer = step * 2;
    return S_OK;
}

std::vector<DWORD> RecordingSink::threads()
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}

std::vector<HRESULT> RecordingSink::nestedResults()
{
    std::lock_guard lock(m_mutex);
    return m_nested;
}

} // namespace kf::testing
