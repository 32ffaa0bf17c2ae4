// The print layer against the private cupsd of the test run and its cups-pdf queues.
#include "platform/core/Process.h"
#include "platform/image/ImageFile.h"
#include "platform/print/PrintJob.h"
#include "platform/print/Printers.h"
#include "platform/print/testing/PrivateCups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kf::print::PrinterCapabilities;

#define REQUIRE_PRIVATE_CUPS() \
    if (!kf::testing::hasPrivateCups()) GTEST_SKIP() << "needs the cups_server fixture (run through ctest)"

TEST(PrintServer, ListsEveryQueueWithItsPortAndDriver)
{
    REQUIRE_PRIVATE_CUPS();
    const auto queues = kf::print::listQueues();
    std::vector<std::string> names;
    for (const auto& q : queues) names.push_back(q.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"KF-Adobe", "KF-Bench", "KF-Closed", "KF-Mono300", "KF-PDF", "Office-Fax"}));
    const auto pdf = std::find_if(queues.begin(), queues.end(), [](const auto& q) { return q.name == "KF-PDF"; });
    ASSERT_NE(pdf, queues.end());
    EXPECT_EQ(pdf->deviceUri, "cups-pdf:/");
    EXPECT_EQ(pdf->makeAndModel, "KF PDF Writer");
    EXPECT_FALSE(pdf->isFax);
    EXPECT_EQ(kf::print::countPrinters(), 6);
}

TEST(PrintServer, CapabilitiesAreTheDefaultPageInDevicePixels)
{
    REQUIRE_PRIVATE_CUPS();
    struct Case { const char* why; const char* queue; PrinterCapabilities expected; };
    // 12 pt margins: 100 pixels at 600 dpi, 50 at 300 dpi; the driver's A4 (595 x 842 pt) is 2,479 x 3,508
    // pixels at 300 dpi.
    const Case cases[] = {
        {"Letter, 600 dpi, colour", "KF-PDF", {600, 600, 5100, 6600, 100, 100, 24, 0}},
        {"A4, 300 dpi, monochrome", "KF-Mono300", {300, 300, 2479, 3508, 50, 50, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const PrinterCapabilities caps = kf::print::readCapabilities(c.queue);
        EXPECT_EQ(caps.dpiX, c.expected.dpiX);
        EXPECT_EQ(caps.dpiY, c.expected.dpiY);
        EXPECT_EQ(caps.pageWidth, c.expected.pageWidth);
        EXPECT_EQ(caps.pageHeight, c.expected.pageHeight);
        EXPECT_EQ(caps.offsetX, c.expected.offsetX);
        EXPECT_EQ(caps.offsetY, c.expected.offsetY);
        EXPECT_EQ(caps.bitsPerPixel, c.expected.bitsPerPixel);
        EXPECT_GT(caps.maxCopies, 1);
    }
    try {
        kf::print::readCapabilities("No-Such-Queue");
        ADD_FAILURE() << "a queue that does not exist has no capabilities";
    } catch (const kf::core::HResultError& e) {
        EXPECT_EQ(e.hresult(), E_FAIL);
        EXPECT_NE(std::string(e.what()).find("No-Such-Queue"), std::string::npos) << e.what();
    }
}

TEST(PrintServer, RefusedJobThrowsAndAJobWithoutPagesIsCancelled)
{
    REQUIRE_PRIVATE_CUPS();
    const PrinterCapabilities caps = kf::print::readCapabilities("KF-PDF");
    EXPECT_THROW(kf::print::PrintJob("KF-Closed", caps, "refused"), kf::core::HResultError);

    int cancelled = 0;
    {
        kf::print::PrintJob job("KF-PDF", caps, "no pages");
        cancelled = job.jobId();
        EXPECT_THROW(job.finish(), kf::core::HResultError);
    }
    EXPECT_EQ(kf::testing::jobState(cancelled), "canceled");

    const fs::path image = fs::temp_directory_path() / ("kf-print-one-" + std::to_string(kf::core::currentProcessId()) + ".png");
    kf::image::Bitmap bitmap(30, 40, 24);
    bitmap.setResolution(100, 100);
    kf::image::writeImage(image, bitmap);
    kf::print::PrintJob job("KF-PDF", caps, "one page");
    job.addPage(kf::print::PrintImage(image), {0, 0, 60, 80, false}, image.string());
    EXPECT_EQ(job.finish(), job.jobId());
    EXPECT_NE(kf::testing::jobState(job.jobId()), "canceled");
    fs::remove(image);
}

TEST(PrintServer, PrinterSettingsThatUndoTheLayoutOrAreUnsupportedAreLeftOut)
{
    REQUIRE_PRIVATE_CUPS();
    const kf::print::JobOptions asked = kf::print::parseJobOptions(
        "copies=2 collate=true number-up=4 fit-to-page=true print-scaling=fill media=iso_a4_210x297mm sides=sideways");
    const kf::print::JobOptions kept = kf::print::PrintJob::usableOptions("KF-PDF", asked);
    EXPECT_EQ(kept, (kf::print::JobOptions{{"media", "iso_a4_210x297mm"}}));
}

} // namespace
