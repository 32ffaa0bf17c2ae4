#pragma once
// The PDF writer's class. Its methods check arguments and hand the work to the document record (pages
// and metadata) and the writer. One caller thread at a time; no method takes a lock.
#include "interfaces/IPageBinderConverter.h"
#include "pdf/PdfDocument.h"
#include "platform/com/ComObject.h"

#include <memory>

namespace kf::pdf {

class CPDFConverter final : public kf::com::AggregatableComObject<CPDFConverter, IPageBinderConverter> {
public:
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT SetAuthor(const BSTR& item) override;
    HRESULT SetTitle(const BSTR& item) override;
    HRESULT SetCreator(const BSTR& item) override;
    HRESULT SetProducer(const BSTR& item) override;
    HRESULT SetSubject(const BSTR& item) override;
    HRESULT SetKeywords(const BSTR& item) override;
    HRESULT AddImage(const BSTR& item) override;
    HRESULT SaveDocument(const BSTR& item) override;
    HRESULT SetOptions(_PDFOPTIONS options) override;

private:
    // The document record, made by the first call that needs it; it lives as long as the object.
    PdfDocument& document();
    HRESULT setText(std::string DocumentInfo::*field, const BSTR& item, const char* operation);

    std::unique_ptr<PdfDocument> m_document;
};

} // namespace kf::pdf
