#pragma once
// One print job of image pages, sent to a queue as a single PDF that is streamed to the print server
// while the pages are drawn (no file in between). Pages are laid out by the caller in device pixels of
// the printer's default page (PrinterCapabilities).
#include "platform/print/Printers.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kf::print {

// Print system options as (name, value) pairs.
using JobOptions = std::vector<std::pair<std::string, std::string>>;
// Options from the print system's text form ("name=value name2='a b'"); malformed parts are left out.
JobOptions parseJobOptions(const std::string& text);

// A page image read from a file and checked, ready to be drawn. JPEG files are embedded as they are;
// other formats are decoded and embedded as pixels.
class PrintImage {
public:
    // Page (from 0) of the file; a TIFF has one page per image, the other formats one. Throws HResultError
    // when the file cannot be read or decoded (a missing file, a cut-short JPEG, a page the file lacks).
    explicit PrintImage(const std::filesystem::path& file, int page = 0);
    ~PrintImage();
    PrintImage(PrintImage&&) noexcept;
    PrintImage& operator=(PrintImage&&) noexcept;

    int width() const;
    int height() const;
    double dpiX() const;   // 0 when the file gives no resolution
    double dpiY() const;

    struct Impl;
    Impl& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// Where an image lands on the page: device pixels from the printable corner (offsetX, offsetY).
struct PagePlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool turnClockwise = false;   // the image is drawn turned 90 degrees clockwise into the box
};

class PrintJob {
public:
    // Creates the job with the given title on the queue, with copies 1 and no scaling by the printer, plus
    // the extra options. Throws HResultError E_FAIL with the print system's text when
    // the job is refused.
    PrintJob(const std::string& queue, const PrinterCapabilities& caps, const std::string& title,
             const JobOptions& extraOptions = {});
    // A job that was not finished is cancelled.
    ~PrintJob();
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    // Draws image as one new page. documentKey names the image's document, so that its copies are
    // embedded once. Throws HResultError when the page cannot be drawn.
    void addPage(const PrintImage& image, const PagePlacement& placement, const std::string& documentKey);
    int pageCount() const;
    // The print server's id of the job.
    int jobId() const;

    // Ends the document and answers the job id once the server accepted the job. Throws HResultError
    // E_FAIL (the job is cancelled) when it did not, or when no page was added.
    int finish();
    // Cancels the job; nothing is printed.
    void cancel() noexcept;

    // The options among extraOptions that the queue supports and that keep our layout and copies;
    // the others are left out with a warning each.
    static JobOptions usableOptions(const std::string& queue, const JobOptions& extraOptions);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::print
