// The page worker's output delivery: at the end of a job that neither delivered each page at once nor
// separated documents, the converted outputs go to the event's link and to each extra destination.
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "scan/JobSettings.h"
#include "scan/PageWorker.h"
#include "scan/ScanJob.h"

namespace fs = std::filesystem;

namespace kf::scan {

namespace {

struct Output {
    fs::path file;
    std::string secondName;
};

// The conversion error of a failed output delivery; 0 for one that is skipped.
DWORD conversionErrorForDelivery(DWORD handOffCode)
{
    return handOffCode == kHandOffBadClassId ? 0 : conversionErrorForHandOff(handOffCode);
}

} // namespace

void PageWorker::deliverOutputs()
{
    std::vector<Output> outputs;
    bool queueEmpty = false;
    {
        std::lock_guard lock(m_job.pageQueueLock);
        queueEmpty = m_job.pageQueue.empty();
        std::error_code ec;
        for (const auto& entry : m_job.pageQueue) {
            if (!entry.converted || entry.outputFile.empty() || !fs::exists(entry.outputFile, ec)) continue;
            outputs.push_back({entry.outputFile, entry.secondName});
            // Multi-page output: the first output is the document that holds every page.
            if (m_multiPage && !m_jobSeparation) break;
        }
    }
    LinkHandOff& links = *m_handOff;
    const auto& extras = links.destinations().extraDestinations;

    // Staging: every extra destination gets its own copies before any link can move an output.
    std::vector<DeliveryDocuments> staged(extras.size());
    bool isHtml = false;
    for (std::size_t d = 0; d < extras.size(); ++d) {
        for (const auto& output : outputs) {
            std::optional<fs::path> copy;
            try {
                copy = links.copyForDelivery(output.file, links.stagingFolder(d), links.deliveryName(output.file, output.secondName));
            } catch (...) {
                kf::core::hresultFromCurrentException("staging an output for an extra destination");
            }
            if (output.file.string().find(".HTML") != std::string::npos) isHtml = true;
            staged[d].push_back(copy);
        }
    }

    for (std::size_t d = 0; d <= extras.size(); ++d) {
        links.signalProgress();
        if (d > 0 && isHtml) links.sleep(2000);
        DeliveryDocuments documents;
        if (d == 0) {
            if (queueEmpty) {
                kf::core::logError("the job's queue holds no page: nothing to deliver");
                m_job.conversionError = 5;
                continue;
            }
            for (const auto& output : outputs) documents.push_back(links.nameForOwnLink(output.file, output.secondName));
        } else {
            std::error_code ec;
            for (const auto& copy : staged[d - 1])
                if (!copy || fs::exists(*copy, ec)) documents.push_back(copy);
        }
        const auto result = links.deliver(d == 0 ? links.destinations().link : extras[d - 1], documents, false);
        if (result.code != kHandOffDelivered)
            if (const DWORD error = conversionErrorForDelivery(result.code)) m_job.conversionError = error;
    }
    // What the links were given is theirs now (see LinkHandOff): nothing is removed here.
}

} // namespace kf::scan
