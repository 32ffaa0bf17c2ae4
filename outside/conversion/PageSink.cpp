#include "outside/conversion/PageSink.h"

#include "outside/conversion/OcrPageSink.h"
#include "outside/conversion/OutputFiles.h"
#include "outside/conversion/PageImage.h"
#include "outside/conversion/PdfSink.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/BmpToJpeg.h"
#include "platform/image/ImageFile.h"
#include "platform/image/PageMemory.h"
#include "platform/image/TiffWriter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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
        const bool atItsResolution = !limitsResolution(m_settings);
        if (m_format == ImageFormat::Jpeg && atItsResolution)
            if (auto coded = kf::image::takeCodedJpeg(pageFile, m_settings.jpegQuality)) return writeCoded(pageFile, *coded);
        // A page the scan holds in memory is coded straight from its pixels when it needs no reduction.
        const auto held = atItsResolution ? kf::image::heldPage(pageFile) : nullptr;
        // A JPEG of a BMP page file at its resolution is coded from the file a band of rows at a time, never
        // holding the page; reading every row proves the file whole as reading it at once does.
        if (m_format == ImageFormat::Jpeg && atItsResolution && !held && kf::image::detectImageFormat(pageFile) == ImageFormat::Bmp) {
            const std::string_view extension = kf::image::extensionFor(ImageFormat::Jpeg);
            WorkFile work(pageFile, extension);
            if (kf::image::writeJpegOfBmp(pageFile, work.path(), m_settings.jpegQuality)) return work.publish(withExtension(pageFile, extension));
        }
        const std::shared_ptr<const Bitmap> read = held ? nullptr : std::make_shared<const Bitmap>(readPage(pageFile, m_settings));
        const Bitmap& page = held ? *held : *read;
        // A BMP page already at its final resolution is its own BMP output.
        if (m_format == ImageFormat::Bmp && atItsResolution && kf::image::detectImageFormat(pageFile) == ImageFormat::Bmp) return pageFile;
        const std::string_view extension = kf::image::extensionFor(m_format);
        WorkFile work(pageFile, extension);
        kf::image::writeImage(work.path(), page, writeOptionsFor(m_format, page, m_settings.jpegQuality));
        return work.publish(withExtension(pageFile, extension));
    }

private:
    // The JPEG coded while the page was scanned: the bytes writeImage would have coded from its pixels.
    static path writeCoded(const path& pageFile, const std::vector<std::uint8_t>& jpeg)
    {
        const std::string_view extension = kf::image::extensionFor(ImageFormat::Jpeg);
        WorkFile work(pageFile, extension);
        kf::core::writeFileAtomically(work.path(), {reinterpret_cast<const char*>(jpeg.data()), jpeg.size()});
        return work.publish(withExtension(pageFile, extension));
    }

    ImageFormat m_format;
    const ConversionSettings& m_settings;
};

// One multi-page TIFF per document, named after its first page. The first page is published as a
// complete one-page document; later pages go to one appending writer that copies the document once and
// replaces it when the document closes, so a long document costs one copy, not one per page. A page that
// fails rebuilds the appended part from the page files already taken (they stay until delivery), so a
// bad page never costs the pages before it. Pages the scan held in memory are let go once taken: a
// rebuild that needs one of them fails, and the failure names its page.
class TiffDocumentSink final : public PageSink {
public:
    explicit TiffDocumentSink(const ConversionSettings& settings) : m_settings(settings) {}

    ~TiffDocumentSink() override
    {
        // A batch released without being closed still keeps every page it converted.
        try {
            commitAppended();
        } catch (const std::exception& e) {
            kf::core::logError(std::string("multi-page document not completed: ") + e.what());
        }
    }

    path addPage(const path& pageFile) override
    {
        if (m_document.empty()) {
            WorkFile work(pageFile, ".tif");
            kf::image::TiffWriter writer(work.path());
            addTo(writer, pageFile);
            writer.commit();
            m_document = work.publish(withExtension(pageFile, ".tif"));
            return m_document;
        }
        try {
            if (!m_appender) m_appender.emplace(m_document, kf::image::TiffWriter::Mode::Append);
            addTo(*m_appender, pageFile);
            m_appended.push_back(pageFile);
        } catch (...) {
            rebuildAppended();
            throw;
        }
        return m_document;
    }

    void closeDocument() override
    {
        commitAppended();
        m_document.clear();
    }

private:
    void addTo(kf::image::TiffWriter& writer, const path& pageFile) const
    {
        // A page the scan holds in memory is coded from there, never copied.
        if (const auto held = kf::image::heldPage(pageFile)) {
            const std::optional<Bitmap> reduced = reducedToOutputResolution(*held, m_settings.xResolution, m_settings.yResolution);
            const Bitmap& page = reduced ? *reduced : *held;
            writer.addPage(page, writeOptionsFor(ImageFormat::Tiff, page, m_settings.jpegQuality).tiff);
            return;
        }
        // TIFF pages (a device's Group 4 data) are copied with their coded strips as they are.
        if (!limitsResolution(m_settings) && kf::image::detectImageFormat(pageFile) == ImageFormat::Tiff) {
            writer.addPagesOf(pageFile);
            return;
        }
        const Bitmap page = readPage(pageFile, m_settings);
        writer.addPage(page, writeOptionsFor(ImageFormat::Tiff, page, m_settings.jpegQuality).tiff);
    }

    void commitAppended()
    {
        if (!m_appender) return;
        m_appender->commit();
        m_appender.reset();
        m_appended.clear();
    }

    // Starts the appending writer again with the pages taken since the document was last written.
    void rebuildAppended()
    {
        m_appender.reset();
        if (m_appended.empty()) return;
        m_appender.emplace(m_document, kf::image::TiffWriter::Mode::Append);
        for (const auto& taken : m_appended) addTo(*m_appender, taken);
    }

    const ConversionSettings& m_settings;
    path m_document;
    std::optional<kf::image::TiffWriter> m_appender;
    std::vector<path> m_appended; // pages in m_appender, not yet in m_document
};

} // namespace

std::unique_ptr<PageSink> openPageSink(const ConversionSettings& settings, const std::function<OcrEngine()>& ocrEngine)
{
    const OutputFormat format = outputFormatFor(settings.transfer);
    switch (format.kind) {
    case OutputKind::PageFile: return std::make_unique<PageFileSink>();
    case OutputKind::ImageFiles: return std::make_unique<ImageFilesSink>(format.image, settings);
    case OutputKind::TiffDocument: return std::make_unique<TiffDocumentSink>(settings);
    case OutputKind::Pdf: return openPdfSink(settings);
    case OutputKind::OcrText: return openOcrSink(settings, ocrEngine ? ocrEngine() : findOcrEngine());
    }
    throw kf::core::HResultError(E_UNEXPECTED, "unknown output kind");
}

} // namespace kf::conversion
