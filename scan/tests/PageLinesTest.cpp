// The lines a scanner delivers, written into page files by the device page loop on the virtual scanner:
// line sizes shorter or longer than a page row, and line sizes that do not fit the scan's pixels.
#include "platform/com/TaskMemory.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "scan/DevicePageLoop.h"
#include "scan/JobSettings.h"
#include "scan/PageNames.h"
#include "scan/PageQueue.h"
#include "scan/ScanJob.h"
#include "scan/ScanParameters.h"
#include "scan/tests/DriverTestSupport.h"
#include "shared/ResourceStrings.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace fs = std::filesystem;
using kf::core::HResultError;

namespace kf::scan::testing {
namespace {

constexpr DWORD kDeviceParametersEvent = 0xFFFF;

// What one job left behind.
struct Outcome {
    HRESULT raised = S_OK;
    std::string message;
    std::vector<std::string> pages; // the queued pages' bytes
    std::vector<std::string> files; // the temporary folder's entries after the job
};

class PageLines : public DriverTest {
  protected:
    PageLines() { kf::shared::SetResourceModule("JobRunner"); }

    // One flatbed job of a page of widthThousandths x 3 inches at 100 dpi in mode, on a fresh scanner of the
    // description; with kDeviceParametersEvent the scanner's own scan (the description's [Scan]) instead.
    Outcome scan(const std::string& deviceKeys, _KFCNFGMODE mode, LONG widthThousandths, DWORD eventId = 1)
    {
        JobSettings settings;
        settings.event.transfer = KFTRANSFER_BMP;
        std::strcpy(settings.event.name, "Scan");
        settings.config.DataType = mode;
        settings.config.Xresolution = settings.config.Yresolution = 100;
        settings.config.PageWidth = widthThousandths;
        settings.config.PageHeight = 3000;
        settings.config.ScanHardware = KFSCANHRDW_FLATBED;
        ScanJob job;
        job.friendlyName = job.shortName = "Desk Scanner";
        job.eventId = eventId;

        Outcome outcome;
        const ComPtr<IKFTDevice> device = createDevice(addScanner(deviceKeys));
        _KFSCANINFO* raw = nullptr;
        EXPECT_EQ(device->GetScanInfo(&raw), S_OK);
        const kf::com::TaskMemPtr<_KFSCANINFO> record(raw);
        record->Value = 0;
        EXPECT_EQ(DeviceCommand(device.get(), kf::device::BeginJob, record.get()), 0);
        PrepareScanParameters(job, settings, device.get(), *record);
        ExpandJobTokens(job, settings, device.get(), settings.firstNameTemplate, *record);
        try {
            RunDevicePageLoop(job, settings, device.get(), *record);
        } catch (const HResultError& e) {
            outcome.raised = e.hresult();
            outcome.message = e.what();
        }
        for (const PageQueueEntry& entry : job.pageQueue)
            outcome.pages.push_back(kf::core::readFile(entry.pageFile));
        const fs::path temp = kf::core::ensureFolder(kf::core::Folder::Temp);
        for (const auto& entry : fs::directory_iterator(temp))
            outcome.files.push_back(entry.path().filename().string());
        // The next job starts with an empty folder.
        for (const PageQueueEntry& entry : job.pageQueue)
            kf::core::deleteFile(entry.pageFile);
        return outcome;
    }
};

TEST_F(PageLines, LinesOfAnyLengthThatHoldTheirPixelsFillThePageRows)
{
    // Each page is compared with the page of a device whose lines already have the row's length, which
    // the loop writes unchanged.
    struct Case {
        const char* why;
        _KFCNFGMODE mode;
        LONG width;               // thousandths of an inch, at 100 dpi
        std::string lines;        // the device's line length
        std::string rowLongLines; // a device with lines of the page's row length
    };
    const Case cases[] = {
        {"bitonal, 10 pixels: lines of 2 bytes in rows of 4", KFCNFGMODE_BITONAL, 100, "", "LineBytes=4\n"},
        {"grey, 5 pixels: lines of 5 bytes in rows of 8", KFCNFGMODE_GREY, 50, "", "LineBytes=8\n"},
        {"colour, 100 pixels: lines padded to 400 bytes in rows of 300", KFCNFGMODE_COLOR, 1000, "LineBytes=400\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome reference = scan(c.rowLongLines, c.mode, c.width);
        ASSERT_EQ(reference.raised, S_OK) << reference.message;
        ASSERT_EQ(reference.pages.size(), 1u);
        const Outcome outcome = scan(c.lines, c.mode, c.width);
        ASSERT_EQ(outcome.raised, S_OK) << outcome.message;
        ASSERT_EQ(outcome.pages.size(), 1u);
        EXPECT_EQ(outcome.pages[0].size(), reference.pages[0].size());
        EXPECT_TRUE(outcome.pages[0] == reference.pages[0])
            << "the page holds the scanner's pixels, its rows padded with zeros";
    }
}

TEST_F(PageLines, LinesShorterThanTheirPixelsFailTheJobAndLeaveNothing)
{
    struct Case {
        const char* why;
        std::string description;
        _KFCNFGMODE mode;
        LONG width;
        DWORD eventId;
    };
    const Case cases[] = {
        {"colour, 100 pixels in lines of 100 bytes", "LineBytes=100\n", KFCNFGMODE_COLOR, 1000, 1},
        {"grey, 200 pixels in lines of 4 bytes", "LineBytes=4\n", KFCNFGMODE_GREY, 2000, 1},
        {"the scanner's own scan of 100 colour pixels in lines of 100 bytes",
         "LineBytes=100\n[Scan]\nMode=color\nResolution=100\nPageWidth=1000\nPageHeight=3000\n", KFCNFGMODE_COLOR, 1000,
         kDeviceParametersEvent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome outcome = scan(c.description, c.mode, c.width, c.eventId);
        EXPECT_EQ(outcome.raised, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << outcome.message;
        EXPECT_NE(outcome.message.find("lines of"), std::string::npos) << outcome.message;
        EXPECT_TRUE(outcome.pages.empty());
        EXPECT_EQ(outcome.files, std::vector<std::string>{}) << "no page and no companion is left";
    }
}

} // namespace
} // namespace kf::scan::testing
