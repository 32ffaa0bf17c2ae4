#pragma once
// The conversion component: turns page files into the job's output format (one file per page, or one
// multi-page document), converts single files for the picture and e-mail links, crops pages in place and
// names the OCR engine. An in-process component, created with CLSCTX_ALL, not aggregatable.
//
// The method order is part of the interface: counted from QueryInterface as 0, OpenBatch is 7 and
// StraightenPage 24. The slots that no caller uses answer E_NOTIMPL.
//
// A batch: OpenBatch with the event's transfer flags, ConvertPage for each page, CloseBatch at each
// document boundary. Every output named by ConvertPage exists and is complete when the call returns; a
// multi-page document is complete after each page and simply grows. Page files are never removed by the
// component, and no file is ever overwritten that the component did not write in this batch.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/HResult.h"
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"

// A rectangle of a page in pixels: left and top inside it, right and bottom just outside.
struct KFAREA {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
static_assert(sizeof(KFAREA) == 16);

// ConvertFile flags.
constexpr DWORD KFCONVERT_SCREENDPI = 0x2;   // reduce the picture to screen resolution (96 dpi)
constexpr DWORD KFCONVERT_JPEG = 0x4;        // the new file is a JPEG
constexpr double kScreenDpi = 96;

// The answer for output formats that have no writer in this installation (PDF and the OCR text formats
// until the PDF writer and an OCR bridge can be reached), and for the OCR options without an engine.
constexpr HRESULT CONVERSION_E_FORMATUNAVAILABLE = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

struct IKFConversion : IUnknown {
    static constexpr IID iid = makeGuid("B6521579-0F7D-477E-A65B-8146EF588AE0");

    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;

    // Opens a batch. flags: the event's KFTRANSFER code (its low word the format, KFTRANSFER_MPAGE for one
    // document of all pages), plus 0x80000 with VirtualReScan and 0x40000000 for PDF/A. owner and message
    // receive OCR progress; busyEvent is the job's busy event, whose named twin "Global\ScannerBusy_%08X"
    // exists while pages can still come. CONVERSION_E_FORMATUNAVAILABLE for OCR formats and for PDF when
    // the PDF writer is not registered, E_INVALIDARG for a code without a known format. An open batch is
    // closed first.
    virtual HRESULT OpenBatch(DWORD flags, HWND owner, DWORD message, HANDLE busyEvent) = 0;
    // Converts one page file (any image file the image layer reads) into the batch's format and answers the
    // output's path: beside the page file, named after it with the format's extension, or another free name
    // when that one is taken. With format 0, and for BMP output of a BMP page at its final resolution, the
    // output is the page file itself. With KFTRANSFER_MPAGE and TIFF, every page of a document answers the
    // document's path. A page that cannot be read fails (the file system's error or ERROR_INVALID_DATA) and
    // changes no output; E_UNEXPECTED without an open batch.
    virtual HRESULT ConvertPage(const BSTR& pageFile, BSTR* outputFile) = 0;
    // JPEG quality 1 to 100 for JPEG outputs (0 keeps the default, 75).
    virtual HRESULT SetJpegQuality(DWORD quality) = 0;
    // Ends the batch and its document; the next page needs a new OpenBatch. S_OK also without a batch.
    virtual HRESULT CloseBatch() = 0;
    // PDF quality (bits 0-29 quality, bit 31 mixed raster content), kept for the PDF writer.
    virtual HRESULT SetPdfQuality(DWORD quality) = 0;
    // The output resolution in dots per inch, 0 for the page's own: pages above it are reduced.
    virtual HRESULT SetXResolution(LONG dpi) = 0;
    virtual HRESULT SetYResolution(LONG dpi) = 0;
    // The bitonal option (1) or the polarity of a bitonal page (2: colour 0 is white, 1: colour 0 is
    // black). Kept; bitonal pages are written by their palette, which already says the polarity.
    virtual HRESULT SetBitonalMode(LONG value) = 0;
    // Crops the page file in place to contentArea (clipped to the page); the file keeps its format, depth
    // and palette. otherArea and value are not used by cropping. E_INVALIDARG for an empty area or a file
    // of several pages (the file stays as it was).
    virtual HRESULT CropPage(const BSTR& pageFile, LONG value, KFAREA otherArea, KFAREA contentArea) = 0;
    virtual HRESULT Reserved16() = 0;
    // Converts one file: KFCONVERT_JPEG makes a JPEG beside it (named with ".jpg", or another free name)
    // and removes the file; KFCONVERT_SCREENDPI reduces the picture to 96 dpi (in place when it stays in
    // its format). newFile is the path to use from now on. On failure the file stays as it was.
    virtual HRESULT ConvertFile(const BSTR& file, DWORD flags, BSTR* newFile) = 0;
    // The number of pages converted in the open batch.
    virtual HRESULT GetPageCount(DWORD* pages) = 0;
    virtual HRESULT Reserved19() = 0;
    // Shows the OCR engine's options for formatCode; CONVERSION_E_FORMATUNAVAILABLE without an engine.
    virtual HRESULT ShowFormatOptions(HWND owner, LONG formatCode) = 0;
    // Eight tone values: saturation, sharpen, hue, red, green, blue and grey gamma, scan gamma. Kept for
    // the page processing that applies them; they do not change the converted pixels.
    virtual HRESULT SetToneValues(const LONG* values) = 0;
    // typeMask: bit 0x1 when an OCR engine is present, plus the KFTRANSFER text codes it produces, plus
    // kOcrEngineSearchablePdfA when it writes the searchable PDF as PDF/A-1b on the batch's PDF/A request;
    // engineName: the engine's name. 0 and empty while no OCR engine can be reached.
    virtual HRESULT GetEngineCapabilities(DWORD* typeMask, BSTR* engineName) = 0;
    virtual HRESULT Reserved23() = 0;
    // Straightens the page file in place by the device's content areas. Not available: E_NOTIMPL, and the
    // file stays as it was.
    virtual HRESULT StraightenPage(const BSTR& pageFile, LONG deviceValue, KFAREA secondArea, KFAREA firstArea,
                                   DWORD flags) = 0;

protected:
    ~IKFConversion() = default;
};

// The bit of GetEngineCapabilities' type mask for an engine whose searchable PDF can be PDF/A-1b; an
// engine without it writes a plain searchable PDF whatever the batch's PDF/A request says.
inline constexpr DWORD kOcrEngineSearchablePdfA = 0x40000000;

constexpr CLSID CLSID_KFConversion = makeGuid("5BF3BAA1-0524-43D9-91A5-ED42883464D4");
inline constexpr const char* kKFConversionProgId = "TrvKF4.Conversion.1";
inline constexpr const char* kKFConversionVersionIndependentProgId = "TrvKF4.Conversion";
