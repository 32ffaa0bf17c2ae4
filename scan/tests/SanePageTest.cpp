// The page loop on the SANE device object over the test backend's flatbed (test:0): an A4 colour page at
// 300 dpi becomes one page file of exactly that size and mode.
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Jpeg.h"
#include "platform/image/PageMemory.h"
#include "scan/DevicePageLoop.h"
#include "scan/JobSettings.h"
#include "scan/PageNames.h"
#include "scan/ScanJob.h"
#include "scan/ScanParameters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// SANE reads its configuration once: every call of this program sees only the test backend.
const bool kSaneConfigured = [] {
    ::setenv("SANE_CONFIG_DIR", KF_SANE_CONFIG_DIR, 1);
    return true;
}();

// The SANE device object's class (outside/sane/SaneScanner.h).
constexpr CLSID kSaneScanner = makeGuid("3F1C7B52-8E4D-4A69-9C0B-2D5E7A1F6B34");

std::int32_t le32(const std::string& bytes, std::size_t at)
{
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Starts a job on the device's flatbed and sets its scan parameters. test:0 has a feeder too, which a scan
// before this one leaves loaded: the page comes from the flatbed.
void beginFlatbedJob(IKFTDevice* device, _KFSCANINFO& record, kf::scan::JobSettings& settings, kf::scan::ScanJob& job)
{
    settings.config.ScanHardware = KFSCANHRDW_FLATBED;
    job.eventId = 1;
    job.friendlyName = job.shortName = "SANE test";
    record.Value = 0;
    LONG status = -1;
    ASSERT_EQ(device->QueryValue(kf::device::BeginJob, &record, nullptr, &status), S_OK);
    ASSERT_EQ(status, 0);
    kf::scan::PrepareScanParameters(job, settings, device, record);
    settings.event.flags &= ~KFCNFGFLAG_USEADF;
}

TEST(SanePage, TestBackendFlatbedGivesOneA4ColourPageOfTheConfiguredSize)
{
    kf::testing::TempRoot root;
    ASSERT_EQ(kf::com::runRegistrar({KF_SANE_SCANNER_MODULE}), 0);
    ComPtr<IKFTDevice> device;
    ASSERT_EQ(CoCreateInstance(kSaneScanner, nullptr, CLSCTX_INPROC_SERVER, IID_IKFTDevice, device.putVoid()), S_OK);
    _KFSCANINFO* raw = nullptr;
    ASSERT_EQ(device->GetScanInfo(&raw), S_OK);
    const kf::com::TaskMemPtr<_KFSCANINFO> record(raw);
    ASSERT_GT(record->Flatbed, 0) << "test:0 is a flatbed";

    kf::scan::JobSettings settings;
    settings.event.transfer = KFTRANSFER_BMP;
    settings.config.DataType = KFCNFGMODE_COLOR;
    settings.config.Xresolution = settings.config.Yresolution = 300;
    settings.config.PageWidth = 8268;  // A4: 210 × 297 mm
    settings.config.PageHeight = 11693;
    kf::scan::ScanJob job;
    beginFlatbedJob(device.get(), *record, settings, job);
    if (HasFatalFailure()) return;
    EXPECT_EQ(record->WidthPixels, 2480);
    EXPECT_EQ(record->Lines, 3507);
    kf::scan::ExpandJobTokens(job, settings, device.get(), settings.firstNameTemplate, *record);
    ASSERT_NO_THROW(kf::scan::RunDevicePageLoop(job, settings, device.get(), *record));

    ASSERT_EQ(job.pageQueue.size(), 1u);
    const std::string bmp = kf::core::readFile(job.pageQueue[0].pageFile);
    const std::int32_t width = le32(bmp, 18), height = le32(bmp, 22);
    std::uint16_t bits = 0;
    std::memcpy(&bits, bmp.data() + 28, 2);
    EXPECT_EQ(width, 2480);
    EXPECT_EQ(bits, 24) << "colour";
    EXPECT_EQ(height, record->Lines) << "every line the device delivered, bottom-up";
    // The test backend measures its area in whole millimetres, so the page may end one line early.
    EXPECT_NEAR(height, 3507, 1);
    EXPECT_EQ(bmp.size(), 54u + static_cast<std::size_t>(2480 * 3) * static_cast<std::size_t>(height));
}

// A JPEG job on the plain road codes the page while the test backend's frame comes in, a few kilobytes a
// read: the coder runs ahead of the scan and takes each block as soon as it is final. The JPEG must be the
// one the conversion codes from the held page, pixel for pixel of the test backend's colour pattern.
TEST(SanePage, JpegCodedWhileTheFrameComesInIsTheJpegOfTheHeldPage)
{
    kf::testing::TempRoot root;
    ASSERT_EQ(kf::com::runRegistrar({KF_SANE_SCANNER_MODULE}), 0);
    struct Case {
        const char* why;
        DWORD mode;
        LONG dpi;
        DWORD quality;
    };
    const Case cases[] = {
        {"grey at 100 dpi", KFCNFGMODE_GREY, 100, 0},
        {"colour at 150 dpi", KFCNFGMODE_COLOR, 150, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ComPtr<IKFTDevice> device;
        ASSERT_EQ(CoCreateInstance(kSaneScanner, nullptr, CLSCTX_INPROC_SERVER, IID_IKFTDevice, device.putVoid()), S_OK);
        _KFSCANINFO* raw = nullptr;
        ASSERT_EQ(device->GetScanInfo(&raw), S_OK);
        const kf::com::TaskMemPtr<_KFSCANINFO> record(raw);
        kf::scan::JobSettings settings;
        settings.event.transfer = KFTRANSFER_JPG;
        settings.event.JPGQuality = c.quality;
        settings.config.DataType = c.mode;
        settings.config.Xresolution = settings.config.Yresolution = c.dpi;
        settings.config.PageWidth = 5827; // A5: 148 × 210 mm
        settings.config.PageHeight = 8268;
        // Neutral tones: the device's own gamma (100), no saturation or hue change.
        settings.config.ToneMap.Saturation = 50;
        settings.config.ToneMap.Hue = 180;
        settings.config.ToneMap.RedGamma = settings.config.ToneMap.GreenGamma = settings.config.ToneMap.BlueGamma =
            settings.config.ToneMap.GreyGamma = 100;
        kf::scan::ScanJob job;
        beginFlatbedJob(device.get(), *record, settings, job);
        if (HasFatalFailure()) return;
        kf::scan::ExpandJobTokens(job, settings, device.get(), settings.firstNameTemplate, *record);
        ASSERT_NO_THROW(kf::scan::RunDevicePageLoop(job, settings, device.get(), *record));

        ASSERT_EQ(job.pageQueue.size(), 1u);
        const int quality = c.quality ? static_cast<int>(c.quality) : 75;
        EXPECT_EQ(job.jpegQualityWhileScanning, quality);
        const std::string page = job.pageQueue[0].pageFile;
        const auto held = kf::image::heldPage(page);
        ASSERT_TRUE(held) << "the page waits in memory for its conversion";
        ASSERT_EQ(held->height(), record->Lines);
        ASSERT_EQ(held->bitsPerPixel(), c.mode == KFCNFGMODE_COLOR ? 24 : 8);
        const auto coded = kf::image::takeCodedJpeg(page, quality);
        ASSERT_TRUE(coded) << "the page was coded while it was scanned";
        EXPECT_EQ(*coded, kf::image::encodeJpeg(*held, quality));
        kf::image::dropPage(page);
    }
}

} // namespace
