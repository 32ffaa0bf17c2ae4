#pragma once
// Proxies: the client-side stand-in of an object in another process, implementing the same C++ interface.
// A proxy for interface I derives from Proxy<I> and forwards each method with invoke():
//
//     class TrayHandlerProxy final : public kf::ipc::Proxy<ITrayHandler> {
//     public:
//         using Proxy::Proxy;
//         HRESULT GetCount(LONG* count) override { return invoke(kGetCount, count); }
//     };
//
// The HRESULT the server's object answered comes back unchanged. Failures of the channel itself:
// RPC_E_DISCONNECTED when the server process has gone (also for calls waiting when it went),
// RPC_E_TIMEOUT when a quick call got no answer in time, RPC_E_INVALID_DATA for an answer that does not
// fit, E_ACCESSDENIED when the server refuses a caller of another user, E_ABORT when the caller's
// CallCancel ended it. Proxies may be used from any thread; the calling thread keeps serving calls to its
// own exported objects while it waits for the answer.
#include "platform/ipc/Method.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kf::ipc {

namespace detail {
class RemoteObject;
struct CallCancelAccess;
}

// What a proxy is made with; passed through its constructor.
struct ProxyContext {
    detail::RemoteObject* owner = nullptr;
    const std::string* busInterface = nullptr;
};

class ProxyBase {
public:
    explicit ProxyBase(const ProxyContext& context) : m_context(context) {}
    virtual ~ProxyBase() = default;
    ProxyBase(const ProxyBase&) = delete;
    ProxyBase& operator=(const ProxyBase&) = delete;

protected:
    template <typename M, typename... A> HRESULT invoke(const M& method, A... args)
    {
        return invokeRemote(
            method, [&](Writer& w) { method.writeArguments(w, args...); },
            [&](Reader& r, HRESULT hr) { method.readAnswer(r, hr, args...); });
    }
    HRESULT invokeRemote(const MethodBase& method, const std::function<void(Writer&)>& writeArguments,
                         const std::function<void(Reader&, HRESULT)>& readAnswer);
    // The proxy's IUnknown: one identity for all interfaces of the remote object.
    HRESULT remoteQueryInterface(const IID& iid, void** object);
    ULONG remoteAddRef();
    ULONG remoteRelease();

private:
    ProxyContext m_context;
};

// A bound on the calls the constructing thread makes through proxies while it lives: each waits at most
// the shorter of its method's own wait and this limit, and fails with RPC_E_TIMEOUT past it (the server may
// still be working; its late answer is dropped). For work whose length the caller knows, such as an engine's
// pages. Deadlines nest: the innermost applies until it ends. Not shared between threads.
class CallDeadline {
public:
    explicit CallDeadline(std::chrono::milliseconds limit);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;
    // The wait of a call from this thread whose method waits methodTimeoutMs (INT_MAX: for good).
    static int boundedTimeoutMs(int methodTimeoutMs);

private:
    int m_previousMs;
};

// A switch with which another thread ends the calls that one thread makes through proxies, for a thread that
// must be able to stop while a server does not answer. While a Scope of it lives on a thread, that thread's
// calls fail with E_ABORT once cancel() has been called: the calls waiting at that moment at once, later ones
// without being sent. The server may still be working; its late answer is dropped. Scopes nest: the innermost
// applies until it ends. The switch must outlive its scopes.
class CallCancel {
public:
    CallCancel() = default;
    CallCancel(const CallCancel&) = delete;
    CallCancel& operator=(const CallCancel&) = delete;

    // From any thread.
    void cancel();
    // From any thread: later calls wait for their answers again.
    void reset();

    // Binds the switch to the calls of the constructing thread while it lives.
    class Scope {
    public:
        explicit Scope(CallCancel& cancel);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CallCancel* m_previous;
    };

private:
    friend struct detail::CallCancelAccess;
    std::mutex m_mutex;
    bool m_isCancelled = false;
    std::uint64_t m_lastWait = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> m_endWaits;  // the end of each call waiting now
};

template <typename I> class Proxy : public I, public ProxyBase {
public:
    explicit Proxy(const ProxyContext& context) : ProxyBase(context) {}
    HRESULT QueryInterface(const IID& iid, void** object) override { return remoteQueryInterface(iid, object); }
    ULONG AddRef() override { return remoteAddRef(); }
    ULONG Release() override { return remoteRelease(); }
};

} // namespace kf::ipc
