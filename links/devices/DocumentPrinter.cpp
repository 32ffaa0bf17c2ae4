#include "links/devices/DocumentPrinter.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/print/PrintJob.h"
#include "platform/print/PrintSettings.h"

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

// The image of one document, read once and kept while consecutive pages need it.
class ImageCache {
public:
    explicit ImageCache(const std::vector<std::string>& documents) : m_documents(documents) {}
    const kf::print::PrintImage* get(std::size_t document)
    {
        if (m_index == document) return m_image ? &*m_image : nullptr;
        m_image.reset();
        m_index = document;
        try {
            m_image.emplace(m_documents[document]);
        } catch (const std::exception& e) {
            logError("Devices: \"" + m_documents[document] + "\" cannot be printed: " + e.what());
        }
        return m_image ? &*m_image : nullptr;
    }

private:
    const std::vector<std::string>& m_documents;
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

    // Which copies of each document went into the job, page by page.
    std::vector<std::uint32_t> printed(documents.size(), 0);
    int jobId = 0;
    try {
        kf::print::JobOptions sent = settingsFor(device, options);
        sent.insert(sent.end(), jobOptions.begin(), jobOptions.end());
        kf::print::PrintJob job(device.PrinterName, caps, kPrintJobTitle, sent);
        ImageCache images(documents);
        const auto plan = planPages(documents.size(), copies, options.CollateCopies);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const PlannedPage page = plan[i];
            const kf::print::PrintImage* image = images.get(page.document);
            std::optional<kf::print::PagePlacement> placement;
            if (image) placement = layoutPage(geometryOf(*image), geometryOf(caps), options.Layout);
            if (image && !placement)
                logError("Devices: \"" + documents[page.document] + "\" gives no resolution; its page is not printed");
            if (placement) {
                job.addPage(*image, *placement, documents[page.document]);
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

    HRESULT result = S_OK;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        if (printed[d] != copies) {
            logError("Devices: \"" + documents[d] + "\" printed " + std::to_string(printed[d]) + " of " +
                     std::to_string(copies) + " copies in job " + std::to_string(jobId) + "; the file stays");
            result = E_FAIL;
            continue;
        }
        std::error_code error;
        if (!std::filesystem::remove(documents[d], error) && error)
            logWarning("Devices: \"" + documents[d] + "\" was printed but could not be removed: " + error.message());
    }
    return result;
}

} // namespace kf::links::devices
