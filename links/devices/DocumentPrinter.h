#pragma once
// Prints a job's documents on one device with a button's print options: image files one image per page
// (every page of a multi-page TIFF), PDF documents as they are, and removes each file once the print server
// has accepted every copy of its pages.
#include "links/devices/DeviceList.h"
#include "links/devices/PrintOptions.h"
#include "platform/core/HResult.h"
#include "platform/print/PrintJob.h"

#include <string>
#include <vector>

namespace kf::links::devices {

// The print job's document name.
constexpr const char* kPrintJobTitle = "Keyfold 4.6 Print Link";

// One page of the job: which page of the documents (counted over every page of every document), which copy.
struct PlannedPage {
    std::size_t document = 0;
    std::uint32_t copy = 0;
    friend bool operator==(const PlannedPage&, const PlannedPage&) = default;
};

// The pages in print order: collated, every page once per round; otherwise each page's copies together.
std::vector<PlannedPage> planPages(std::size_t documents, std::uint32_t copies, bool collate);

// Prints documents on device. Answers S_OK when every page printed and every file is gone; E_INVALIDARG
// (nothing printed, nothing removed) for copies below 1, past 32 bits or past what the printer takes;
// E_FAIL when the printer cannot be reached or refuses a job (the files of that job stay) or when a page
// could not be printed (its file stays). Each PDF document is a job of its own; the images share one. profile names the button's settings in the log. jobOptions go to the
// print server with the job as they are (a fax's "phone").
HRESULT printDocuments(const DeviceRecord& device, const PrintOptions& options, const std::vector<std::string>& documents,
                       const std::string& profile, const kf::print::JobOptions& jobOptions = {});

} // namespace kf::links::devices
