#pragma once
// COPGlue: the OCR bridge that drives an installed OmniPage desktop application through its automation
// server, one instantiation per OmniPage generation (COP14Glue, COP15Glue, COP12Glue). The application runs
// in a process of its own; progress events come back through the bridge's sink on the bridge's thread
// while it waits in a recognition or export call, which is bounded by the document's page count.
//
// Page files are deleted only after the document has been written: a failed document keeps every page.
#include "interfaces/IOCRConversion.h"
#include "ocr/OcrProgressChannel.h"
#include "ocr/RecogBridge/BridgeFlavour.h"
#include "ocr/RecogBridge/COPCallBack.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kf::ocr {

// The time the application takes for a page, as the bridges tell their callers (the wait hint).
constexpr std::chrono::milliseconds kOmniPagePageTimeLimit{20000};
// The longest a recognition or export may take per page of the document is twice this. Far above the wait
// hint: the bound is only there so that a hung application cannot hold the caller for good, and a working
// one on a loaded machine (at three times as many busy processes as cores, a test page took over 40 s) must
// not be given up.
constexpr std::chrono::milliseconds kOmniPageCallLimitPerPage{60000};

template <typename Flavour> class COPGlue final : public kf::com::ComObject<COPGlue<Flavour>, IOCRConversion> {
public:
    COPGlue();
    ~COPGlue() override;

    HRESULT LoadEngine(HWND hParent, std::uint32_t uMsg, HANDLE hScanBusy) override;
    HRESULT ContinueConversion(const BSTR& FileIn) override;
    HRESULT StartConversion(const BSTR& FileIn, const BSTR& FileOut) override;
    HRESULT FinishConversion() override;
    HRESULT UnLoadEngine() override;
    HRESULT GetWaitHint(LONG* WaitHint) override;
    HRESULT SelectOutputFormat(LONG type) override;
    HRESULT GetCapabilities(LONG* Priority, LONG* SupportedTypes, BSTR* name) override;
    HRESULT ShowOptions(HWND hWnd) override;
    HRESULT ShowOptions2(HWND hWnd, LONG iDestinationFormat) override;

    // The page limit of recognition and export calls; tests shorten it.
    static void setPageTimeLimit(std::chrono::milliseconds limit);

private:
    using Document = typename Flavour::Document;

    void releaseEngine();
    HRESULT connectSink(OcrProgressChannel channel);
    void disconnectSink();
    // Recognises (or exports) with the call bounded by the pages of the open document.
    HRESULT recognize(LONG mode, LONG* status);
    HRESULT exportDocument(LONG* status);
    HRESULT loadPage(const std::string& file, LONG* status);
    // OmniPage 14's page routine and page check (the blank-page step).
    HRESULT pageRoutine(const std::string& file);
    HRESULT pageCheck(const std::string& file, LONG* status);
    // The end of a document: pages deleted after a written document only.
    HRESULT finishDocument(HRESULT exportResult, LONG exportStatus);
    void addPageFile(std::string file);

    ComPtr<typename Flavour::Application> m_application;
    ComPtr<Document> m_document;
    std::vector<std::pair<std::string, std::string>> m_converters;  // (name, extension)
    std::size_t m_converterIndex = 0;
    bool m_imageOnText = false;  // OmniPage 14
    LONG m_chosenFormat = 0;     // OmniPage 15
    std::string m_output;
    bool m_outputExistedBeforeExport = false;
    std::vector<std::string> m_pageFiles;      // every page file given to the object, for the wait hint
    std::vector<std::string> m_documentFiles;  // the open document's page files (and replacement files)
    LONG m_documentPages = 0;
    OcrProgressChannel m_channel;
    bool m_progressEnabled = false;
    ComPtr<COPCallBack<Flavour>> m_sink;
    ComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
    bool m_sinkEverConnected = false;
};

using COP14Glue = COPGlue<OP14Flavour>;
using COP15Glue = COPGlue<OP15Flavour>;
using COP12Glue = COPGlue<OP12Flavour>;

} // namespace kf::ocr
