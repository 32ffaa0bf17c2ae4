#pragma once
// IOCRConversion: the one contract of every OCR bridge, which turns a series of page image files into one
// text, word-processor, spreadsheet, HTML or searchable-PDF document through one installed OCR engine.
// A client finds the installed bridges through CATID_KeyfoldOcrBridge, asks each GetCapabilities and drives
// the one it picks in this order: GetCapabilities, LoadEngine (once), then per document SelectOutputFormat,
// StartConversion, ContinueConversion for each further page file, FinishConversion; UnLoadEngine ends.
//
// Progress: LoadEngine keeps a window, a message number and the scanner-busy event. Each report is one
// synchronous SendMessage(hParent, uMsg, wParam, lParam) with the wParam values below; a non-zero reply to
// a percent report asks the bridge to cancel. While the busy event is signalled nothing is sent.
// File names are UTF-8 paths. Format codes are the KFTRANSFER_* output codes of the event profile.
#include "interfaces/KeyfoldRecords.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"

#include <cstdint>

struct IOCRConversion : IUnknown {
    static constexpr IID iid = makeGuid("B5B5B814-BAA2-4878-9EA5-5CB750128402");

    // 3: starts the engine and keeps the progress channel until the next LoadEngine.
    virtual HRESULT LoadEngine(HWND hParent, std::uint32_t uMsg, HANDLE hScanBusy) = 0;
    // 4: adds the pages of one more page file to the open document.
    virtual HRESULT ContinueConversion(const BSTR& FileIn) = 0;
    // 5: opens a new document for FileOut and adds the pages of FileIn.
    virtual HRESULT StartConversion(const BSTR& FileIn, const BSTR& FileOut) = 0;
    // 6: writes the document to FileOut and closes it. A failure leaves FileOut unwritten.
    virtual HRESULT FinishConversion() = 0;
    // 7: stops the engine.
    virtual HRESULT UnLoadEngine() = 0;
    // 8: the expected conversion time in milliseconds; some bridges leave a preset value untouched.
    virtual HRESULT GetWaitHint(LONG* WaitHint) = 0;
    // 9: the output format (a KFTRANSFER_* code) of the following documents.
    virtual HRESULT SelectOutputFormat(LONG type) = 0;
    // 10: whether the engine is installed, its priority, the sum of the format codes it can write and its
    // name (replaced; some bridges give the name also when they fail).
    virtual HRESULT GetCapabilities(LONG* Priority, LONG* SupportedTypes, BSTR* name) = 0;
    // 11: shows the engine's option pages owned by hWnd.
    virtual HRESULT ShowOptions(HWND hWnd) = 0;
    // 12: shows the option pages for one output format, which it also records as the output format.
    virtual HRESULT ShowOptions2(HWND hWnd, LONG iDestinationFormat) = 0;
};

// The dual twin served by the DeskLink host from its own process: four IDispatch slots (3-6), then the
// conversion methods in slots 7-15 with the window and the busy event as 32-bit handle values. There is no
// ShowOptions2.
struct IOCRConversionEx : IUnknown {
    static constexpr IID iid = makeGuid("B5B5B815-BAA2-4878-9EA5-5CB750128402");

    // 3-6: the IDispatch slots, kept so that the conversion methods sit in their slots; this system calls
    // the interface only through its own slots and leaves these unanswered (E_NOTIMPL).
    virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t locale, void** typeInfo) = 0;
    virtual HRESULT GetIDsOfNames(const IID& iid, void* names, std::uint32_t count, std::uint32_t locale, LONG* ids) = 0;
    virtual HRESULT Invoke(LONG member, const IID& iid, std::uint32_t locale, std::uint16_t flags, void* params,
                           void* result, void* exception, std::uint32_t* argumentError) = 0;
    // 7-15: as the IOCRConversion methods of the same name.
    virtual HRESULT LoadEngine(LONG hParent, LONG uMsg, LONG hScanBusy) = 0;
    virtual HRESULT ContinueConversion(const BSTR& FileIn) = 0;
    virtual HRESULT StartConversion(const BSTR& FileIn, const BSTR& FileOut) = 0;
    virtual HRESULT FinishConversion() = 0;
    virtual HRESULT UnLoadEngine() = 0;
    virtual HRESULT GetWaitHint(LONG* WaitHint) = 0;
    virtual HRESULT SelectOutputFormat(LONG type) = 0;
    virtual HRESULT GetCapabilities(LONG* Priority, LONG* SupportedTypes, BSTR* name) = 0;
    virtual HRESULT ShowOptions(LONG hWnd) = 0;
};

// The component category through which a client finds the installed bridges.
constexpr CATID CATID_KeyfoldOcrBridge = makeGuid("BAA2BD31-C581-4B2B-8E1D-FDCA7AD93464");

// The six bridges. Each registers its versioned ProgID (the version-independent one followed by ".1") too.
constexpr CLSID CLSID_OP16SDKGlue = makeGuid("6B8BDE5A-7C72-4EFC-9671-6FD69A926F07");
constexpr CLSID CLSID_OP15SDKGlue = makeGuid("3CD331D3-A4A2-4ACC-8E15-098EF532CCEE");
constexpr CLSID CLSID_OP15Glue = makeGuid("3CD331D3-A4A2-4ACC-8E15-098EF5320EE1");
constexpr CLSID CLSID_OP14Glue = makeGuid("0C309114-FD1F-4F57-9A1F-47EFB1704BC3");
constexpr CLSID CLSID_OP12Glue = makeGuid("A90EF76F-7D5D-40DB-BE26-BEFBD3C90497");
constexpr CLSID CLSID_PP9XGlue = makeGuid("A6B8BA2D-F11F-46E6-B1A1-016F790F00C6");
constexpr const char* kOP16SDKGlueProgId = "TrvKF4.OCRGlue.OP16.SDK";
constexpr const char* kOP15SDKGlueProgId = "TrvKF4.OCRGlue.OP15.SDK";
constexpr const char* kOP15GlueProgId = "TrvKF4.OCRGlue.OP15";
constexpr const char* kOP14GlueProgId = "TrvKF4.OCRGlue.OP14";
constexpr const char* kOP12GlueProgId = "TrvKF4.OCRGlue.OP12";
constexpr const char* kPP9XGlueProgId = "TrvKF4.OCRGlue.PP9X";

// Supported-types masks: codes 16 to 2048 for the OmniPage bridges; text, RTF, Excel and HTML for DeskLink.
constexpr LONG kOcrTypesOmniPage = 0xFF0;
constexpr LONG kOcrTypesDeskLink = 0x330;
// The bits of KFTRANSFER_PDF that may come with KFTRANSFER_SPDF (the combined code counts as 1024).
constexpr LONG kOcrPdfBits = static_cast<LONG>(KFTRANSFER_PDF);

// The wParam of a progress report, and the values the SDK bridges send with stage and end.
enum OcrProgress : WPARAM {
    OCR_PROGRESS_PAGE = 1,     // lParam: page number from 1, or -1 when unknown
    OCR_PROGRESS_PERCENT = 2,  // lParam: 0 to 100; a non-zero reply cancels
    OCR_PROGRESS_STAGE = 3,    // lParam: stage value
    OCR_PROGRESS_END = 4,      // lParam: end value
};
constexpr LPARAM kOcrStageRecognising = 2;
constexpr LPARAM kOcrEndDone = 3;
