#pragma once
// Helpers of the bus tests: the test programs, their processes, and a sink that records its callbacks.
#include "platform/com/ComObject.h"
#include "platform/ipc/tests/TestInterfaces.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace kf::testing {

// The command that starts the test server (its LocalServer32 value).
std::string testServerCommand();
std::string testClientProgram();

// Registers the test server's classes in the class table of the current KEYFOLD_ROOT, by running it
// with "-RegServer" as an installation does.
bool registerTestServer();
// Creates an object of clsid with CoCreateInstance(CLSCTX_LOCAL_SERVER).
ComPtr<ITestService> activateTestService(const CLSID& clsid, HRESULT* result = nullptr);

// Whether pid runs (a process that ended but was not reaped yet does not).
bool isRunning(int pid);
// Waits until pid has ended; false when it still runs after timeout.
bool waitForExit(int pid, std::chrono::milliseconds timeout);

// A sink that answers step * 2, records the thread of each callback and may call the service back from
// inside a callback.
class RecordingSink final : public kf::com::ComObject<RecordingSink, ITestSink> {
public:
    explicit RecordingSink(ITestService* callBack = nullptr) : m_callBack(callBack) {}
    HRESULT Progress(DWORD step, DWORD* answer) override;
    std::vector<DWORD> threads();
    std::vector<HRESULT> nestedResults();

private:
    ITestService* m_callBack;
    std::mutex m_mutex;
    std::vector<DWORD> m_threads;
    std::vector<HRESULT> m_nested;
};

} // namespace kf::testing
