// The job driver in process: the virtual scanner behind a thin recording wrapper, a real settings store
// under the test's KEYFOLD_ROOT, scripted prompts, a scripted clock and injected free space. Each row
// asserts the status and error text Scan would answer and the device commands the job sent.
#include "platform/com/Activation.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registrar.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/core/testing/DataFile.h"
#include "platform/core/testing/Programs.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "platform/core/SpecialFolders.h"
#include "scan/ProgressDialog.h"
#include "scan/ScanDriver.h"
#include "scan/VrsScanner.h"
#include "scan/tests/DriverTestSupport.h"
#include "scan/tests/RecordingDevice.h"
#include "scan/tests/ScanTestSupport.h"
#include "scan/tests/ScriptedClock.h"
#include "settings/ProductKey.h"
#include "shared/JobFolder.h"
#include "shared/ResourceStrings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <functional>
#include <optional>

namespace kf::scan::testing {
namespace {

using kf::core::copyToField;
namespace device = kf::device;

// Serves as the default friendly name, as the name the profiles are stored under and as the file
// name of the VRS scanner profile. The unit test spells the same name out with a unit number, so a
// change here has to be made there too.
constexpr const char* kHw = "Desk Scanner";

// The commands that hold and release the device, in order.
std::vector<DWORD> jobCommands(const std::vector<DWORD>& commands)
{
    // Codes other than these three, such as the unit selection, are dropped, so a test can compare
    // how the device was held without fixing each query in between.
    std::vector<DWORD> out;
    for (DWORD code : commands)
        if (code == device::BeginJob || code == device::EndJob || code == device::EndPage) out.push_back(code);
    return out;
}

// Describes one job for runJob. A test names just the fields it changes, and designated
// initialisers must follow the declaration order, so moving a field breaks the tests that name it.
struct JobSetup {
    // A small flatbed page keeps the scanned sheet cheap.
    std::string deviceKeys = "Buttons=Scan,Copy\n[Scan]\nResolution=50\nPageWidth=2000\nPageHeight=3000\n";
    std::string friendlyName = kHw;
    // Cases in this file use 1 for a button that has no stored event profile and 0xFFFF for a job
    // on the device's own parameters.
    DWORD eventId = 0;
    std::function<void(_KFCONFIG&, _KFEVENT&)> profile{}; // null: no event profile stored
    std::function<void(IKeyfoldConfig&)> values{};     // further values, with the configuration active
    // The default is 2 to the power of 40 bytes, 1 TiB, far from any shortage; 0 brings up the low
    // disk space box.
    std::optional<std::uint64_t> freeBytes = 1ull << 40;
    std::vector<std::string> faults{};                 // armed on the virtual scanner first
    bool classRegistered = true;
    // Runs again on each poll of the wait in runJob, so a callback that should act once has to
    // remember that it did.
    std::function<void(ScanJob&)> whileRunning{};     // called on the GUI thread while the job runs
    // The device's name text, under which the job reads its profiles: a multi-unit device lists its units.
    std::string hardwareName() const
    {
        // With "Units=1,2" in the keys the result is "Desk Scanner #1:Desk Scanner #2", otherwise
        // plain "Desk Scanner". The search is for that exact text, so a device with other units
        // needs a change here.
        return deviceKeys.find("Units=1,2") != std::string::npos ? std::string(kHw) + " #1:" + kHw + " #2" : kHw;
    }
};

// Holds copies of what a test looks at, because the job, the driver and the clock are gone once
// runJob returns. runJob fills it by position, so the field order must match its return statement.
struct Outcome {
    DWORD status = 0;
    std::string errorText;
    std::vector<DWORD> commands;
    std::vector<LONG> selectedUnits;
    std::vector<SinkCall> sinkCalls;
    bool removesBlankPages = false;
    LONG beginJobAutoBack = 0;
    _KFSCANWINDOW beginJobWindow{};
    _KFCONFIG config{}; // as the driver read it
    std::vector<DWORD> sleeps;
    // True if the job still has a progress window after the driver returned, which means the host
    // was not stopped.
    bool progressHostLeft = false;
    DWORD conversionError = 0;
};

class ScanDriverTest : public DriverTest {
protected:
    // OCR events ask the conversion component for its engine.
    ScanDriverTest()
    {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // registration is recorded and the test goes on.
        EXPECT_EQ(kf::com::runRegistrar({KF_CONVERSION_MODULE}), 0);
        // The job's texts come from JobRunner's string table, as in the scan process.
        kf::shared::SetResourceModule("JobRunner");
    }

    // Runs one whole job: it sets up the scanner and its faults, stores the profile, lets the
    // driver run on a second thread while this one polls, and after the join gathers what the job,
    // the recorder, the sink and the clock hold.
    Outcome runJob(const JobSetup& setup)
    {
        // A freshly made GUID belongs to no registered class, so creating the device fails and the
        // recorder stays empty.
        const GUID scannerClass = setup.classRegistered ? addScanner(setup.deviceKeys) : GUID::create();
        // The faults are set by a separate program before the job creates its device, so the
        // scanner has them from the first command on.
        for (const auto& fault : setup.faults)
            EXPECT_EQ(kf::testing::runProgram({std::string(KF_KFSCANNER), "fault", scannerClass.toString(), fault}), 0);
        auto store = createStore();
        // Without a profile callback nothing is stored, and the further values are skipped as
        // well: setting values alone has no effect.
        if (setup.profile) {
            _KFCONFIG config{};
            copyToField(config.keyname, "Office");
            copyToField(config.name, "Office");
            config.DataType = KFCNFGMODE_COLOR;
            config.Xresolution = config.Yresolution = 50;
            config.PageWidth = 2000;
            config.PageHeight = 3000;
            config.ScanHardware = KFSCANHRDW_FLATBED;
            _KFEVENT event{};
            copyToField(event.keyname, "Scan");
            copyToField(event.name, "Scan");
            copyToField(event.config, "Office");
            // With a destination filled in, the job gets past the check that ends a button without
            // one. It names no broker, so a plain job scans its sheet and then reports conversion
            // error 3.
            copyToField(event.Link, "{00000000-0000-0000-0000-000000000001}");
            event.transfer = KFTRANSFER_JPG;
            // Called after the defaults are filled in, so a test changes just the fields that
            // matter to it and can override any of the others.
            setup.profile(config, event);
            // Profiles live under the device's name text, where the tray reads them.
            EXPECT_EQ(store->StoreConfigInfo(setup.hardwareName().c_str(), &config), S_OK);
            EXPECT_EQ(store->StoreEventInfo(setup.hardwareName().c_str(), &event), S_OK);
            if (setup.values) {
                // The details are asked for so that the configuration becomes the active one; the
                // copy itself is not read.
                _KFCONFIG active{};
                EXPECT_EQ(store->GetConfigDetails(setup.hardwareName().c_str(), "Office", &active), S_OK);
                // Plain value names reach the active configuration's key.
                _KFCONFIG* held = nullptr;
                EXPECT_EQ(store->GetActiveConfig(&held), S_OK);
                setup.values(*store);
                store->SetActiveConfig(-1);
                // The record came from the COM task allocator and belongs to the caller. If the
                // call above failed the pointer is still null, which CoTaskMemFree accepts.
                CoTaskMemFree(held);
            }
        }

        // Declared before the driver and the thread, which work on it by reference, so it outlives
        // both.
        ScanJob job;
        job.deviceClass = scannerClass;
        job.shortName = "Desk";
        job.friendlyName = setup.friendlyName;
        job.eventId = setup.eventId;
        // The local pointer keeps the sink alive, so its calls can be read after the job has
        // ended.
        auto sink = RecordingScanSink::make();
        job.setSink(sink);
        ComPtr<RecordingDevice> recorder;
        ScriptedClock clock;
        // The page worker converts the sheet for real: the end-of-job wait gives it real time, bounded.
        clock.realWaitMs = 60000;
        DriverServices services;
        services.clock = &clock;
        // Gives the same answer for whatever folder the driver asks about, so the result does not
        // depend on the disk the test runs on.
        services.freeSpace = [&](const std::filesystem::path&) { return setup.freeBytes; };
        // The driver gets the wrapper in place of the real device, while the recorder variable
        // keeps its own reference for reading the lists afterwards. On failure both are left
        // untouched and the creation code goes back to the driver. A second creation in the same
        // job would replace the recorder.
        services.createDevice = [&](const GUID& deviceClass, ComPtr<IKFTDevice>& out) {
            ComPtr<IKFTDevice> real;
            const HRESULT hr = CoCreateInstance(deviceClass, nullptr, CLSCTX_ALL, IID_IKFTDevice, real.putVoid());
            if (FAILED(hr)) return hr;
            recorder = RecordingDevice::make(real);
            out = recorder;
            return S_OK;
        };
        // The job runs on a thread of its own, as on JobRunner's Scan thread, while this GUI thread serves
        // the prompts and the progress host's window.
        ScanDriver driver(job, services);
        // Set by the scan thread after run has returned and read by the polling below, hence
        // atomic.
        std::atomic<bool> done{false};
        std::thread scanThread([&] {
            driver.run();
            done = true;
        });
        // Polling on this thread keeps the windows and prompts served; blocking in join straight
        // away would leave the job waiting for them. After 120 seconds the test is marked as
        // failed, but the join below still waits for the job to end.
        EXPECT_TRUE(kf::ui::testing::waitUntil(
            [&] {
                // The callback is not started once the job is known to be done. If the job ends
                // during a call, the job object is still there, as it lives until runJob returns.
                if (setup.whileRunning && !done) setup.whileRunning(job);
                return done.load();
            },
            std::chrono::seconds(120)));
        // The results are read after the join, so what the scan thread wrote is complete and needs
        // no lock.
        scanThread.join();
        m_prefixTexts = recorder ? recorder->prefixTexts : std::vector<std::string>{};
        // Without a device there is no recorder, and empty lists and zero values take its place.
        // The configuration is the driver's own copy, which shows changes made for the job such as
        // a swapped page size.
        return {job.status, job.errorText, recorder ? recorder->commands : std::vector<DWORD>{},
                recorder ? recorder->selectedUnits : std::vector<LONG>{}, sink->calls(), job.removesBlankPages,
                recorder ? recorder->beginJobAutoBack : 0, recorder ? recorder->beginJobWindow : _KFSCANWINDOW{},
                driver.jobDevice().settings.config, clock.sleeps, job.progressWindow.load() != nullptr,
                job.conversionError};
    }

    std::vector<std::string> m_prefixTexts;
};

std::string systemText(HRESULT hr) { return kf::core::messageForHResult(hr); }

// The device was held and released again without a sheet in between.
const std::vector<DWORD> kBalanced = {device::BeginJob, device::EndJob};
// One flatbed sheet scanned: its end of page, then the end of the job.
const std::vector<DWORD> kOneSheet = {device::BeginJob, device::EndPage, device::EndJob};

TEST_F(ScanDriverTest, EndsEachJobWithTheStatusAndTextScanAnswers)
{
    // An empty callback is not the same as none: it makes runJob store the default profile
    // unchanged.
    const auto plainProfile = [](_KFCONFIG&, _KFEVENT&) {};
    struct Case {
        const char* why;
        JobSetup setup;
        DWORD status;
        std::string errorText;
        // The expected begin, end of page and end of job codes in order; empty where the job ends
        // before it holds the device.
        std::vector<DWORD> jobCommands;
        DWORD conversionError = 0;
        bool textBegins = false;   // errorText is how the text begins (it goes on with a path)
    };
    // A scanner that refuses the begin command was not held, so that row expects no end of job. In
    // the same row the text belongs to a different code than the status. The empty feeder still
    // gets an end of page before the end of job, and its text comes from the device instead of the
    // system.
    const Case cases[] = {
        {"an unregistered device class keeps its code instead of ending as a success",
         {.profile = plainProfile, .classRegistered = false},
         static_cast<DWORD>(REGDB_E_CLASSNOTREG), systemText(REGDB_E_CLASSNOTREG), {}},
        {"a button without an event profile", {.eventId = 1}, static_cast<DWORD>(E_INVALIDARG), systemText(E_INVALIDARG), {}},
        {"a button left without a destination ends before any sheet is scanned and says why",
         {.profile = [](_KFCONFIG&, _KFEVENT& e) { copyToField(e.Link, "KEYFOLD4_INTERNAL:UNKNOWN"); }},
         static_cast<DWORD>(E_INVALIDARG),
         "The button \"Scan\" has no destination that can take its pages: choose one in the button's settings. " +
             systemText(E_INVALIDARG),
         {}},
        {"a driver interface (WIA) is given the device and answers not implemented",
         {.profile = [](_KFCONFIG& c, _KFEVENT&) { c.DataType = KFCNFGMODE_WIA; }},
         static_cast<DWORD>(E_NOTIMPL), systemText(E_NOTIMPL), kBalanced},
        {"a scanner locked at begin job asks to be unlocked", {.profile = plainProfile, .faults = {"locked"}},
         0xC000000B, systemText(static_cast<HRESULT>(0xC0000008)), {device::BeginJob}},
        {"an empty feeder: the device's status, its end of page and end of job",
         {.deviceKeys = "Buttons=Scan,Copy\nFlatbed=0\nFeeder=1\nSheets=0\n[Scan]\nSource=feeder\nResolution=50\n",
          .profile = [](_KFCONFIG& c, _KFEVENT&) { c.ScanHardware = KFSCANHRDW_ADF; }},
         0xC0000001, "No documents in ADF", {device::BeginJob, device::EndPage, device::EndJob}},
        {"a valid job's sheet is converted by its worker; its link names no broker, so the documents stay, "
         "the conversion error says the broker could not be created and the text says where the documents are",
         {.profile = plainProfile}, 0, "The documents not delivered are kept in " + kf::shared::keptPagesFolder().string() + "/",
         kOneSheet, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome outcome = runJob(c.setup);
        EXPECT_EQ(outcome.status, c.status);
        if (c.textBegins) {
            EXPECT_TRUE(outcome.errorText.starts_with(c.errorText)) << outcome.errorText;
            // Cuts off the fixed words and keeps the rest as the path, which must be an existing
            // file. The literal has to match the start of the text in the table, or the cut falls
            // in the wrong place.
            const std::string kept = outcome.errorText.substr(std::string_view("The documents not delivered are kept in ").size());
            EXPECT_TRUE(std::filesystem::is_regular_file(kept)) << kept;
        } else {
            EXPECT_EQ(outcome.errorText, c.errorText);
        }
        EXPECT_EQ(jobCommands(outcome.commands), c.jobCommands);
        EXPECT_EQ(outcome.conversionError, c.conversionError);
    }
}

TEST_F(ScanDriverTest, LowDiskSpaceShowsTheBoxAndEndsBeforeTheDevice)
{
    JobSetup setup{.profile = [](_KFCONFIG&, _KFEVENT&) {}, .freeBytes = 0};
    // Queued before the job starts, because the box comes up while runJob is still waiting.
    kf::ui::testing::scripted().messageBoxes.answer(kf::ui::IDOK);
    const Outcome outcome = runJob(setup);
    EXPECT_EQ(outcome.status, 0xC000001Eu);
    // Checks that the device was not held; other queries to it would not show up here.
    EXPECT_TRUE(jobCommands(outcome.commands).empty());
    const auto& shown = kf::ui::testing::scripted().messageBoxes.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "You are running low on available disk space, please free up some space and try again");
    EXPECT_EQ(shown[0].caption, "Keyfold 4.6");
    EXPECT_EQ(shown[0].style, kf::ui::MB_ICONSTOP | kf::ui::MB_SETFOREGROUND | kf::ui::MB_TOPMOST);
}

TEST_F(ScanDriverTest, AFriendlyNameWithUnitTwoSelectsUnitTwo)
{
    // Here the friendly name picks one unit, while the profiles are stored under the text that
    // lists both units.
    const Outcome outcome = runJob({.deviceKeys = "Buttons=Scan,Copy\nUnits=1,2\n[Scan]\nResolution=50\nPageWidth=2000\nPageHeight=3000\n",
                                    .friendlyName = "Desk Scanner #2",
                                    .profile = [](_KFCONFIG&, _KFEVENT&) {}});
    EXPECT_EQ(outcome.selectedUnits, (std::vector<LONG>{2}));
    // The recorder notes the unit selection among the other commands, and jobCommands filters it
    // out, so the order has to be checked on the full list.
    EXPECT_EQ(outcome.commands.front(), static_cast<DWORD>(device::SelectUnit)) << "the unit is chosen before anything else";
    EXPECT_EQ(jobCommands(outcome.commands), kOneSheet);
}

TEST_F(ScanDriverTest, AValidJobReportsScanningAndBothPassWords)
{
    const Outcome outcome = runJob({.profile = [](_KFCONFIG&, _KFEVENT&) {}});
    // A job that failed would report other calls, so comparing the list makes sense only after a
    // success.
    ASSERT_EQ(outcome.status, 0u);
    // The page loop's pass words around its sheet, then the driver's around the end of the job.
    std::vector<SinkCall> expected = {
        {"AddStatusNow4", 0x33330000, 60, 3041, "Desk", 0}, {"UpdateStatus", 0x77, 0, 0, "", 0},
        {"AddStatusNow5", 0x33330000, 20, 3043, "Desk", 1}, {"UpdateStatus", 0x77, 1, 0, "", 0},
        {"UpdateStatus", 0x77, 0, 0, "", 0},                {"UpdateStatus", 0x77, 1, 0, "", 0},
    };
    // The complete list is compared, so an extra, missing or reordered call fails.
    EXPECT_EQ(outcome.sinkCalls, expected);
}

TEST_F(ScanDriverTest, EventIdFFFFBeginsTheJobWithTheDevicesOwnParameters)
{
    const Outcome outcome = runJob({.eventId = 0xFFFF});
    // 2000 x 3000 thousandths of an inch at the device's 50 dpi.
    EXPECT_EQ(outcome.beginJobWindow.xExtent - outcome.beginJobWindow.xPos, 100);
    // The window is in pixels: 2000 thousandths are 2 inches, times 50 dpi makes 100, and 3000
    // thousandths make 150.
    EXPECT_EQ(outcome.beginJobWindow.yExtent - outcome.beginJobWindow.yPos, 150);
    EXPECT_EQ(std::count(outcome.commands.begin(), outcome.commands.end(), static_cast<DWORD>(device::BeginJob)), 1);
}

TEST_F(ScanDriverTest, TestModeWritesStartJobUnderTheFriendlyName)
{
    // The key has to exist with its value before the job starts, since the job looks there for the
    // test mode; the same open key then reads what the job wrote.
    auto scannerKey = kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath(kHw));
    scannerKey.writeDword("TestMode", 1);
    // A button without profile ends the job before any sheet could overwrite the status.
    runJob({.eventId = 1});
    const auto status = scannerKey.readValue("Status");
    ASSERT_TRUE(status);
    // Compares the raw bytes of the value, so a terminating zero stored with the text would make
    // it fail.
    EXPECT_EQ(std::string(status->data.begin(), status->data.end()), "Start Job");
}

TEST_F(ScanDriverTest, AnOcrEventThatSendsNoEmptyFilesRemovesBlankPages)
{
    // The setting belongs to the link broker's text documents and not to the event profile, so it
    // is written straight to the registry before the run.
    kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath("LinkBroker 4.0", "Text Documents"))
        .writeDword("SendEmptyFile", 0);
    const auto ocr = [](_KFCONFIG&, _KFEVENT& e) { e.transfer = KFTRANSFER_OCR | KFTRANSFER_PDF; };
    EXPECT_TRUE(runJob({.profile = ocr}).removesBlankPages);
    // The second run uses the same event with the value switched on, which shows that the setting
    // decides and not the OCR transfer alone.
    kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath("LinkBroker 4.0", "Text Documents"))
        .writeDword("SendEmptyFile", 0x77); // the store's "on"
    EXPECT_FALSE(runJob({.profile = ocr}).removesBlankPages);
}

TEST_F(ScanDriverTest, TurnedPagesSwapThePageSizeAndAskTheDeviceToTurnAndWatchDoubleFeeds)
{
    const Outcome outcome = runJob({.profile =
                                        [](_KFCONFIG& c, _KFEVENT&) {
                                            c.Autorotate90 = 1;
                                            c.PageWidth = 8500;
                                            c.PageHeight = 11000;
                                        },
                                    .values = [](IKeyfoldConfig& s) { EXPECT_EQ(s.SetConfigRegistryDWORD("Double-Feed Detection", 0x100), S_OK); }});
    // The profile was stored as 8500 by 11000, and the driver's copy must hold 11000 by 8500.
    EXPECT_EQ(outcome.config.PageWidth, 11000);
    EXPECT_EQ(outcome.config.PageHeight, 8500);
    // The mask leaves other processing bits out of the comparison, so just the two requested ones
    // have to be set.
    EXPECT_EQ(outcome.beginJobAutoBack & (KFAUTOBACK_AUTOROTATE90 | KFAUTOBACK_DOUBLE_FEED),
              KFAUTOBACK_AUTOROTATE90 | KFAUTOBACK_DOUBLE_FEED);
}

TEST_F(ScanDriverTest, AJobShowingProgressRunsTheHostAndLetsAFlatbedSettleBeforeClosingIt)
{
    const Outcome outcome = runJob({.profile = [](_KFCONFIG&, _KFEVENT& e) { e.flags |= KFCNFGFLAG_SWPRGSS; }});
    // The default profile leaves this field at zero, so the 1 comes from the event's flag.
    EXPECT_EQ(outcome.config.ShowProgress, 1);
    // The scripted clock notes the pause: exactly one, of 500 milliseconds.
    EXPECT_EQ(outcome.sleeps, (std::vector<DWORD>{500}));
    EXPECT_FALSE(outcome.progressHostLeft);
    EXPECT_EQ(runJob({.profile = [](_KFCONFIG&, _KFEVENT&) {}}).sleeps, std::vector<DWORD>{}) << "without the flag";
}

TEST_F(ScanDriverTest, AJobWithRedactionAreasScansItsPages)
{
    // The areas are filled in the page files by the page worker; the job itself scans as any other.
    const Outcome outcome = runJob({.deviceKeys = "[Scan]\nResolution=50\nPageWidth=2000\nPageHeight=3000\n",
                                    .profile = [](_KFCONFIG&, _KFEVENT&) {},
                                    .values = [](IKeyfoldConfig& s) {
                                        // A failed ASSERT here leaves just this callback; the job
                                        // would still run, without the areas.
                                        ASSERT_EQ(s.SetConfigRegistryString("Redaction", "ENABLE*000000<1><FRONT:1000:500:2000:1000:>"), S_OK);
                                    }});
    // Asserts that the job is not turned down, not that it ends with status 0.
    EXPECT_NE(outcome.status, static_cast<DWORD>(E_NOTIMPL));
    EXPECT_EQ(outcome.errorText.find("redacts areas"), std::string::npos) << outcome.errorText;
    const std::vector<DWORD> commands = jobCommands(outcome.commands);
    // Must stop the test on an empty list, because front() below needs an element.
    ASSERT_FALSE(commands.empty()) << "the job held the device";
    EXPECT_EQ(commands.front(), static_cast<DWORD>(device::BeginJob));
}


// A slow feeder of four sheets whose job shows its progress.
const std::string kProgressFeeder =
    "Buttons=Scan\nFlatbed=0\nFeeder=1\nSheets=4\nBlockDelay=40\n[Scan]\nResolution=50\nPageWidth=2000\nPageHeight=3000\nSource=feeder\n";
// runJob's default is a flatbed, which this device does not have, so both the hardware choice and
// the event's feeder flag are set.
void feederWithProgress(_KFCONFIG& config, _KFEVENT& event)
{
    config.ScanHardware = KFSCANHRDW_ADF;
    event.flags |= KFCNFGFLAG_SWPRGSS | KFCNFGFLAG_USEADF;
}

TEST_F(ScanDriverTest, CancelInTheProgressDialogAfterTheSecondSheetCancelsTheJobAndLeavesNoPage)
{
    bool clicked = false;
    const Outcome outcome = runJob({.deviceKeys = kProgressFeeder,
                                    .profile = feederWithProgress,
                                    .whileRunning = [&](ScanJob& job) {
                                        const auto dialog = job.progressDialog();
                                        // There is no dialog at first, and its text names the
                                        // current sheet, so the callback returns until "page 2"
                                        // appears. After the click it does nothing more.
                                        if (clicked || !dialog || dialog->window().text().find("page 2") == std::string::npos) return;
                                        kf::ui::testing::click(dialog->item(kf::ui::IDCANCEL));
                                        clicked = true;
                                    }});
    // Without the click the checks below would say nothing about cancelling, so the test stops
    // here.
    ASSERT_TRUE(clicked) << "the dialog showed the second sheet";
    EXPECT_EQ(outcome.status, 0xC0000014u);
    EXPECT_FALSE(outcome.progressHostLeft);
    std::error_code ec;
    // With the error code a missing tmp folder gives an empty walk instead of an exception, and
    // counts as no page left.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kf::core::keyfoldRoot() / "tmp", ec))
        EXPECT_NE(entry.path().extension(), ".bmp") << entry.path() << " was left";
}

TEST_F(ScanDriverTest, AJamsRetryPromptIsOwnedByTheProgressDialog)
{
    kf::ui::Window owner;
    // Cancel ends the job at the jam; a retry answer would send it back to the feeder.
    kf::ui::testing::scripted().messageBoxes.answer(kf::ui::IDCANCEL);
    const Outcome outcome = runJob({.deviceKeys = kProgressFeeder,
                                    .profile = feederWithProgress,
                                    .faults = {"jam@2"},
                                    .whileRunning = [&](ScanJob& job) {
                                        // Keeps the window at its first sight, because the dialog
                                        // is closed by the time the box is checked.
                                        if (const auto dialog = job.progressDialog(); dialog && !owner) owner = dialog->window();
                                    }});
    ASSERT_EQ(kf::ui::testing::scripted().messageBoxes.shown().size(), 1u);
    const auto& box = kf::ui::testing::scripted().messageBoxes.shown().front();
    EXPECT_EQ(box.text, kf::shared::LoadResourceString(1040));
    // Checked before the comparison, since two empty windows could also compare equal.
    ASSERT_TRUE(static_cast<bool>(owner.hwnd())) << "the dialog was open";
    EXPECT_TRUE(box.owner == owner);
    EXPECT_EQ(box.style & (kf::ui::MB_TOPMOST | kf::ui::MB_SETFOREGROUND), 0u) << "an owned box needs no help to the front";
    EXPECT_NE(outcome.status, 0u);
}

// VirtualReScan chosen for the job (no enhancement engine, the scanner's VRS profile installed, VRS
// settings in the configuration, the bridge and the engine's information object registered). The
// information object knows only the scanner named to describeEngine; the engine library is not installed.
class VirtualReScanJob : public ScanDriverTest {
protected:
    // Prepares an installation whose information object knows one scanner. Passing kHw gets the
    // job as far as opening the engine; another name makes it fail at the scanner check. Call it
    // before runJob, as the job looks up the files and the registered modules.
    void describeEngine(const std::string& knownScanner)
    {
        const auto common = kf::core::folderPath(kf::core::Folder::CommonAppData);
        kf::testing::writeTestFile(common / "StandIns/VRSInfo.ini",
                                   "[VRSInfo]\nVersion=4.10.040\nInstallFolder=" + (m_root.path() / "VRS").string() +
                                       "\n[Scanner " + knownScanner + "]\nSetting1=10\n");
        // Named after kHw and not after knownScanner, so the job finds its scanner's profile in
        // both tests and goes on to ask the engine.
        kf::testing::writeTestFile(common / "Zezir/Vrs/Scanner Settings" / (std::string(kHw) + ".xml"), "<profile/>");
        ASSERT_EQ(kf::com::runRegistrar({KF_VRSBRIDGE_MODULE, KF_VRSINFO_MODULE}), 0);
        kf::ui::testing::scripted().messageBoxes.answer(kf::ui::IDOK);
    }
    static JobSetup vrsJob()
    {
        // A filled VRSConfig is what sets this job apart from a plain one; the default profile
        // leaves the field empty.
        return {.profile = [](_KFCONFIG& c, _KFEVENT&) { copyToField(c.VRSConfig, "ColorMode=2;ProfileName=P;"); }};
    }
    // Both failures show the same single box; the tests differ in what happens to the job
    // afterwards.
    static void expectNotAccessibleBox()
    {
        const auto& shown = kf::ui::testing::scripted().messageBoxes.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Keyfold VRS appears to be installed but not accessible.  Please restart computer.");
        EXPECT_EQ(shown[0].caption, "Keyfold 4.6");
        EXPECT_EQ(shown[0].style, kf::ui::MB_ICONSTOP | kf::ui::MB_SETFOREGROUND | kf::ui::MB_TOPMOST);
    }
};

TEST_F(VirtualReScanJob, AScannerTheEngineRefusesShowsTheBoxAndEndsTheJobUnscanned)
{
    describeEngine("Trevalon Morrant 612");
    const Outcome outcome = runJob(vrsJob());
    expectNotAccessibleBox();
    EXPECT_EQ(outcome.errorText, "VRS server not found or not loaded ...");
    const auto commands = jobCommands(outcome.commands);
    // Just the end of page is ruled out; whether the job had begun and ended on the device is left
    // open.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), static_cast<DWORD>(device::EndPage)), 0) << "nothing was scanned";
    // CreateMutex opens the object if the name still exists and then sets ERROR_ALREADY_EXISTS, so
    // a mark that is still held shows up here. The last error has to be read before another call
    // can change it.
    const HANDLE mark = CreateMutex(nullptr, FALSE, kVrsBusyMutexName);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the job let go of the busy mark";
    // An open handle would keep the name alive, and a later job in this process would find the
    // mark as busy.
    CloseHandle(mark);
}

TEST_F(VirtualReScanJob, AnEngineThatCannotBeOpenedShowsTheBoxAndThePagesGoOnAsScanned)
{
    describeEngine(kHw);
    const Outcome outcome = runJob(vrsJob());
    expectNotAccessibleBox();
    // Scanning itself succeeded, so the status stays 0 and the trouble is reported through the
    // conversion error alone.
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(jobCommands(outcome.commands), kOneSheet);
    // The link is the same one that gives a plain job error 3, so here the VirtualReScan report is
    // the one that stands.
    EXPECT_EQ(outcome.conversionError, 9u) << "the job reports that VirtualReScan did not treat its pages";
}

} // namespace
} // namespace kf::scan::testing
