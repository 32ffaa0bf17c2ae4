// What the page worker asks of the conversion component when it opens a batch and when it enhances a page
// without an engine. The real component keeps these values without showing them, so a recording
// component stands in for it here; the worker's tests run the real one.
#include "platform/com/ComObject.h"
#include "platform/core/SpecialFolders.h"
#include "platform/image/ImageFile.h"
#include "platform/image/testing/ImageTesting.h"
#include "scan/ConversionSetup.h"
#include "scan/PageEnhancement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace kf::scan;
namespace fs = std::filesystem;

namespace {

// Formats up to four numbers into one record. They are taken as long so that they match %ld and
// %lX whatever integer type the caller has; arguments the format does not use are ignored, and
// text beyond 127 characters would be cut.
std::string text(const char* format, long a = 0, long b = 0, long c = 0, long d = 0)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
    return buffer;
}

// Writes left, top, right, bottom, so an area filled in another order shows up as a different
// string.
std::string area(const KFAREA& r) { return text("%ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom); }

// Notes the calls under test as text in one list, so that a comparison checks values and order
// together. Methods that only answer E_NOTIMPL leave no entry, so a call to one of them would not
// show in the list.
class RecordingConversion final : public kf::com::ComObject<RecordingConversion, IKFConversion> {
public:
    std::vector<std::string> calls;
    HRESULT openAnswer = S_OK;
    // By default plays a component that cannot straighten, which the straightening test relies on.
    HRESULT straightenAnswer = E_NOTIMPL;

    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT OpenBatch(DWORD flags, HWND, DWORD message, HANDLE) override
    {
        // Recorded before answering, so a refused batch still shows its flags.
        calls.push_back(text("OpenBatch 0x%lX 0x%lX", flags, message));
        return openAnswer;
    }
    HRESULT ConvertPage(const BSTR&, BSTR*) override { return E_NOTIMPL; }
    HRESULT SetJpegQuality(DWORD q) override { return record(text("SetJpegQuality %ld", q)); }
    HRESULT CloseBatch() override { return record("CloseBatch"); }
    HRESULT SetPdfQuality(DWORD q) override { return record(text("SetPdfQuality 0x%lX", q)); }
    HRESULT SetXResolution(LONG dpi) override { return record(text("SetXResolution %ld", dpi)); }
    HRESULT SetYResolution(LONG dpi) override { return record(text("SetYResolution %ld", dpi)); }
    HRESULT SetBitonalMode(LONG v) override { return record(text("SetBitonalMode %ld", v)); }
    HRESULT CropPage(const BSTR&, LONG value, KFAREA other, KFAREA content) override
    {
        return record(text("CropPage %ld ", value) + area(other) + " " + area(content));
    }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT ConvertFile(const BSTR&, DWORD, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetPageCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT Reserved19() override { return E_NOTIMPL; }
    HRESULT ShowFormatOptions(HWND, LONG) override { return E_NOTIMPL; }
    // Reads the first and the last of eight values, so v must point to at least eight; the test's
    // tone values, 50 to 90, become "50 90".
    HRESULT SetToneValues(const LONG* v) override { return record(text("SetToneValues %ld %ld", v[0], v[7])); }
    HRESULT GetEngineCapabilities(DWORD*, BSTR*) override { return E_NOTIMPL; }
    HRESULT Reserved23() override { return E_NOTIMPL; }
    HRESULT StraightenPage(const BSTR&, LONG value, KFAREA second, KFAREA first, DWORD flags) override
    {
        calls.push_back(text("StraightenPage %ld ", value) + area(second) + " " + area(first) + text(" 0x%lX", flags));
        return straightenAnswer;
    }

private:
    HRESULT record(std::string call)
    {
        calls.push_back(std::move(call));
        return S_OK;
    }
};

// Runs BeginConversion once for each row and compares its answer, the recorded calls and the two
// values it hands back through pointers.
TEST(BeginConversion, OpensTheBatchWithTheJobsFlagsAndPassesItsOptionsInOrder)
{
    struct Case {
        const char* why;
        DWORD transfer;
        DWORD pdfQuality;
        DWORD dataType;
        LONG moire;
        bool virtualReScan;
        HRESULT openAnswer;
        DWORD answer;
        DWORD pdfQualityAfter;
        bool driverMode;
        std::vector<std::string> calls;
    };
    // In the PDF rows that ask for PDF/A, 0x40000000 moves from the quality into the OpenBatch
    // flags, and 0x40000032 leaves the quality 0x32, which is 50. On the JPEG row the bit is
    // dropped without reaching the flags. Once a batch is open, tone values are expected for
    // colour and grey, SetBitonalMode 1 for bitonal, and neither for KFCNFGMODE_TWAIN, the one row
    // that turns driverMode on.
    const Case cases[] = {
        {"PDF/A asked for a PDF event", KFTRANSFER_PDF, 0x40000032, KFCNFGMODE_COLOR, 0, false, S_OK, 0, 0x32, false,
         {"OpenBatch 0x40010008 0x40C", "SetXResolution 300", "SetJpegQuality 75", "SetPdfQuality 0x32",
          "SetToneValues 50 90"}},
        {"PDF/A asked for a searchable PDF event", KFTRANSFER_OCR | KFTRANSFER_SPDF, 0x40000046, KFCNFGMODE_GREY, 0,
         false, S_OK, 0, 0x46, false,
         {"OpenBatch 0x40400400 0x40C", "SetJpegQuality 75", "SetPdfQuality 0x46", "SetToneValues 50 90"}},
        {"PDF/A bit on a JPEG event is only cleared", KFTRANSFER_JPG, 0x40000032, KFCNFGMODE_BITONAL, 0, false, S_OK, 0,
         0x32, false, {"OpenBatch 0x20002 0x40C", "SetJpegQuality 75", "SetPdfQuality 0x32", "SetBitonalMode 1"}},
        {"VirtualReScan and grey tones", KFTRANSFER_TIFF, 0, KFCNFGMODE_GREY, 0, true, S_OK, 0, 0, false,
         {"OpenBatch 0xB0004 0x40C", "SetJpegQuality 75", "SetPdfQuality 0x0", "SetToneValues 50 90"}},
        {"moire removal passes the configured resolutions", KFTRANSFER_PNG, 0, KFCNFGMODE_TWAIN, 1, false, S_OK, 0, 0,
         true, {"OpenBatch 0x2000 0x40C", "SetJpegQuality 75", "SetPdfQuality 0x0", "SetXResolution 200",
                "SetYResolution 250"}},
        {"a refused batch answers 7 and passes nothing", KFTRANSFER_PDF, 0, KFCNFGMODE_COLOR, 0, false,
         CONVERSION_E_FORMATUNAVAILABLE, 7, 0, false, {"OpenBatch 0x10008 0x40C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Zeroed, so the fields a row does not set reach BeginConversion as 0.
        _KFCONFIG config{};
        config.DataType = c.dataType;
        config.Xresolution = 300;
        config.Moire = c.moire;
        // BeginConversion changes the quality through the pointer, so it gets a copy and the row
        // stays as it was.
        DWORD pdfQuality = c.pdfQuality;
        ConversionSettings settings;
        settings.transfer = c.transfer;
        settings.jpgQuality = 75;
        settings.pdfQuality = &pdfQuality;
        settings.config = &config;
        settings.toneValues = std::array<LONG, 8>{50, 0, 180, 100, 100, 100, 100, 90};
        // Different from the 300 in config, so the calls show which source was used: 300 on the
        // first PDF row, 200 and 250 on the moire row.
        settings.configuredXResolution = 200;
        settings.configuredYResolution = 250;
        const auto conversion = RecordingConversion::make();
        conversion->openAnswer = c.openAnswer;
        bool driverMode = false;
        EXPECT_EQ(BeginConversion(settings, conversion.get(), &driverMode, c.virtualReScan), c.answer);
        EXPECT_EQ(conversion->calls, c.calls);
        EXPECT_EQ(pdfQuality, c.pdfQualityAfter);
        EXPECT_EQ(driverMode, c.driverMode);
    }
}

class PageEnhancerTest : public ::testing::Test {
protected:
    fs::path writePage(const std::string& name, const kf::image::Bitmap& bitmap)
    {
        const fs::path file = kf::core::ensureFolder(kf::core::Folder::Temp) / name;
        kf::image::writeImage(file, bitmap);
        return file;
    }
};

TEST_F(PageEnhancerTest, CropsByTheFirstAreaInTheComponentsOrder)
{
    const auto page = writePage("crop.bmp", kf::image::testing::makePage(80, 60, 150, true));
    const auto conversion = RecordingConversion::make();
    int cleaned = 0;
    EnhancementSettings settings;
    settings.edgeCleanupMode = 1;
    // Counts the cleanups in place of treating the file, so the test can tell that the callback
    // ran once for the page.
    settings.edgeCleanup = [&](const fs::path&) { ++cleaned; };
    PageEnhancer enhancer(settings);
    PageToEnhance entry;
    entry.pageFile = page.string();
    entry.crop = true;
    entry.firstArea = {10, 70, 5, 50};  // left, right, top, bottom as the queue keeps them
    enhancer.enhance(entry, conversion.get());
    // 10, 70, 5, 50 comes out as 10,5,70,50 because the two middle numbers change places. The area
    // goes in as the content; the value and the other area stay zero.
    EXPECT_EQ(conversion->calls, std::vector<std::string>{"CropPage 0 0,0,0,0 10,5,70,50"});
    EXPECT_EQ(cleaned, 1);

    entry.straightenMode = 7;  // software straightening asked: the filter does it, not the crop
    // The same recorder is used again, so the first crop has to go before an empty list can prove
    // anything.
    conversion->calls.clear();
    enhancer.enhance(entry, conversion.get());
    EXPECT_TRUE(conversion->calls.empty());
}

TEST_F(PageEnhancerTest, UnavailableStraighteningLeavesThePageAsScannedAndWarnsOnce)
{
    const auto image = kf::image::testing::makePage(80, 60, 150, true);
    const auto page = writePage("skewed.bmp", image);
    const auto conversion = RecordingConversion::make();
    // One enhancer for both calls, because the count of unstraightened pages is kept across pages
    // and must reach 2.
    PageEnhancer enhancer(EnhancementSettings{});
    PageToEnhance entry;
    entry.pageFile = page.string();
    entry.straightenMode = kStraightenByDevice;
    entry.deviceValue = -3;
    entry.endorser = true;
    entry.blackBackground = true;
    entry.crop = true;
    entry.firstArea = {1, 2, 3, 4};
    entry.secondArea = {5, 6, 7, 8};
    enhancer.enhance(entry, conversion.get());
    enhancer.enhance(entry, conversion.get());
    // 1, 2, 3, 4 is recorded as 1,3,2,4 and 5, 6, 7, 8 as 5,7,6,8, with the second area ahead of
    // the first. Only the first call is compared; what follows it is left open.
    EXPECT_EQ(conversion->calls.front(), "StraightenPage -3 5,7,6,8 1,3,2,4 0x2016");
    EXPECT_EQ(enhancer.unstraightenedPages(), 2);
    // Reads the file back from disk: two failed attempts must not have changed its pixels.
    EXPECT_TRUE(kf::image::testing::sameColours(kf::image::readImage(page), image)) << "the page stays as scanned";
}

TEST_F(PageEnhancerTest, BlankTestAndBitonalPolarity)
{
    kf::image::Bitmap white(160, 200, 1);
    white.setResolution(150, 150);
    white.setPalette({{255, 255, 255, 0}, {0, 0, 0, 0}});  // colour 0 white
    // A 0 bit is colour 0, so zero bytes make the page white; the whole stride is filled, padding
    // included.
    for (int y = 0; y < white.height(); ++y) std::fill_n(white.row(y), white.stride(), 0x00);
    const auto page = writePage("white.bmp", white);
    const auto conversion = RecordingConversion::make();
    struct Case {
        const char* why;
        bool removes;
        LONG separationCount;
        DWORD transfer;
        bool blank;
        std::vector<std::string> calls;
    };
    // The three rows use the same white page, so the false in the last one can come only from the
    // blank test being left out. The settings of the first two differ only in the transfer, which
    // ties the polarity call to TIFF.
    const Case cases[] = {
        {"TIFF tells the polarity of a page whose colour 0 is white", true, 0, KFTRANSFER_TIFF, true, {"SetBitonalMode 2"}},
        {"JPEG leaves the polarity alone", true, 0, KFTRANSFER_JPG, true, {}},
        {"separation by count without removal skips the blank test", false, 3, KFTRANSFER_JPG, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EnhancementSettings settings;
        settings.removesBlankPages = c.removes;
        settings.jobSeparationPageCount = c.separationCount;
        settings.transfer = c.transfer;
        settings.dataType = KFCNFGMODE_BITONAL;
        // Settings are given at construction, so each row needs an enhancer of its own; the
        // recorder is shared and cleared instead.
        PageEnhancer enhancer(settings);
        conversion->calls.clear();
        PageToEnhance entry;
        entry.pageFile = page.string();
        EXPECT_EQ(enhancer.enhance(entry, conversion.get()), c.blank);
        EXPECT_EQ(conversion->calls, c.calls);
    }
}

} // namespace
