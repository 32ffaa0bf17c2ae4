#pragma once
// The conversion component's class. Its methods check arguments and hand the work to the page sinks
// (batches) and the file edits (single files). One caller thread at a time.
#include "interfaces/IKFConversion.h"
#include "outside/conversion/PageSink.h"
#include "platform/com/ComObject.h"

#include <memory>
#include <optional>

namespace kf::conversion {

class CKFConversion final : public kf::com::ComObject<CKFConversion, IKFConversion> {
public:
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT OpenBatch(DWORD flags, HWND owner, DWORD message, HANDLE busyEvent) override;
    HRESULT ConvertPage(const BSTR& pageFile, BSTR* outputFile) override;
    HRESULT SetJpegQuality(DWORD quality) override;
    HRESULT CloseBatch() override;
    HRESULT SetPdfQuality(DWORD quality) override;
    HRESULT SetXResolution(LONG dpi) override;
    HRESULT SetYResolution(LONG dpi) override;
    HRESULT SetBitonalMode(LONG value) override;
    HRESULT CropPage(const BSTR& pageFile, LONG value, KFAREA otherArea, KFAREA contentArea) override;
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT ConvertFile(const BSTR& file, DWORD flags, BSTR* newFile) override;
    HRESULT GetPageCount(DWORD* pages) override;
    HRESULT Reserved19() override { return E_NOTIMPL; }
    HRESULT ShowFormatOptions(HWND owner, LONG formatCode) override;
    HRESULT SetToneValues(const LONG* values) override;
    HRESULT GetEngineCapabilities(DWORD* typeMask, BSTR* engineName) override;
    HRESULT Reserved23() override { return E_NOTIMPL; }
    HRESULT StraightenPage(const BSTR& pageFile, LONG deviceValue, KFAREA secondArea, KFAREA firstArea,
                           DWORD flags) override;

private:
    // The OCR engine, asked once per object: asking loads the engines.
    const OcrEngine& ocrEngine();

    ConversionSettings m_settings;
    std::optional<OcrEngine> m_ocrEngine;
    std::unique_ptr<PageSink> m_batch;   // reads m_settings; null while no batch is open
    DWORD m_pagesInBatch = 0;
};

} // namespace kf::conversion
