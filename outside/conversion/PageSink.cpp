#include "outside/conversion/PageSink.h"

#include "outside/conversion/OutputFiles.h"
#include "outside/conversion/PageImage.h"
#include "platform/core/HResult.h"
#include "platform/image/ImageFile.h"
#include "platform/image/TiffWriter.h"

namespace kf::conversion {

namespace {

using kf::image::Bitmap;
using kf::image::ImageFormat;
using std::filesystem::path;

bool limitsResolution(const ConversionSettings& settings)
{
    return settings.xResolution > 0 || settings.yResolution > 0;
}

// Reads a page file (which also proves it whole) and brings it to the batch's output resolution.
Bitmap readPage(const path& pageFile, const ConversionSettings& settings)
{
    return atOutputResolution(kf::image::readImage(pageFile), settings.xResolution, settings.yResolution);
}

// Format 0: the page file is delivered as it is.
class PageFileSink final : public PageSink {
public:
    path addPage(const path& pageFile) override
    {
        if (kf::image::detectImageFormat(pageFile) == ImageFormat::Unknown)
            throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), pageFile.string() + " is no picture");
        return pageFile;
    }
};

// One picture file per page, beside the page file.
class ImageFilesSink final : public PageSink {
public:
    ImageFilesSink(ImageFormat format, const ConversionSettings& settings) : m_format(format), m_settings(settings) {}

    path addPage(const path& pageFile) override
    {
        const Bitmap page = readPage(pageFile, m_settings);
        // A BMP page already at its final resolution is its own BMP output.
        if (m_format == ImageFormat::Bmp && !limitsResolution(m_settings) &&
            kf::image::detectImageFormat(pageFile) == ImageFormat::Bmp)
            return pageFile;
        const std::string_view extension = kf::image::extensionFor(m_format);
        WorkFile work(pageFile, extension);
        kf::image::writeImage(work.path(), page, writeOptionsFor(m_format, page, m_settings.jpegQuality));
        return work.publish(withExtension(pageFile, extension));
    }

private:
    ImageFormat m_format;
    const ConversionSettings& m_settings;
};

// One multi-page TIFF per document, named after its first page. The document is complete after every
// page: each page is appended to a copy of it that replaces it only when written, so a page that fails
// leaves the pages before it as they were, and no page is coded twice.
class TiffDocumentSink final : public PageSink {
public:
    explicit TiffDocumentSink(const ConversionSettings& settings) : m_settings(settings) {}

    path addPage(const path& pageFile) override
    {
        // TIFF pages (a device's Group 4 data) are copied with their coded strips as they are.
        const bool copyCoded =
            !limitsResolution(m_settings) && kf::image::detectImageFormat(pageFile) == ImageFormat::Tiff;
        Bitmap page;
        if (!copyCoded) page = readPage(pageFile, m_settings);   // before the document is touched
        const auto addTo = [&](kf::image::TiffWriter& writer) {
            if (copyCoded)
                writer.addPagesOf(pageFile);
            else
                writer.addPage(page, writeOptionsFor(ImageFormat::Tiff, page, m_settings.jpegQuality).tiff);
            writer.commit();
        };
        if (m_document.empty()) {
            WorkFile work(pageFile, ".tif");
            kf::image::TiffWriter writer(work.path());
            addTo(writer);
            m_document = work.publish(withExtension(pageFile, ".tif"));
        } else {
            kf::image::TiffWriter writer(m_document, kf::image::TiffWriter::Mode::Append);
            addTo(writer);
        }
        return m_document;
    }

    void closeDocument() override { m_document.clear(); }

private:
    const ConversionSettings& m_settings;
    path m_document;
};

} // namespace

std::unique_ptr<PageSink> openPageSink(const ConversionSettings& settings)
{
    const OutputFormat format = outputFormatFor(settings.transfer);
    switch (format.kind) {
    case OutputKind::PageFile: return std::make_unique<PageFileSink>();
    case OutputKind::ImageFiles: return std::make_unique<ImageFilesSink>(format.image, settings);
    case OutputKind::TiffDocument: return std::make_unique<TiffDocumentSink>(settings);
    case OutputKind::Pdf:
        // TODO: a sink over the PDF writer component, once it is built and registered.
        throw kf::core::HResultError(CONVERSION_E_FORMATUNAVAILABLE, "PDF output needs the PDF writer, which is not available");
    case OutputKind::OcrText:
        // TODO: a sink over the OCR bridge of highest priority in the OCR bridge category, once one exists.
        throw kf::core::HResultError(CONVERSION_E_FORMATUNAVAILABLE, "text output needs an OCR engine; none is available");
    }
    throw kf::core::HResultError(E_UNEXPECTED, "unknown output kind");
}

OcrEngine findOcrEngine()
{
    // TODO: ask the OCR bridges registered in the OCR bridge category for their capabilities and take the
    // one of highest priority, once a bridge exists.
    return {};
}

} // namespace kf::conversion
