#pragma once
// CPP9XGlue: RecogHost92's OCR bridge over the DeskLink 9 OCR engine, served as IOCRConversionEx. One
// object converts one document: StartConversion starts a worker that runs the engine, which pulls the
// queued pages through the callbacks below as they come; FinishConversion waits for it.
//
// Pages reach the engine as 1-bit BMP files; an 8- or 24-bit page is handed over through its 1-bit form
// "<page>p" and is itself left untouched. Page files are deleted only after the document was written;
// after any failure they stay and only the 1-bit forms and a partial output are removed.
//
// Two threads use an object: the caller's, and the worker, on which the engine calls back. The object's
// lock guards the page queue and the flags; the worker waits for more pages on a condition variable
// under it. Progress reports are SendMessage calls to the client's window, made outside the lock; the
// caller's thread handles them while it waits in StartConversion and FinishConversion.
#include "interfaces/IOCRConversion.h"
#include "platform/com/ComObject.h"

#include <functional>
#include <memory>
#include <optional>

namespace kf::ocr {

struct HostDocument;

// The waits of a conversion. Tests shorten them.
struct HostTimings {
    DWORD pageBudgetMs = 20000;   // FinishConversion waits pages × this at most, in 100 slices
    DWORD startWaitMs = 20000;    // StartConversion waits this long for the worker to start the engine
    DWORD cancelGraceMs = 10000;  // a cancelled worker gets this long to leave the engine
};

// Sends one progress report to a client's window value and answers the reply. The default sends to the
// window of this process with that value; RecogHost92's server replaces it with the client's relay.
using ProgressSender = std::function<LRESULT(std::uint32_t window, std::uint32_t message, WPARAM what, LPARAM value)>;

class CPP9XGlue final : public kf::com::AggregatableComObject<CPP9XGlue, IOCRConversionEx> {
public:
    CPP9XGlue();
    ~CPP9XGlue() override;

    static void setTimings(const HostTimings& timings);
    static void setProgressSender(ProgressSender sender);
    // True once a worker stayed inside the engine past its grace; the process should end at release.
    static bool hasStuckWorker();

    // IDispatch slots: not served.
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t locale, void** typeInfo) override;
    HRESULT GetIDsOfNames(const IID& iid, void* names, std::uint32_t count, std::uint32_t locale, LONG* ids) override;
    HRESULT Invoke(LONG member, const IID& iid, std::uint32_t locale, std::uint16_t flags, void* params, void* result,
                   void* exception, std::uint32_t* argumentError) override;

    // IOCRConversionEx
    HRESULT LoadEngine(LONG hParent, LONG uMsg, LONG hScanBusy) override;
    HRESULT ContinueConversion(const BSTR& FileIn) override;
    HRESULT StartConversion(const BSTR& FileIn, const BSTR& FileOut) override;
    HRESULT FinishConversion() override;
    HRESULT UnLoadEngine() override;
    HRESULT GetWaitHint(LONG* WaitHint) override;
    HRESULT SelectOutputFormat(LONG type) override;
    HRESULT GetCapabilities(LONG* Priority, LONG* SupportedTypes, BSTR* name) override;
    HRESULT ShowOptions(LONG hWnd) override;

private:
    std::shared_ptr<HostDocument> m_doc;
};

} // namespace kf::ocr
