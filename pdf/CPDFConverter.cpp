/*
 * Gathers metadata, options and page images in one PdfDocument and writes it out on SaveDocument.
 * The setters, AddImage and SetOptions reach the record through document(), which makes it on
 * first use; SaveDocument does not, so one of the others has to come first. The work runs inside
 * kf::core::boundary under the operation's name.
 */
#include "pdf/CPDFConverter.h"

#include "pdf/PageIntake.h"
#include "pdf/PdfWriter.h"
#include "platform/core/HResult.h"

namespace kf::pdf {

PdfDocument& CPDFConverter::document()
{
    if (!m_document) m_document = std::make_unique<PdfDocument>();
    return *m_document;
}

HRESULT CPDFConverter::setText(std::string DocumentInfo::*field, const BSTR& item, const char* operation)
{
    // The member pointer picks the field, so the six setters share one check. The record is made
    // before the text is checked, so even a refused text leaves a record behind.
    return kf::core::boundary(operation, [&]() -> HRESULT {
        PdfDocument& doc = document();
        if (!isWritableText(item)) return E_INVALIDARG;
        doc.info().*field = item;
        return S_OK;
    });
}

HRESULT CPDFConverter::SetAuthor(const BSTR& item) { return setText(&DocumentInfo::author, item, "PDFConverter::SetAuthor"); }
HRESULT CPDFConverter::SetTitle(const BSTR& item) { return setText(&DocumentInfo::title, item, "PDFConverter::SetTitle"); }
HRESULT CPDFConverter::SetCreator(const BSTR& item) { return setText(&DocumentInfo::creator, item, "PDFConverter::SetCreator"); }
HRESULT CPDFConverter::SetProducer(const BSTR& item) { return setText(&DocumentInfo::producer, item, "PDFConverter::SetProducer"); }
HRESULT CPDFConverter::SetSubject(const BSTR& item) { return setText(&DocumentInfo::subject, item, "PDFConverter::SetSubject"); }
HRESULT CPDFConverter::SetKeywords(const BSTR& item) { return setText(&DocumentInfo::keywords, item, "PDFConverter::SetKeywords"); }

HRESULT CPDFConverter::AddImage(const BSTR& item)
{
    return kf::core::boundary("PDFConverter::AddImage", [&]() -> HRESULT {
        PdfDocument& doc = document();
        doc.ensureStore();
        addImageFile(doc, std::filesystem::path(item));
        return S_OK;
    });
}

HRESULT CPDFConverter::SaveDocument(const BSTR& item)
{
    // The record is not reset after a save, so later calls go on adding to the same pages and
    // metadata.
    if (!m_document) return E_INVALIDARG;
    return kf::core::boundary("PDFConverter::SaveDocument", [&] { saveDocument(*m_document, item); });
}

HRESULT CPDFConverter::SetOptions(_PDFOPTIONS options)
{
    // The options are replaced as a whole, not merged with earlier ones.
    return kf::core::boundary("PDFConverter::SetOptions", [&] { document().options = options; });
}

} // namespace kf::pdf
