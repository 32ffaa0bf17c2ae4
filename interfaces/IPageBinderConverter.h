#pragma once
// The PDF writer's interface: a client sets the document's metadata and options, adds one image file per
// page and saves the document under a file name. An in-process component (CLSID_PDFConverter), created
// with CLSCTX_ALL; it may be aggregated. One caller thread at a time.
//
// The method order is part of the interface: counted from QueryInterface as 0, SetAuthor is 7 and
// SetOptions 15. Slots 3 to 6 stand where a dispatch interface has its methods; nothing dispatches here,
// so they answer E_NOTIMPL.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

enum _PDF_COMPATIBILITY : LONG { PDFCOMPAT_14 = 1, PDFCOMPAT_15 = 2, PDFCOMPAT_A = 3 };
enum _PDF_STRUCTURE : LONG { PDFSTANDARD = 1, PDFFASTVIEW = 2 };
enum _PDF_OBJECTGEN : LONG { PDFUSEDEFLATE = 1, PDFUSEPLAINTEXT = 2 };
enum _PDF_QUALITY : LONG {
    PDFQUALITY_LOW = 1,
    PDFQUALITY_MEDIUM = 2,
    PDFQUALITY_HIGH = 3,
    PDFQUALITY_PREMIUM = 4,
    PDFQUALITY_NOLOSS = 5,
};

// The document's options, passed by value. Values outside the enums are kept as they are: a Compatibility
// other than PDFCOMPAT_15 and PDFCOMPAT_A writes PDF 1.4, an ObjectGeneration other than PDFUSEDEFLATE
// writes plain content streams. Structure is kept and changes nothing.
struct _PDFOPTIONS {
    LONG Compatibility;
    LONG Structure;
    LONG ObjectGeneration;
    LONG Quality;
};
static_assert(sizeof(_PDFOPTIONS) == 16);

constexpr CLSID CLSID_PDFConverter = makeGuid("204F957D-4A5F-443F-9474-28C4F8652134");

struct IPageBinderConverter : IUnknown {
    static constexpr IID iid = makeGuid("C86EC0DC-965C-4D5A-997D-0E06F2D0A2A9");

    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;

    // The metadata texts (UTF-8). An empty text leaves its key out of the file. E_INVALIDARG for text that
    // is not UTF-8 or holds control characters other than tab, line feed and carriage return; the old
    // text then stays.
    virtual HRESULT SetAuthor(const BSTR& item) = 0;
    virtual HRESULT SetTitle(const BSTR& item) = 0;
    virtual HRESULT SetCreator(const BSTR& item) = 0;
    virtual HRESULT SetProducer(const BSTR& item) = 0;
    virtual HRESULT SetSubject(const BSTR& item) = 0;
    virtual HRESULT SetKeywords(const BSTR& item) = 0;
    // Adds the image file item as the next page, encoded by the options set before the call. A failed
    // call adds nothing; the document can still be saved with the pages added before.
    virtual HRESULT AddImage(const BSTR& item) = 0;
    // Writes the document to the path item. The file appears only when complete and never replaces a
    // file: HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) when item exists. E_INVALIDARG before any other call,
    // and for a PDF/A document holding JPEG 2000 pages (added under PDFCOMPAT_15). On failure nothing is
    // left at item and the document stays as it was, so it can be saved again.
    virtual HRESULT SaveDocument(const BSTR& item) = 0;
    virtual HRESULT SetOptions(_PDFOPTIONS options) = 0;
};
