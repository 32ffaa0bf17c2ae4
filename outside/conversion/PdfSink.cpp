#include "outside/conversion/PdfSink.h"

#include "interfaces/IPageBinderConverter.h"
#include "interfaces/KeyfoldRecords.h"
#include "outside/conversion/OutputFiles.h"
#include "outside/conversion/PageImage.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/ImageFile.h"
#include "platform/image/ImageInfo.h"
#include "platform/image/PageMemory.h"

#include <memory>
#include <optional>
#include <system_error>

namespace kf::conversion {

namespace {

using kf::core::HResultError;
using std::filesystem::path;

// The batch flag the page worker adds for PDF/A output.
constexpr DWORD kPdfAFlag = 0x40000000;
// The quality of PDFQuality's bits 0-29; bit 30 is PDF/A, bit 31 mixed raster content, which the writer
// does not make.
constexpr DWORD kQualityBits = 0x3FFFFFFF;
constexpr const char* kCreator = "Keyfold 4.0";

void check(HRESULT hr, const std::string& what)
{
    if (FAILED(hr)) throw HResultError(hr, what);
}

ComPtr<IPageBinderConverter> createWriter()
{
    ComPtr<IPageBinderConverter> writer;
    const HRESULT hr = CoCreateInstance(CLSID_PDFConverter, nullptr, CLSCTX_ALL, IPageBinderConverter::iid, writer.putVoid());
    if (FAILED(hr))
        throw HResultError(CONVERSION_E_FORMATUNAVAILABLE,
                           "PDF output needs the PDF writer, which cannot be created: " + kf::core::messageForHResult(hr));
    return writer;
}

// A private folder beside a page, for the page reduced to the output resolution and the documents
// saved before they take their names. Removed with everything in it.
class WorkFolder {
public:
    explicit WorkFolder(const path& page)
        : m_path(kf::core::createUniqueFolder(".kfconvert-", page.has_parent_path() ? page.parent_path() : "."))
    {
    }
    ~WorkFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
        if (error) kf::core::logWarning("work folder " + m_path.string() + " not removed: " + error.message());
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::filesystem::path& folder() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// One document: a writer object with its pages, and the file published for it.
class PdfDocumentFile {
public:
    PdfDocumentFile(const path& firstPage, const ConversionSettings& settings)
        : m_settings(settings), m_work(firstPage), m_writer(createWriter()), m_firstPage(firstPage)
    {
        const LONG compatibility = (settings.transfer & kPdfAFlag) ? PDFCOMPAT_A : PDFCOMPAT_14;
        check(m_writer->SetOptions({compatibility, PDFSTANDARD, PDFUSEDEFLATE, pdfQualityFor(settings.pdfQuality)}),
              "PDF options");
        check(m_writer->SetCreator(kCreator), "PDF creator");
    }

    // Adds a page; a page the writer refuses leaves the document as it was.
    void add(const path& page)
    {
        std::optional<path> reduced = reducedCopy(page);
        const HRESULT hr = m_writer->AddImage((reduced ? *reduced : page).string());
        if (reduced) kf::image::dropPage(*reduced);
        check(hr, "PDF page " + page.string());
        ++m_pages;
        m_isSaved = false;
    }

    // Saves the document and gives it its name: "<first page>.pdf" or the next free variant the first
    // time, then the file it already has, which is replaced by the longer document.
    const path& save()
    {
        if (m_isSaved || m_pages == 0) return m_published;
        const path wanted = withExtension(m_firstPage, ".pdf");
        const path saved = saveAs(m_published.empty() ? wanted.stem().string() : m_published.stem().string());
        if (m_published.empty()) {
            WorkFile claim(m_firstPage, ".pdf");
            replace(saved, claim.path());
            m_published = claim.publish(wanted);
            // The title is the file's own stem; a variant name ("page_2") needs the document saved again.
            if (m_published.stem() != wanted.stem()) replace(saveAs(m_published.stem().string()), m_published);
        } else {
            replace(saved, m_published);
        }
        m_isSaved = true;
        return m_published;
    }

    const path& published() const { return m_published; }

private:
    path saveAs(const std::string& title)
    {
        check(m_writer->SetTitle(title), "PDF title");
        const path target = m_work.folder() / ("document-" + std::to_string(++m_saves) + ".pdf");
        check(m_writer->SaveDocument(target.string()), "save PDF document " + target.string());
        // The document is read by whoever may read its first page.
        std::error_code error;
        const auto permissions = std::filesystem::status(m_firstPage, error).permissions();
        if (!error) std::filesystem::permissions(target, permissions, error);
        if (error) kf::core::logWarning("document " + target.string() + " keeps owner-only permissions: " + error.message());
        return target;
    }

    static void replace(const path& from, const path& to)
    {
        const DWORD error = kf::core::moveFile(from, to, true);
        if (error != ERROR_SUCCESS) kf::core::throwWin32(error, "name the document " + to.string());
    }

    // The page reduced to the batch's output resolution, held in memory under a name in the work folder
    // for the writer, which runs in this process; none when the page is within it. A page the scan holds
    // in memory is read from there, never copied.
    std::optional<path> reducedCopy(const path& page) const
    {
        const double maxX = m_settings.xResolution > 0 ? m_settings.xResolution : m_settings.yResolution;
        const double maxY = m_settings.yResolution > 0 ? m_settings.yResolution : m_settings.xResolution;
        if (maxX <= 0) return std::nullopt;
        const kf::image::ImageInfo info = kf::image::readImageInfo(page);
        if (info.dpiX <= maxX && info.dpiY <= maxY) return std::nullopt;
        std::shared_ptr<const kf::image::Bitmap> source = kf::image::heldPage(page);
        if (!source) source = std::make_shared<const kf::image::Bitmap>(kf::image::readImage(page));
        std::optional<kf::image::Bitmap> reduced = reducedToOutputResolution(*source, maxX, maxY);
        if (!reduced) return std::nullopt;
        source.reset();
        const path copy = m_work.folder() / ("page-" + std::to_string(m_pages + 1) + ".bmp");
        kf::image::holdPage(copy, std::move(*reduced));
        return copy;
    }

    const ConversionSettings& m_settings;
    WorkFolder m_work;
    ComPtr<IPageBinderConverter> m_writer;
    path m_firstPage;
    path m_published;
    int m_pages = 0;
    int m_saves = 0;
    bool m_isSaved = false;
};

// Multi-page documents (KFTRANSFER_MPAGE) from the first page to a document boundary; otherwise one
// document per page, complete when the page returns.
class PdfSink final : public PageSink {
public:
    explicit PdfSink(const ConversionSettings& settings) : m_settings(settings)
    {
        createWriter();   // the batch fails at once when the writer is missing
    }

    ~PdfSink() override
    {
        // A batch released without being closed still keeps every page it converted.
        try {
            closeDocument();
        } catch (const std::exception& e) {
            kf::core::logError(std::string("PDF document not completed: ") + e.what());
        }
    }

    path addPage(const path& pageFile) override
    {
        if (!(m_settings.transfer & KFTRANSFER_MPAGE)) {
            PdfDocumentFile single(pageFile, m_settings);
            single.add(pageFile);
            return single.save();
        }
        if (!m_document) {
            auto document = std::make_unique<PdfDocumentFile>(pageFile, m_settings);
            document->add(pageFile);
            // The first page is published at once, so the document's path is there from its first page on;
            // later pages join the file when the document closes.
            document->save();
            m_document = std::move(document);
            return m_document->published();
        }
        m_document->add(pageFile);
        return m_document->published();
    }

    void closeDocument() override
    {
        auto document = std::move(m_document);
        if (document) document->save();
    }

private:
    const ConversionSettings& m_settings;
    std::unique_ptr<PdfDocumentFile> m_document;
};

} // namespace

LONG pdfQualityFor(DWORD pdfQuality)
{
    const DWORD quality = pdfQuality & kQualityBits;
    if (quality >= 1 && quality <= 35) return PDFQUALITY_LOW;
    if (quality <= 70) return PDFQUALITY_MEDIUM;
    return PDFQUALITY_PREMIUM;
}

std::unique_ptr<PageSink> openPdfSink(const ConversionSettings& settings)
{
    return std::make_unique<PdfSink>(settings);
}

} // namespace kf::conversion
