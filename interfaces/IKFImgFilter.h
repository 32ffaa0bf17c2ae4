#pragma once
// The deskew and crop filter: straightens and crops scanned page bitmaps for the scan process. An
// in-process component, created with CLSCTX_ALL; the scan thread calls UpdateScanParams before a job and
// the page worker calls Straighten for each page, so one object may be used from two threads.
#include "interfaces/ScanInfo.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/HResult.h"
#include "platform/core/Types.h"

struct IKFImgFilter : IUnknown {
    static constexpr IID iid = makeGuid("8529366B-E568-453F-8711-B8AE3FC0DB1A");

    // Straightens and crops the BMP page Filename with the settings remembered under mode (a key that
    // UpdateScanParams answered; any other number finds none). The result is written beside the page as
    // the file name up to its last "." followed by "DSKW.BMP"; with mode above 3 it replaces the page
    // instead. A page whose name holds "b.bmp" after its first character, straightened after a page of
    // the same key, is that sheet's back: it is turned and cropped as its front was, mirrored, without
    // being measured. S_OK when the result was written; on failure (the page cannot be read: E_OUTOFMEMORY
    // or E_INVALIDARG; E_OUTOFMEMORY for memory the work could not have; E_FAIL for an image step that
    // failed; the file system's error) the page file is unchanged and nothing is left beside it. A page held
    // in this process's memory under Filename (kf::image PageMemory) is read there and, with mode above 3,
    // straightened there: no file is written.
    virtual HRESULT Straighten(const BSTR& Filename, LONG mode) = 0;
    // Remembers a copy of *pScanInfo under a new key, answered in its Compression (5 and up, never a
    // number of the scan process's own straightening modes 0 to 4), and widens the record's window by half
    // an inch left, right and below within the bed, asking for grey instead of bitonal. E_POINTER for null.
    virtual HRESULT UpdateScanParams(_KFSCANINFO* pScanInfo) = 0;
};

constexpr CLSID CLSID_ImgFilter = makeGuid("E9281937-834C-44AF-B9FD-05C107609E8E");
constexpr GUID APPID_FilterBox = makeGuid("E86BF385-2FB2-40AA-987B-BFB831C6272F");
constexpr const char* kImgFilterProgId = "TrvKF4.FilterBox.1";
constexpr const char* kImgFilterVersionIndependentProgId = "TrvKF4.FilterBox";
