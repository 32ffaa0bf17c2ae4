/*
 * Turns calls on the two test interfaces into remote invocations. Each interface method has one
 * constant descriptor, and the proxy's override passes that descriptor with its untouched
 * arguments to invoke, whose result goes straight back to the caller. registerTestRemoting ties an
 * interface to its proxy class and its descriptors, and has to run before the interfaces are used
 * across processes.
 */
#include "platform/ipc/Remoting.h"
#include "platform/ipc/tests/TestInterfaces.h"

namespace kf::testing {

namespace {

using kf::ipc::Dir;
using kf::ipc::Method;
using kf::ipc::Wait;

const Method<&ITestSink::Progress> kProgress{"Progress"};
const Method<&ITestService::Ping> kPing{"Ping"};
const Method<&ITestService::Describe> kDescribe{"Describe"};
// Adjust reads *value before it writes it, so the argument is marked InOut; Describe's twice has
// the same pointer type but is written only and keeps the default.
const Method<&ITestService::Adjust> kAdjust{"Adjust", {Dir::InOut}};
const Method<&ITestService::Fail> kFail{"Fail"};
// Run sleeps between its callbacks and so answers only after about durationMs, hence Wait::Long.
const Method<&ITestService::Run> kRun{"Run", {}, Wait::Long};
const Method<&ITestService::GetProcessId> kGetProcessId{"GetProcessId"};
const Method<&ITestService::GetThreadId> kGetThreadId{"GetThreadId"};
const Method<&ITestService::CreateChild> kCreateChild{"CreateChild"};
const Method<&ITestService::CallSinkOf> kCallSinkOf{"CallSinkOf"};

class TestSinkProxy final : public kf::ipc::Proxy<ITestSink> {
public:
    using Proxy::Proxy;
    HRESULT Progress(DWORD step, DWORD* answer) override { return invoke(kProgress, step, answer); }
};

class TestServiceProxy final : public kf::ipc::Proxy<ITestService> {
public:
    using Proxy::Proxy;
    HRESULT Ping() override { return invoke(kPing); }
    HRESULT Describe(LONG value, const char* text, const TestRecord* in, LONG* twice, std::string* echoed, TestRecord* out) override
    {
        return invoke(kDescribe, value, text, in, twice, echoed, out);
    }
    HRESULT Adjust(LONG* value) override { return invoke(kAdjust, value); }
    HRESULT Fail(HRESULT code) override { return invoke(kFail, code); }
    HRESULT Run(DWORD durationMs, DWORD callbacks, ITestSink* sink, DWORD* delivered) override
    {
        return invoke(kRun, durationMs, callbacks, sink, delivered);
    }
    HRESULT GetProcessId(DWORD* pid) override { return invoke(kGetProcessId, pid); }
    HRESULT GetThreadId(DWORD* tid) override { return invoke(kGetThreadId, tid); }
    HRESULT CreateChild(ITestService** child) override { return invoke(kCreateChild, child); }
    HRESULT CallSinkOf(IUnknown* object, DWORD step, DWORD* answer) override { return invoke(kCallSinkOf, object, step, answer); }
};

} // namespace

void registerTestRemoting()
{
    // A new interface method needs three matching changes: a descriptor, a proxy override and an
    // entry in this list.
    kf::ipc::registerInterface<ITestSink, TestSinkProxy>("ITestSink", {&kProgress});
    kf::ipc::registerInterface<ITestService, TestServiceProxy>(
        "ITestService", {&kPing, &kDescribe, &kAdjust, &kFail, &kRun, &kGetProcessId, &kGetThreadId, &kCreateChild, &kCallSinkOf});
}

} // namespace kf::testing
