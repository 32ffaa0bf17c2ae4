/*
 * Creates an OCR bridge and makes an out-of-process one usable through IOCRConversion. The adapter
 * forwards calls to its host and remembers the LoadEngine arguments and the chosen format.
 * FinishConversion marks the host as used up, and the next StartConversion replaces it, replaying
 * what was remembered. The client therefore converts one document after another without loading
 * the engine again.
 */
#include "outside/conversion/ConversionExAdapter.h"

#include "interfaces/ConversionExRemoting.h"
#include "platform/com/Activation.h"
#include "platform/com/ComObject.h"

#include <optional>

namespace kf::conversion {

namespace {

class CConversionExAdapter final : public kf::com::ComObject<CConversionExAdapter, IOCRConversion> {
public:
    // Must come before any other call, since the forwarding methods use m_host unchecked. The
    // class id is kept for creating later hosts.
    void attach(const CLSID& clsid, ComPtr<IOCRConversionEx> host)
    {
        m_clsid = clsid;
        m_host = std::move(host);
    }

    HRESULT LoadEngine(HWND hParent, std::uint32_t uMsg, HANDLE hScanBusy) override
    {
        // The window travels as its number; the host's proxy relays the reports to it.
        m_load = Load{static_cast<LONG>(reinterpret_cast<std::uintptr_t>(hParent)), static_cast<LONG>(uMsg),
                      static_cast<LONG>(hScanBusy)};
        m_finished = false;
        return m_host->LoadEngine(m_load->window, m_load->message, m_load->busy);
    }
    HRESULT ContinueConversion(const BSTR& FileIn) override { return m_host->ContinueConversion(FileIn); }
    HRESULT StartConversion(const BSTR& FileIn, const BSTR& FileOut) override
    {
        // The host is replaced here and not in FinishConversion, so no new process object is
        // requested unless another document follows.
        if (m_finished) {
            if (const HRESULT hr = renewHost(); FAILED(hr)) return hr;
        }
        return m_host->StartConversion(FileIn, FileOut);
    }
    HRESULT FinishConversion() override
    {
        // Set before the call, so a host whose FinishConversion fails is not used for another
        // document either.
        m_finished = true;
        return m_host->FinishConversion();
    }
    HRESULT UnLoadEngine() override { return m_host->UnLoadEngine(); }
    HRESULT GetWaitHint(LONG* WaitHint) override { return m_host->GetWaitHint(WaitHint); }
    HRESULT SelectOutputFormat(LONG type) override
    {
        m_format = type;
        return m_host->SelectOutputFormat(type);
    }
    HRESULT GetCapabilities(LONG* Priority, LONG* SupportedTypes, BSTR* name) override
    {
        return m_host->GetCapabilities(Priority, SupportedTypes, name);
    }
    // The owner window is not passed on; the host is given 0 instead.
    HRESULT ShowOptions(HWND) override { return m_host->ShowOptions(0); }
    HRESULT ShowOptions2(HWND hWnd, LONG) override { return ShowOptions(hWnd); }

private:
    struct Load {
        LONG window;
        LONG message;
        LONG busy;
    };

    // The next document's host, started as the first was.
    HRESULT renewHost()
    {
        ComPtr<IOCRConversionEx> host;
        HRESULT hr = CoCreateInstance(m_clsid, nullptr, CLSCTX_LOCAL_SERVER, IOCRConversionEx::iid, host.putVoid());
        if (FAILED(hr)) return hr;
        // Replayed in the order load, then format. The new host takes over only when both succeed;
        // otherwise m_finished stays true and the next StartConversion tries again.
        if (m_load && FAILED(hr = host->LoadEngine(m_load->window, m_load->message, m_load->busy))) return hr;
        if (m_format && FAILED(hr = host->SelectOutputFormat(*m_format))) return hr;
        m_host = std::move(host);
        m_finished = false;
        return S_OK;
    }

    CLSID m_clsid{};
    ComPtr<IOCRConversionEx> m_host;
    // Empty until the client makes the call, so a new host is not sent a load or a format that the
    // client never asked for.
    std::optional<Load> m_load;
    std::optional<LONG> m_format;
    bool m_finished = false;
};

} // namespace

ComPtr<IOCRConversion> createOcrBridge(const CLSID& clsid)
{
    // An in-process bridge serves the interface itself; a bridge of its own process serves the twin.
    if (kf::com::inprocServerPath(clsid)) {
        // Once a server path is found, a failed creation answers null and does not fall back to a
        // separate process.
        ComPtr<IOCRConversion> bridge;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IOCRConversion::iid, bridge.putVoid()))) return {};
        return bridge;
    }
    // Done before the host is created, since IOCRConversionEx has to be marshalled between the
    // processes.
    kf::ocr::registerConversionExRemoting();
    ComPtr<IOCRConversionEx> host;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IOCRConversionEx::iid, host.putVoid()))) return {};
    auto adapter = CConversionExAdapter::make();
    adapter->attach(clsid, std::move(host));
    return ComPtr<IOCRConversion>(adapter.get());
}

} // namespace kf::conversion
