#include "links/devices/DocumentPrinter.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/ImageFile.h"
#include "platform/print/PdfDocumentJob.h"
#include "platform/print/PrintJob.h"
#include "platform/print/PrintSettings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

namespace kf::links::devices {
namespace {

using kf::core::logError;
using kf::core::logWarning;

// The printer settings to apply: only those chosen for the driver the queue has now.
kf::print::JobOptions settingsFor(const DeviceRecord& device, const PrintOptions& options)
{
    if (options.DevMode.empty()) return {};
    const auto settings = kf::print::decodePrintSettings(options.DevMode);
    if (!settings) {
        logWarning("Devices: the stored printer settings are not readable; \"" + device.PrinterName +
                   "\" prints with its defaults");
        return {};
    }
    if (settings->driver != device.DriverName) {
        logWarning("Devices: the stored printer settings were made for \"" + settings->driver + "\", not \"" +
                   device.DriverName + "\"; \"" + device.PrinterName + "\" prints with its defaults");
        return {};
    }
    return kf::print::PrintJob::usableOptions(device.PrinterName, kf::print::parseJobOptions(settings->options));
}

// One page of a document: a TIFF gives a page per image, every other file one.
struct PageSource {
    std::size_t document = 0;
    int page = 0;
};

// Every page of every document, in order. A file whose pages cannot be counted counts as one page: reading
// that page fails and says why.
std::vector<PageSource> pageSources(const std::vector<std::string>& documents)
{
    std::vector<PageSource> sources;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        int pages = 1;
        try {
            pages = std::max(1, kf::image::imagePageCount(documents[d]));
        } catch (const std::exception&) {
            pages = 1;
        }
        for (int page = 0; page < pages; ++page) sources.push_back({d, page});
    }
    return sources;
}

// The image of one page, read once and kept while consecutive pages of the job need it.
class ImageCache {
public:
    ImageCache(const std::vector<std::string>& documents, const std::vector<PageSource>& sources)
        : m_documents(documents), m_sources(sources)
    {
    }
    const kf::print::PrintImage* get(std::size_t source)
    {
        if (m_index == source) return m_image ? &*m_image : nullptr;
        m_image.reset();
        m_index = source;
        const PageSource& page = m_sources[source];
        try {
            m_image.emplace(m_documents[page.document], page.page);
        } catch (const std::exception& e) {
            logError("Devices: page " + std::to_string(page.page + 1) + " of \"" + m_documents[page.document] +
                     "\" cannot be printed: " + e.what());
        }
        return m_image ? &*m_image : nullptr;
    }

private:
    const std::vector<std::string>& m_documents;
    const std::vector<PageSource>& m_sources;
    std::size_t m_index = static_cast<std::size_t>(-1);
    std::optional<kf::print::PrintImage> m_image;
};

ImageGeometry geometryOf(const kf::print::PrintImage& image)
{
    return {image.width(), image.height(), static_cast<std::int32_t>(image.dpiX()),
            static_cast<std::int32_t>(image.dpiY())};
}

PageGeometry geometryOf(const kf::print::PrinterCapabilities& caps)
{
    return {caps.pageWidth, caps.pageHeight, caps.offsetX, caps.offsetY, caps.dpiX, caps.dpiY};
}

} // namespace

std::vector<PlannedPage> planPages(std::size_t documents, std::uint32_t copies, bool collate)
{
    std::vector<PlannedPage> pages;
    pages.reserve(documents * copies);
    if (collate) {
        for (std::uint32_t copy = 0; copy < copies; ++copy)
            for (std::size_t document = 0; document < documents; ++document) pages.push_back({document, copy});
    } else {
        for (std::size_t document = 0; document < documents; ++document)
            for (std::uint32_t copy = 0; copy < copies; ++copy) pages.push_back({document, copy});
    }
    return pages;
}

namespace {

// Prints the image documents in one job; see printDocuments.
HRESULT printImages(const DeviceRecord& device, const PrintOptions& options, const std::vector<std::string>& documents,
                    const kf::print::PrinterCapabilities& caps, std::uint32_t copies, const kf::print::JobOptions& jobOptions)
{
    // Every page of a multi-page document (a TIFF) is printed; the plan counts pages, not files. Which
    // copies of each page went into the job:
    const std::vector<PageSource> sources = pageSources(documents);
    std::vector<std::uint32_t> printed(sources.size(), 0);
    int jobId = 0;
    try {
        kf::print::JobOptions sent = settingsFor(device, options);
        sent.insert(sent.end(), jobOptions.begin(), jobOptions.end());
        kf::print::PrintJob job(device.PrinterName, caps, kPrintJobTitle, sent);
        ImageCache images(documents, sources);
        const auto plan = planPages(sources.size(), copies, options.CollateCopies);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const PlannedPage page = plan[i];
            const std::string& file = documents[sources[page.document].document];
            const kf::print::PrintImage* image = images.get(page.document);
            std::optional<kf::print::PagePlacement> placement;
            if (image) placement = layoutPage(geometryOf(*image), geometryOf(caps), options.Layout);
            if (image && !placement) logError("Devices: \"" + file + "\" gives no resolution; its page is not printed");
            if (placement) {
                // Each page of a document is an image of its own; its copies share one embedded image.
                job.addPage(*image, *placement, file + "#" + std::to_string(sources[page.document].page));
                ++printed[page.document];
                continue;
            }
            // A failed page ends its round (collated) or the rest of its document's copies.
            while (i + 1 < plan.size() &&
                   (options.CollateCopies ? plan[i + 1].copy == page.copy : plan[i + 1].document == page.document))
                ++i;
        }
        jobId = job.finish();
    } catch (const std::exception& e) {
        logError(std::string("Devices: the print job did not go through and the files stay: ") + e.what());
        return E_FAIL;
    }

    // A file is removed only when every copy of every one of its pages went into the job.
    HRESULT result = S_OK;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        bool whole = true;
        for (std::size_t s = 0; s < sources.size(); ++s) {
            if (sources[s].document != d || printed[s] == copies) continue;
            logError("Devices: page " + std::to_string(sources[s].page + 1) + " of \"" + documents[d] + "\" printed " +
                     std::to_string(printed[s]) + " of " + std::to_string(copies) + " copies in job " +
                     std::to_string(jobId) + "; the file stays");
            whole = false;
        }
        if (!whole) {
            result = E_FAIL;
            continue;
        }
        std::error_code error;
        if (!std::filesystem::remove(documents[d], error) && error)
            logWarning("Devices: \"" + documents[d] + "\" was printed but could not be removed: " + error.message());
    }
    return result;
}

// Prints a PDF document as it is, in a job of its own: the print server's filters render its pages and
// make the copies, collated or not, fitted to the page or at their actual size. The file is removed once
// the server accepted the job.
HRESULT printPdf(const DeviceRecord& device, const PrintOptions& options, const std::string& document,
                 std::uint32_t copies, const kf::print::JobOptions& jobOptions)
{
    kf::print::JobOptions sent = settingsFor(device, options);
    sent.insert(sent.end(), jobOptions.begin(), jobOptions.end());
    sent.emplace_back("copies", std::to_string(copies));
    sent.emplace_back("multiple-document-handling", options.CollateCopies ? "separate-documents-collated-copies"
                                                                          : "separate-documents-uncollated-copies");
    sent.emplace_back("print-scaling", options.Layout.ActualSize ? "none" : "fit");
    int jobId = 0;
    try {
        jobId = kf::print::printPdfDocument(device.PrinterName, kPrintJobTitle, document, sent);
    } catch (const std::exception& e) {
        logError("Devices: \"" + document + "\" was not printed and stays: " + e.what());
        return E_FAIL;
    }
    std::error_code error;
    if (!std::filesystem::remove(document, error) && error)
        logWarning("Devices: \"" + document + "\" was printed in job " + std::to_string(jobId) +
                   " but could not be removed: " + error.message());
    return S_OK;
}

} // namespace

HRESULT printDocuments(const DeviceRecord& device, const PrintOptions& options, const std::vector<std::string>& documents,
                       const std::string& profile, const kf::print::JobOptions& jobOptions)
{
    const std::string button = profile.empty() ? std::string("the global settings") : "profile \"" + profile + "\"";
    if (!options.Copies || *options.Copies < 1) {
        logError("Devices: " + button + " asks for \"" + options.CopiesText + "\" copies; nothing was printed on \"" +
                 device.PrinterName + "\" and the files stay");
        return E_INVALIDARG;
    }
    const std::uint32_t copies = *options.Copies;

    kf::print::PrinterCapabilities caps;
    try {
        caps = kf::print::readCapabilities(device.PrinterName);
    } catch (const std::exception& e) {
        logError(std::string("Devices: nothing was printed and the files stay: ") + e.what());
        return E_FAIL;
    }
    if (caps.maxCopies > 0 && copies > static_cast<std::uint32_t>(caps.maxCopies)) {
        logError("Devices: " + button + " asks for " + std::to_string(copies) + " copies, \"" + device.PrinterName +
                 "\" takes at most " + std::to_string(caps.maxCopies) + "; nothing was printed and the files stay");
        return E_INVALIDARG;
    }
    if (documents.empty()) {
        logWarning("Devices: the job has no documents; nothing to print on \"" + device.PrinterName + "\"");
        return S_OK;
    }

    // A PDF document goes to the print server as it is; image files are laid out page by page.
    std::vector<std::string> images;
    HRESULT result = S_OK;
    for (const std::string& document : documents) {
        if (!kf::print::isPdfDocument(document)) {
            images.push_back(document);
        } else if (FAILED(printPdf(device, options, document, copies, jobOptions))) {
            result = E_FAIL;
        }
    }
    if (!images.empty() && FAILED(printImages(device, options, images, caps, copies, jobOptions))) result = E_FAIL;
    return result;
}

} // namespace kf::links::devices
