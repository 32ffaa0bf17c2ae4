// The scan parameters on the virtual scanner's record: OCR and moiré resolutions, the enhancement
// engines' colour mode, and the deskew set-up with the real deskew filter in the class table.
#include "interfaces/IKFImgFilter.h"
#include "platform/com/Registrar.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "scan/JobSettings.h"
#include "scan/ScanJob.h"
#include "scan/ScanParameters.h"
#include "scan/tests/DriverTestSupport.h"

#include <cstring>
#include <functional>

namespace kf::scan::testing {
namespace {

// Checks how PrepareScanParameters turns a job's settings and a device's record into the values a
// scan runs with. The fixture keeps settings and job across calls, while prepare makes a new
// device, takes its record and hands them all to the function. The function writes to the settings
// as well as to the job and the record, so tests that loop over cases set the fields they depend
// on again at each turn. Software deskew also needs registerFilter to run before prepare.
constexpr const char* kFlatbed = "Flatbed=1\nFeeder=0\n";
constexpr const char* kDeskewFlatbed = "Flatbed=1\nFeeder=0\nCapabilities=DESKEW\n";

// Starts from a plain colour flatbed job at 300 dpi, which each test then alters. Page sizes are
// in thousandths of an inch, so a PageWidth of 8500 comes to 8500 * 300 / 1000 = 2550 pixels.
class ScanParameters : public DriverTest {
protected:
    ScanParameters()
    {
        settings.event.transfer = KFTRANSFER_BMP;
        settings.config.DataType = KFCNFGMODE_COLOR;
        settings.config.Xresolution = settings.config.Yresolution = 300;
        settings.config.PageWidth = 8500;
        settings.config.PageHeight = 11000;
        settings.config.ScanHardware = KFSCANHRDW_FLATBED;
        settings.config.ToneMap.RedGamma = settings.config.ToneMap.GreenGamma = settings.config.ToneMap.BlueGamma = 22;
        job.eventId = 1;
    }

    // Prepares the record of a fresh device of the description; tweak changes the device's record first.
    void prepare(const std::string& deviceKeys, const std::function<void(_KFSCANINFO&)>& tweak = {})
    {
        device = createDevice(addScanner(deviceKeys));
        _KFSCANINFO* raw = nullptr;
        ASSERT_EQ(device->GetScanInfo(&raw), S_OK);
        // The caller owns the task memory that GetScanInfo hands out. Holding it in the fixture
        // keeps the record readable after prepare returns, and the next prepare releases it here.
        record.reset(raw);
        // An empty std::function tests false, so callers that pass no tweak get the record just as
        // the device gave it.
        if (tweak) tweak(*record);
        EXPECT_TRUE(PrepareScanParameters(job, settings, device.get(), *record));
    }

    // Runs the filter module's own registration. It has to come before prepare, which otherwise
    // finds no filter and goes on without software straightening.
    void registerFilter() { ASSERT_EQ(kf::com::runRegistrar({KF_FILTERBOX_MODULE}), 0); }

    // Reads the file that the log is currently set to, so a test must call configureLogFile before
    // the code whose messages it wants to see.
    std::string log() const { return kf::core::readFile(kf::core::logFilePath()); }

    JobSettings settings;
    ScanJob job;
    ComPtr<IKFTDevice> device;
    kf::com::TaskMemPtr<_KFSCANINFO> record;
};

TEST_F(ScanParameters, OcrKeepsPagesBetween200And300DpiUnlessTheEngineChooses)
{
    struct Case { const char* why; LONG dpi; bool omniPage16; LONG scanned; };
    const Case cases[] = {
        {"too coarse for OCR", 150, false, 200},
        {"finer than OCR needs", 600, false, 300},
        {"within the range", 240, false, 240},
        {"the OmniPage 16 engine reads any resolution", 150, true, 150},
        {"... and at 600 dpi too", 600, true, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        settings.event.transfer = KFTRANSFER_OCR | 0x1;
        settings.config.Xresolution = c.dpi;
        // The offset of one tells a kept value from a replaced one: 240 leaves Y at 241, while 150
        // raises both X and Y to 200.
        settings.config.Yresolution = c.dpi + 1; // follows X only when X is out of range
        // Set again at each turn because the preparation clears Moire in the settings themselves,
        // and a leftover 0 would make the check below pass without testing anything.
        settings.config.Moire = 1;
        settings.config.Mirror = 1;
        settings.omniPage16 = c.omniPage16;
        prepare(kFlatbed);
        EXPECT_EQ(record->Xresolution, c.scanned);
        EXPECT_EQ(record->Yresolution, c.scanned == c.dpi ? c.dpi + 1 : c.scanned);
        EXPECT_EQ(settings.config.Moire, 0) << "OCR pages are never descreened";
        EXPECT_EQ(record->Mirror, 0);
    }
}

TEST_F(ScanParameters, MoireScansAt400AndKeepsTheConfiguredResolution)
{
    settings.config.Moire = 1;
    settings.config.Xresolution = settings.config.Yresolution = 300;
    prepare(kFlatbed);
    EXPECT_EQ(record->Xresolution, 400);
    EXPECT_EQ(record->Yresolution, 400);
    EXPECT_EQ(job.configuredXResolution, 300) << "the conversion brings pages back to this";
    EXPECT_EQ(job.configuredYResolution, 300);
    // 8500 * 400 / 1000 gives 3400 pixels; a window measured at the configured 300 dpi would have
    // 2550 and cut the scanned line short.
    EXPECT_EQ(record->WidthPixels, 8500 * 400 / 1000) << "the window is measured at the scanned resolution";
}

TEST_F(ScanParameters, EnhancementEnginesGetGreyOrColourScansAndDoTheirOwnCropAndDeskew)
{
    // An engine is present when vrs is set or lucenta is not empty. The last row has neither, and
    // its vrsConfig of "1" shows that this string alone does not lift a bitonal job to colour.
    struct Case { const char* why; bool vrs; const char* lucenta; const char* vrsConfig; DWORD configured; LONG dataType; LONG bits; };
    const Case cases[] = {
        {"bitonal with VirtualReScan: grey", true, "", "0", KFCNFGMODE_BITONAL, KFSCANMODE_GREY, 8},
        {"bitonal, VirtualReScan set for colour", true, "", "1;x", KFCNFGMODE_BITONAL, KFSCANMODE_COLOR, 24},
        {"bitonal, the engine detects colour", true, "AutoColorDetect=1;", "", KFCNFGMODE_BITONAL, KFSCANMODE_COLOR, 24},
        {"grey 16 with the Lucenta engine: grey", false, "AutoCrop=1;", "", KFCNFGMODE_GREY16, KFSCANMODE_GREY, 8},
        {"colour stays colour", true, "", "0", KFCNFGMODE_COLOR, KFSCANMODE_COLOR, 24},
        {"no engine: bitonal stays", false, "", "1", KFCNFGMODE_BITONAL, KFSCANMODE_BITONAL, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        settings.virtualReScan = c.vrs;
        settings.enhancement = c.lucenta;
        std::strcpy(settings.config.VRSConfig, c.vrsConfig);
        settings.config.DataType = c.configured;
        // Crop must be switched on again for every row, since a row with an engine leaves it at 0
        // and the last row expects to find it still at 1.
        settings.config.Crop = settings.config.Deskew = 1;
        prepare(kDeskewFlatbed);
        EXPECT_EQ(record->DataType, c.dataType);
        EXPECT_EQ(record->PixelBits, c.bits);
        const bool engine = c.vrs || *c.lucenta;
        EXPECT_EQ(settings.config.Crop, engine ? 0 : 1);
        // Without an engine the crop request reaches the device through this AutoBack bit; with
        // one, the bit stays clear so that the page is not cropped twice.
        EXPECT_EQ(record->AutoBack & KFAUTOBACK_CONTENT_AREAS_FIRST, engine ? 0 : KFAUTOBACK_CONTENT_AREAS_FIRST);
        // The last row arrives at the same two values by another way: it has no engine, but this
        // test does not register the filter, so there is none to create.
        EXPECT_EQ(job.straightenMode, 0u);
        EXPECT_FALSE(job.deskewFilter) << "the engine straightens: no filter is made";
    }
}

TEST_F(ScanParameters, Grey16WithoutEngineAveragesTheRecordsGammas)
{
    settings.config.DataType = KFCNFGMODE_GREY16;
    // These gammas differ from the 22 in the job's tone map, so the result shows which set was
    // used: (10 + 20 + 34) / 3 is 21 in whole numbers, where the job's own would average 22.
    prepare(kFlatbed, [](_KFSCANINFO& r) { r.RedGamma = 10, r.GreenGamma = 20, r.BlueGamma = 34; });
    EXPECT_EQ(record->DataType, KFSCANMODE_GREY16);
    EXPECT_EQ(record->PixelBits, 16);
    for (int i : {3, 4, 5, 6, 7}) EXPECT_EQ(job.toneValues[i], 21) << "tone value " << i;
}

TEST_F(ScanParameters, DeskewIsLeftToDevicesThatStraightenThemselves)
{
    // Mode 4 stands for straightening in the device and comes with the 0x4 bit in AutoBack and
    // Deskew left on. Mode 0 means nobody straightens, and Deskew is then cleared in the settings.
    // No row needs the filter, so it is not registered here.
    struct Case { const char* why; std::string keys; DWORD dataType; LONG supportedBits; DWORD mode; LONG autoBackAdded; LONG deskewAfter; };
    const Case cases[] = {
        {"no DESKEW word: never deskews", kFlatbed, KFCNFGMODE_COLOR, 0, 0, 0, 0},
        {"sheet-fed: the device straightens", "Flatbed=0\nSheetFed=1\nCapabilities=DESKEW\n", KFCNFGMODE_COLOR, 0, 4, 0x4, 1},
        {"straightens in the device (0x800)", kDeskewFlatbed, KFCNFGMODE_GREY, 0x800, 4, 0x4, 1},
        {"SCANEX_AUTOSKEW", "Flatbed=1\nCapabilities=DESKEW,SCANEX_AUTOSKEW\n", KFCNFGMODE_BITONAL, 0, 4, 0x4, 1},
        {"grey 16 is not straightened", kDeskewFlatbed, KFCNFGMODE_GREY16, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        settings.config.Deskew = 1;
        settings.config.Crop = 0;
        settings.config.DataType = c.dataType;
        // The job has to ask for hardware that the described device has, so the choice is read
        // from the same keys that build the device.
        settings.config.ScanHardware = c.keys.find("SheetFed=1") != std::string::npos ? KFSCANHRDW_SHEETFED : KFSCANHRDW_FLATBED;
        // Declared outside the lambda, which captures it by reference, so that the value put in
        // the record can still be compared after prepare returns.
        LONG compression = 0;
        prepare(c.keys, [&](_KFSCANINFO& r) {
            r.SupportedDataTypes |= c.supportedBits;
            r.Compression = compression = 0x00320000; // a quality word the job must keep
            r.DataType = KFSCANMODE_GREY16;            // not a mode the deskew set-up hands back
        });
        EXPECT_EQ(job.straightenMode, c.mode);
        EXPECT_EQ(settings.config.Deskew, c.deskewAfter);
        EXPECT_EQ(record->AutoBack & KFAUTOBACK_CONTENT_AREAS_SECOND, c.autoBackAdded);
        EXPECT_FALSE(job.deskewFilter);
        // Grey 16 is the one row whose mode cannot be straightened, so its compression is expected
        // to be 0; the first row is not deskewed either but keeps its compression.
        const LONG expected = c.dataType == KFCNFGMODE_GREY16 ? 0 : compression;
        EXPECT_EQ(record->Compression, expected) << "a mode the filter cannot take clears the compression";
    }
}

TEST_F(ScanParameters, SoftwareStraighteningWidensTheWindowThroughTheFilterAndKeepsTheJobsRecord)
{
    registerFilter();
    settings.config.Deskew = 1;
    settings.config.Crop = 1;
    settings.config.DataType = KFCNFGMODE_BITONAL;
    settings.config.PageWidth = 6000;   // narrower than the bed, so the window can grow on both sides
    settings.config.PageHeight = 9000;
    const LONG compression = 0x00500000;
    prepare(kDeskewFlatbed, [&](_KFSCANINFO& r) { r.Compression = compression; });
    ASSERT_TRUE(job.deskewFilter) << "made once for the job";
    EXPECT_GE(job.straightenMode, 5u) << "the filter's key, never one of the scan process's own modes";
    EXPECT_EQ(record->Compression, compression);
    // Compared whole rather than through a mask, so a stray extra bit fails too. The crop bit is
    // present because no enhancement engine takes over the cropping.
    EXPECT_EQ(record->AutoBack, KFAUTOBACK_CONTENT_AREAS_FIRST | KFAUTOBACK_CONTENT_AREAS_SECOND);
    EXPECT_EQ(record->DataType, KFSCANMODE_BITONAL) << "the job's mode is restored after the filter's grey request";
    EXPECT_EQ(record->Window.xPos, 0);
    // 1800 + 150 gives 1950 pixels, and the lines below come to 2700 + 150 = 2850; half an inch is
    // 150 at 300 dpi.
    EXPECT_EQ(record->WidthPixels, 6000 * 300 / 1000 + 150) << "half an inch more; the window starts at the bed's left edge";
    EXPECT_EQ(record->Lines, 9000 * 300 / 1000 + 150) << "half an inch more below";
    // One bit per pixel, rounded up to whole bytes and then to a multiple of four: 1950 pixels
    // need 244 bytes, which is already such a multiple.
    EXPECT_EQ(record->WidthBytes, ((record->WidthPixels + 7) / 8 + 3) / 4 * 4) << "the line fits the widened window";

    // A second job of the same process gets a key of its own.
    const DWORD first = job.straightenMode;
    ScanJob second;
    second.eventId = 1;
    // Sharing the filter object shows that the key belongs to the job and not to the filter: the
    // same filter still yields a different straightenMode.
    second.deskewFilter = job.deskewFilter;
    settings.config.Deskew = 1;
    EXPECT_TRUE(PrepareScanParameters(second, settings, device.get(), *record));
    EXPECT_NE(second.straightenMode, first);
}

TEST_F(ScanParameters, MissingFilterLeavesTheWindowAndWarns)
{
    // Must precede prepare, because the warning is written while the parameters are being
    // prepared.
    kf::core::configureLogFile({m_root.path() / "job.log"});
    settings.config.Deskew = 1;
    settings.config.PageWidth = 6000;
    prepare(kDeskewFlatbed);
    EXPECT_FALSE(job.deskewFilter);
    EXPECT_EQ(job.straightenMode, 0u) << "the record's own compression: nothing is straightened";
    EXPECT_EQ(record->WidthPixels, 6000 * 300 / 1000);
    EXPECT_NE(log().find("pages are not straightened"), std::string::npos);
    // Detaches the log from the file under this test's temporary folder, so that later tests in
    // the process do not write there.
    kf::core::configureLogFile({});
}

} // namespace
} // namespace kf::scan::testing
