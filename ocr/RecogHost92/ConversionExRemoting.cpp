/*
 * Carries the calls of IOCRConversionEx from a client process to the object that serves it, and
 * progress reports the opposite way. On the client, LoadEngine wraps its window and message in a
 * relay object, which a thread of the proxy's own serves; on the server, the dispatch of
 * LoadEngine files that relay under the window's number before it calls the object. A later report
 * finds the relay by the same number and calls it, which ends in a SendMessage inside the client.
 * The other methods pass their arguments through unchanged.
 */
#include "interfaces/ConversionExRemoting.h"

#include "interfaces/IOCRConversion.h"
#include "platform/com/ComObject.h"
#include "platform/core/HResult.h"
#include "platform/ipc/ExportApartment.h"
#include "platform/ipc/Remoting.h"
#include "platform/msg/ThreadCalls.h"

#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace kf::ocr {
namespace {

using kf::ipc::Dir;
using kf::ipc::Method;
using kf::ipc::Wait;

const Method<&IOCRProgressRelay::Send> kSend{"Send"};

class ProgressRelayProxy final : public kf::ipc::Proxy<IOCRProgressRelay> {
public:
    using Proxy::Proxy;
    HRESULT Send(WPARAM wParam, LPARAM lParam, LRESULT* reply) override { return invoke(kSend, wParam, lParam, reply); }
};

// The client's relay: the window and message of its LoadEngine.
class CProgressRelay final : public kf::com::ComObject<CProgressRelay, IOCRProgressRelay> {
public:
    CProgressRelay(HWND window, std::uint32_t message) : m_window(window), m_message(message) {}
    HRESULT Send(WPARAM wParam, LPARAM lParam, LRESULT* reply) override
    {
        if (!reply) return E_POINTER;
        *reply = SendMessage(m_window, m_message, wParam, lParam);
        return S_OK;
    }

private:
    HWND m_window;
    std::uint32_t m_message;
};

// The thread that serves a proxy's relays: it only takes messages, so a report reaches the window
// whatever the proxy's caller is doing.
class RelayThread {
public:
    ~RelayThread()
    {
        if (!m_thread.joinable()) return;
        // WM_QUIT makes GetMessage return 0, which ends the thread's loop. The join has to follow,
        // because destroying a std::thread that is still joinable terminates the process.
        PostThreadMessage(m_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    DWORD id()
    {
        // The thread starts with the first request for its id, so a proxy that never passes a
        // window never has one.
        if (!m_thread.joinable()) {
            std::promise<DWORD> started;
            auto id = started.get_future();
            // The queue id can only be asked for on the new thread itself, so it comes back
            // through the promise. The get() below holds the caller until the id is known, which
            // also keeps the captured promise in scope until its value is set.
            m_thread = std::thread([&started] {
                started.set_value(kf::msg::currentThreadQueueId());
                MSG msg;
                while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
            });
            m_id = id.get();
        }
        return m_id;
    }

private:
    std::thread m_thread;
    DWORD m_id = 0;
};

// LoadEngine travels with the relay for its window (null without a window); the server keeps the relay
// for the window's number and then calls the object's LoadEngine.
class LoadEngineMethod final : public kf::ipc::MethodBase {
public:
    LoadEngineMethod() : MethodBase("LoadEngine", Wait::Quick) {}
    void dispatch(void* object, kf::ipc::Reader& in, kf::ipc::Writer& out) const override;
};
const LoadEngineMethod kLoadEngine;

// Guards g_relays, which LoadEngine's dispatch changes and sendThroughRelay reads.
std::mutex g_relayMutex;
std::map<std::uint32_t, ComPtr<IOCRProgressRelay>> g_relays;

void LoadEngineMethod::dispatch(void* object, kf::ipc::Reader& in, kf::ipc::Writer& out) const
{
    // These reads must keep the order in which ConversionExProxy::LoadEngine writes: the relay,
    // then hParent, uMsg and hScanBusy.
    auto relay = ComPtr<IOCRProgressRelay>::attach(static_cast<IOCRProgressRelay*>(in.readInterface(IOCRProgressRelay::iid)));
    const LONG hParent = in.readInt32();
    const LONG uMsg = in.readInt32();
    const LONG hScanBusy = in.readInt32();
    {
        // The lock ends with this block, before LoadEngine is called: a report sent during that
        // call takes the same mutex in sendThroughRelay, and a std::mutex cannot be locked twice
        // by one thread.
        std::lock_guard lock(g_relayMutex);
        // A repeated LoadEngine for the same window replaces its relay, so a changed message takes
        // effect; a null relay removes the entry. The key is the unsigned form of the number: an
        // hParent of -2 is filed under 4294967294, the value sendThroughRelay has to be given.
        if (relay) g_relays[static_cast<std::uint32_t>(hParent)] = relay;
        else g_relays.erase(static_cast<std::uint32_t>(hParent));
    }
    out.writeInt32(static_cast<IOCRConversionEx*>(object)->LoadEngine(hParent, uMsg, hScanBusy));
}
const Method<&IOCRConversionEx::ContinueConversion> kContinueConversion{"ContinueConversion"};
// Starting waits for the engine; finishing waits for the whole document.
const Method<&IOCRConversionEx::StartConversion> kStartConversion{"StartConversion", {}, Wait::Long};
const Method<&IOCRConversionEx::FinishConversion> kFinishConversion{"FinishConversion", {}, Wait::Long};
const Method<&IOCRConversionEx::UnLoadEngine> kUnLoadEngine{"UnLoadEngine"};
const Method<&IOCRConversionEx::GetWaitHint> kGetWaitHint{"GetWaitHint"};
const Method<&IOCRConversionEx::SelectOutputFormat> kSelectOutputFormat{"SelectOutputFormat"};
// The name travels both ways: the host replaces it also when it fails.
const Method<&IOCRConversionEx::GetCapabilities> kGetCapabilities{"GetCapabilities", {Dir::Out, Dir::Out, Dir::InOut}};
const Method<&IOCRConversionEx::ShowOptions> kShowOptions{"ShowOptions", {}, Wait::Long};

class ConversionExProxy final : public kf::ipc::Proxy<IOCRConversionEx> {
public:
    using Proxy::Proxy;
    // The four IDispatch slots are answered in the client without a call over the bus.
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, void*, std::uint32_t, std::uint32_t, LONG*) override { return E_NOTIMPL; }
    HRESULT Invoke(LONG, const IID&, std::uint32_t, std::uint16_t, void*, void*, void*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT LoadEngine(LONG hParent, LONG uMsg, LONG hScanBusy) override
    {
        ComPtr<IOCRProgressRelay> relay;
        DWORD apartment = 0;
        if (hParent != 0) {
            // The cast through 32 unsigned bits keeps a window value with its top bit set from
            // being sign-extended where pointers are wider: -2 becomes 0xFFFFFFFE, not
            // 0xFFFFFFFFFFFFFFFE.
            relay = CProgressRelay::make(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(hParent))),
                                         static_cast<std::uint32_t>(uMsg));
            apartment = m_relayThread.id();
        }
        return invokeRemote(
            kLoadEngine,
            [&](kf::ipc::Writer& w) {
                if (relay) {
                    // Names the relay thread as the one that serves the relay, and only while the
                    // interface is written. Served by the calling thread instead, a report would
                    // depend on that thread taking messages during its own calls.
                    kf::ipc::ExportApartment served(apartment);
                    w.writeInterface(relay.get(), IOCRProgressRelay::iid);
                } else {
                    w.writeInterface(nullptr, IOCRProgressRelay::iid);
                }
                w.writeInt32(hParent);
                w.writeInt32(uMsg);
                w.writeInt32(hScanBusy);
            },
            [](kf::ipc::Reader&, HRESULT) {});
    }
    HRESULT ContinueConversion(const BSTR& FileIn) override { return invoke(kContinueConversion, FileIn); }
    HRESULT StartConversion(const BSTR& FileIn, const BSTR& FileOut) override { return invoke(kStartConversion, FileIn, FileOut); }
    HRESULT FinishConversion() override { return invoke(kFinishConversion); }
    HRESULT UnLoadEngine() override { return invoke(kUnLoadEngine); }
    HRESULT GetWaitHint(LONG* WaitHint) override { return invoke(kGetWaitHint, WaitHint); }
    HRESULT SelectOutputFormat(LONG type) override { return invoke(kSelectOutputFormat, type); }
    HRESULT GetCapabilities(LONG* Priority, LONG* SupportedTypes, BSTR* name) override
    {
        return invoke(kGetCapabilities, Priority, SupportedTypes, name);
    }
    HRESULT ShowOptions(LONG hWnd) override { return invoke(kShowOptions, hWnd); }

private:
    // Ends with the proxy: its destructor stops the relay thread and waits for it.
    RelayThread m_relayThread;
};

} // namespace

void registerConversionExRemoting()
{
    kf::ipc::registerInterface<IOCRProgressRelay, ProgressRelayProxy>("IOCRProgressRelay", {&kSend});
    kf::ipc::registerInterface<IOCRConversionEx, ConversionExProxy>(
        "IOCRConversionEx", {&kLoadEngine, &kContinueConversion, &kStartConversion, &kFinishConversion, &kUnLoadEngine,
                             &kGetWaitHint, &kSelectOutputFormat, &kGetCapabilities, &kShowOptions});
}

// The message argument is unused, because the relay already holds the message given to LoadEngine.
// The answer is 0 when no relay is filed for the window or the call to it fails, which a caller
// cannot tell from a window that replied 0.
LRESULT sendThroughRelay(std::uint32_t window, std::uint32_t, WPARAM what, LPARAM value)
{
    ComPtr<IOCRProgressRelay> relay;
    {
        std::lock_guard lock(g_relayMutex);
        // The pointer is copied so that Send runs outside the lock. Send lasts until the client's
        // window has answered, and the copy keeps the relay alive if LoadEngine replaces the entry
        // meanwhile.
        if (auto it = g_relays.find(window); it != g_relays.end()) relay = it->second;
    }
    LRESULT reply = 0;
    if (!relay || FAILED(relay->Send(what, value, &reply))) return 0;
    return reply;
}

} // namespace kf::ocr
