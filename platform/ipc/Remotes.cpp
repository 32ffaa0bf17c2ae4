/*
 * Carries calls on objects of other processes over the bus. A proxy hands each method to its
 * remote object, which writes the arguments, waits for the reply within the thread's deadline and
 * reads the results back. The table maps a peer and path to one remote object; its lock covers the
 * drop to the last reference, so a reference arriving at that moment either keeps the object or
 * makes a new one. Proxies share the remote object's count and are deleted with it.
 */
#include "platform/ipc/Remotes.h"

#include "platform/core/Log.h"
#include "platform/ipc/Bus.h"
#include "platform/ipc/CallChannel.h"
#include "platform/ipc/Wire.h"

#include <QDBusMessage>

#include <algorithm>
#include <climits>

namespace kf::ipc {

namespace {
// The innermost deadline of this thread, INT_MAX for none.
thread_local int t_deadlineMs = INT_MAX;
} // namespace

CallDeadline::CallDeadline(std::chrono::milliseconds limit) : m_previousMs(t_deadlineMs)
{
    // Kept between 1 and INT_MAX - 1: a limit of 0 or less still gives a call 1 ms, and a huge one
    // stays distinct from INT_MAX, which means no deadline.
    t_deadlineMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 1, INT_MAX - 1));
}

// Puts back the value saved at construction, so nested deadlines must end in reverse order, on the
// thread that made them.
CallDeadline::~CallDeadline() { t_deadlineMs = m_previousMs; }

// Under a deadline of 5000, a method that waits 30000 gets 5000 and one that waits 2000 keeps
// 2000.
int CallDeadline::boundedTimeoutMs(int methodTimeoutMs) { return std::min(methodTimeoutMs, t_deadlineMs); }

HRESULT ProxyBase::invokeRemote(const MethodBase& method, const std::function<void(Writer&)>& writeArguments,
                                const std::function<void(Reader&, HRESULT)>& readAnswer)
{
    return m_context.owner->call(*m_context.busInterface, method, writeArguments, readAnswer);
}

HRESULT ProxyBase::remoteQueryInterface(const IID& iid, void** object) { return m_context.owner->QueryInterface(iid, object); }
ULONG ProxyBase::remoteAddRef() { return m_context.owner->AddRef(); }
ULONG ProxyBase::remoteRelease() { return m_context.owner->Release(); }

} // namespace kf::ipc

namespace kf::ipc::detail {

RemoteObject::RemoteObject(Remotes& table, Bus& bus, std::string peer, std::string path)
    : m_table(table), m_bus(bus), m_peer(std::move(peer)), m_path(std::move(path))
{
}

RemoteObject::~RemoteObject()
{
    for (auto& [iid, proxy] : m_proxies) delete proxy.owner;
}

ULONG RemoteObject::AddRef() { return ++m_references; }

// Goes through the table, because the last release must also remove the map entry under the
// table's lock. The object may be deleted on return.
ULONG RemoteObject::Release() { return m_table.release(*this); }

HRESULT RemoteObject::QueryInterface(const IID& iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    // Answered here with the same pointer whichever proxy was asked, so callers can compare
    // identities.
    if (iid == IID_IUnknown) {
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    {
        // A proxy made earlier, by a query or for a received reference, is handed out without
        // asking the server again.
        std::lock_guard lock(m_mutex);
        if (auto it = m_proxies.find(iid); it != m_proxies.end()) {
            AddRef();
            *object = it->second.object;
            return S_OK;
        }
    }
    // An interface without remoting here could get no proxy, so the server is not asked. The lock
    // is free by now: other threads can fetch proxies while this one waits.
    if (!findInterface(iid)) return E_NOINTERFACE;
    auto call = QDBusMessage::createMethodCall(toQt(m_peer), toQt(m_path), kObjectInterface, QStringLiteral("QueryInterface"));
    call.setArguments({toQt(iid.toString())});
    call.setAutoStartService(false);
    const auto outcome = callAndWait(m_bus, call, CallDeadline::boundedTimeoutMs(kQuickCallTimeoutMs));
    if (FAILED(outcome.channel)) return outcome.channel;
    const auto values = outcome.reply.arguments();
    if (values.size() != 1 || values[0].metaType().id() != QMetaType::Int) return RPC_E_INVALID_DATA;
    const HRESULT hr = values[0].toInt();
    if (hr != S_OK) return hr;
    void* proxy = proxyFor(iid);
    if (!proxy) return E_NOINTERFACE;
    // Counted in this process only; leases grow solely in unmarshal.
    AddRef();
    *object = proxy;
    return S_OK;
}

HRESULT RemoteObject::ping(int timeoutMs)
{
    // Asked for IUnknown, which never crosses: the server's dispatcher hands the question to the object's
    // thread, whose answer (a refusal) shows that the thread serves calls.
    auto call = QDBusMessage::createMethodCall(toQt(m_peer), toQt(m_path), kObjectInterface, QStringLiteral("QueryInterface"));
    call.setArguments({toQt(IID_IUnknown.toString())});
    call.setAutoStartService(false);
    return callAndWait(m_bus, call, timeoutMs).channel;
}

void* RemoteObject::proxyFor(const IID& iid)
{
    const auto* remoting = findInterface(iid);
    if (!remoting) return nullptr;
    // Search and creation share one lock, so two threads asking at once get the same proxy. No
    // reference is added: that is left to the caller.
    std::lock_guard lock(m_mutex);
    auto it = m_proxies.find(iid);
    if (it == m_proxies.end()) {
        const auto made = remoting->makeProxy(ProxyContext{this, &remoting->busName});
        it = m_proxies.emplace(iid, made).first;
    }
    return it->second.object;
}

HRESULT RemoteObject::call(const std::string& busInterface, const MethodBase& method,
                           const std::function<void(Writer&)>& writeArguments,
                           const std::function<void(Reader&, HRESULT)>& readAnswer)
{
    WriterState written{{}, m_peer};
    try {
        Writer writer(written);
        writeArguments(writer);
    } catch (const kf::core::HResultError& error) {
        // Arguments that cannot be written end the call before anything is sent.
        return error.hresult();
    }
    auto message = QDBusMessage::createMethodCall(toQt(m_peer), toQt(m_path), toQt(busInterface), QString::fromLatin1(method.name()));
    message.setArguments(written.values);
    message.setAutoStartService(false);
    const auto outcome = callAndWait(m_bus, message, CallDeadline::boundedTimeoutMs(method.timeoutMs()));
    if (FAILED(outcome.channel)) return outcome.channel;
    // Reading starts at value 0, the HRESULT; the method's results follow it.
    ReaderState answer{outcome.reply.arguments(), 0, m_peer};
    try {
        Reader reader(answer);
        const HRESULT hr = reader.readInt32();
        // An answer of the HRESULT alone comes from the channel at the server (the call did not run).
        if (answer.values.size() > 1) readAnswer(reader, hr);
        return hr;
    } catch (const kf::core::HResultError& error) {
        kf::core::logWarning(std::string("answer of ") + method.name() + " does not fit its method");
        return error.hresult();
    }
}

void* Remotes::unmarshal(const std::string& peer, const std::string& path, const IID& iid)
{
    RemoteObject* object = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_objects[{peer, path}];
        if (!slot) slot = new RemoteObject(*this, m_bus, peer, path);
        object = slot;
        // Both counts rise under the table's lock, so release cannot delete the object between the
        // lookup and here.
        ++object->m_references;
        ++object->m_leases;
    }
    // An object passed as IUnknown is the remote object itself; the caller asks it for more by QueryInterface.
    if (iid == IID_IUnknown) return static_cast<IUnknown*>(object);
    if (void* proxy = object->proxyFor(iid)) return proxy;
    kf::core::logError("no remoting registered for interface " + iid.toString() + "; the object is released");
    object->Release();
    return nullptr;
}

ULONG Remotes::release(RemoteObject& object)
{
    std::uint32_t leases = 0;
    {
        std::lock_guard lock(m_mutex);
        // A local AddRef raises only the references: an object received three times and AddRef'ed
        // twice needs five releases, and the fifth sends Release with 3 leases.
        const ULONG left = --object.m_references;
        if (left > 0) return left;
        m_objects.erase({object.m_peer, object.m_path});
        leases = object.m_leases;
    }
    // Built from the object's own strings, so it must come before the delete.
    auto message = QDBusMessage::createMethodCall(toQt(object.m_peer), toQt(object.m_path), kObjectInterface, QStringLiteral("Release"));
    message.setArguments({static_cast<uint>(leases)});
    message.setAutoStartService(false);
    m_bus.send(message);  // no answer awaited; a server that has gone needs none
    delete &object;
    return 0;
}

} // namespace kf::ipc::detail
