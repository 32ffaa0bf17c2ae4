#pragma once
// The interfaces, classes and record that the bus tests serve and call, with their remoting.
#include "platform/com/ClassFactory.h"
#include "platform/ipc/Marshal.h"

#include <cstdint>
#include <string>

namespace kf::testing {

struct TestRecord {
    std::int32_t number = 0;
    char text[16] = {};
    double ratio = 0;
};

struct ITestSink : IUnknown {
    static constexpr IID iid = makeGuid("6f0b3c1e-2d4a-4b8e-9c61-0a1b2c3d4e51");
    // Answers step * 2.
    virtual HRESULT Progress(DWORD step, DWORD* answer) = 0;
};

struct ITestService : IUnknown {
    static constexpr IID iid = makeGuid("6f0b3c1e-2d4a-4b8e-9c61-0a1b2c3d4e52");
    virtual HRESULT Ping() = 0;
    // twice = 2 * value, echoed = text + "!", out = *in with number + value. S_FALSE for an odd value,
    // E_INVALIDARG for a negative one (nothing written then).
    virtual HRESULT Describe(LONG value, const char* text, const TestRecord* in, LONG* twice, std::string* echoed,
                             TestRecord* out) = 0;
    // Adds one to *value; fails with E_FAIL once it reaches 100 (the value written all the same).
    virtual HRESULT Adjust(LONG* value) = 0;
    // Answers code.
    virtual HRESULT Fail(HRESULT code) = 0;
    // Calls sink->Progress callbacks times, spread over durationMs; delivered counts the right answers.
    // Answers S_FALSE when every callback was answered rightly.
    virtual HRESULT Run(DWORD durationMs, DWORD callbacks, ITestSink* sink, DWORD* delivered) = 0;
    virtual HRESULT GetProcessId(DWORD* pid) = 0;
    // The thread that runs the call.
    virtual HRESULT GetThreadId(DWORD* tid) = 0;
    virtual HRESULT CreateChild(ITestService** child) = 0;
    // Asks object (passed as plain IUnknown) for ITestSink and calls its Progress(step): E_POINTER for null,
    // the QueryInterface failure for an object without ITestSink.
    virtual HRESULT CallSinkOf(IUnknown* object, DWORD step, DWORD* answer) = 0;
};

constexpr CLSID CLSID_TestService = makeGuid("6f0b3c1e-2d4a-4b8e-9c61-0a1b2c3d4e60");  // multiple use
constexpr CLSID CLSID_TestSingle = makeGuid("6f0b3c1e-2d4a-4b8e-9c61-0a1b2c3d4e61");   // single use

// Registers the remoting of both interfaces (every process that uses them calls it first).
void registerTestRemoting();

// The service as the test server (and in-process tests) serve it.
HRESULT createTestService(IUnknown* outer, const IID& iid, void** object);
ComPtr<ITestService> makeTestService();

// The test server's class table: TestService for multiple use, TestSingle for single use.
const kf::com::ServerTable& testServerTable();

} // namespace kf::testing

KF_IPC_RECORD(kf::testing::TestRecord);
