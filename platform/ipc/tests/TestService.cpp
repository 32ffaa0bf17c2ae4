/*
 * Implements the object that the bus tests call, with results simple enough to predict from the
 * arguments. Both class ids are served by the same TestService class through createTestService,
 * while makeTestService builds one directly without a class id. The methods keep no state between
 * calls; what they answer comes from their arguments or from the process and thread they run in.
 */
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "platform/ipc/tests/TestInterfaces.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace kf::testing {

namespace {

class TestService final : public kf::com::ComObject<TestService, ITestService> {
public:
    HRESULT Ping() override { return S_OK; }

    HRESULT Describe(LONG value, const char* text, const TestRecord* in, LONG* twice, std::string* echoed, TestRecord* out) override
    {
        // Refused before the first write, so the caller's outputs keep their old contents.
        if (value < 0) return E_INVALIDARG;
        if (twice) *twice = value * 2;
        if (echoed) *echoed = std::string(text ? text : "(null)") + "!";
        if (out) {
            *out = in ? *in : TestRecord{};
            out->number += value;
        }
        // With value 3, twice is 6, out->number is in->number + 3 and the answer is S_FALSE; with
        // 4 it is S_OK.
        return value % 2 ? S_FALSE : S_OK;
    }

    HRESULT Adjust(LONG* value) override
    {
        if (!value) return E_POINTER;
        ++*value;
        // The increment comes first: 99 becomes 100 and fails, yet the caller's variable already
        // holds 100.
        return *value >= 100 ? E_FAIL : S_OK;
    }

    HRESULT Fail(HRESULT code) override { return code; }

    HRESULT Run(DWORD durationMs, DWORD callbacks, ITestSink* sink, DWORD* delivered) override
    {
        if (!sink || !delivered) return E_POINTER;
        *delivered = 0;
        // Whole milliseconds: 1000 ms over 3 callbacks gives pauses of 333 ms. The test for zero
        // avoids a division by zero; the loop is then skipped and Run answers S_FALSE at once.
        const auto pause = std::chrono::milliseconds(callbacks ? durationMs / callbacks : durationMs);
        for (DWORD step = 0; step < callbacks; ++step) {
            std::this_thread::sleep_for(pause);
            DWORD answer = 0;
            const HRESULT hr = sink->Progress(step, &answer);
            // A failed callback ends the run with its own error, and *delivered keeps the count so
            // far. A wrong answer merely goes uncounted and shows up as E_UNEXPECTED at the end.
            if (FAILED(hr)) return hr;
            if (answer == step * 2) ++*delivered;
        }
        return *delivered == callbacks ? S_FALSE : E_UNEXPECTED;
    }

    HRESULT GetProcessId(DWORD* pid) override
    {
        *pid = static_cast<DWORD>(::getpid());
        return S_OK;
    }

    HRESULT GetThreadId(DWORD* tid) override
    {
        *tid = kf::core::currentThreadId();
        return S_OK;
    }

    HRESULT CreateChild(ITestService** child) override
    {
        *child = make().detach();
        return S_OK;
    }

    HRESULT CallSinkOf(IUnknown* object, DWORD step, DWORD* answer) override
    {
        if (!object) return E_POINTER;
        ComPtr<ITestSink> sink;
        if (const HRESULT hr = object->QueryInterface(ITestSink::iid, sink.putVoid()); FAILED(hr)) return hr;
        return sink->Progress(step, answer);
    }
};

} // namespace

HRESULT createTestService(IUnknown* outer, const IID& iid, void** object) { return TestService::createInstance(outer, iid, object); }

ComPtr<ITestService> makeTestService() { return TestService::make(); }

const kf::com::ServerTable& testServerTable()
{
    static const kf::com::ClassEntry classes[] = {
        {.clsid = CLSID_TestService, .progId = "TrvKF4Test.TestService.1", .versionIndependentProgId = "TrvKF4Test.TestService",
         .description = "TestService Class", .create = &createTestService},
        {.clsid = CLSID_TestSingle, .progId = "TrvKF4Test.TestSingle.1", .versionIndependentProgId = "TrvKF4Test.TestSingle",
         .description = "TestSingle Class", .create = &createTestService},
    };
    // The table refers to the array above, so both are static.
    static const kf::com::ServerTable table{.classes = classes};
    return table;
}

} // namespace kf::testing
