// A button press delivered end to end, every program real on the private bus: the virtual scanner's press
// reaches the device service, the tray program starts a scan process, whose page worker converts five
// duplex sheets into ten JPEGs and hands them to the event's link and to one extra destination, both served
// by the test broker, which journals every call. The test looks on as an outside program would.
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/crypto/Digest.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Tiff.h"
#include "scan/tests/PressWorld.h"
#include "scan/tests/TestLinkBrokerClass.h"
#include "shared/JobFolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

namespace kf::scan::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kClass = "{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F21}";
const std::string kDevice = "Duplex Desk";
constexpr int kSheets = 5;
// A4 at 300 dpi in pixels.
constexpr int kWidth = 2480;
constexpr int kHeight = 3507;

class PressDelivery : public PressWorld {
protected:
    void SetUp() override
    {
        PressWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        describeDevice(0);
        registerPressPrograms({KF_PAGEBINDER_MODULE, KF_FILTERBOX_MODULE});
        if (HasFatalFailure()) return;

        // The profile: colour, 300 dpi, A4, both sides from the feeder; JPEG q75 to the link "Main" and, as
        // an extra destination, to "Extra"; every file delivered at the end of the job.
        auto config = profileKey(kDevice, "ScanProfiles", "Office");
        writeDwords(config, {{"DataType", 4}, {"PixelBits", 24}, {"Xresolution", 300}, {"Yresolution", 300}, {"PageWidth", 8268},
                             {"PageHeight", 11693}, {"ScanHardware", 4}, {"Duplex", 1}, {"ShowProgress", 0}, {"Flags", 0}});
        auto event = profileKey(kDevice, "EventProfiles", "Scan");
        event.writeString("ScanConfig", "Office");
        event.writeString("Link", testBrokerSignature("Main"));
        event.writeDword("Flags", 0x40000); // more than one destination
        event.writeDword("Transfer", 0x20002);
        event.writeDword("JPGQuality", 75);
        event.writeString("LinkEx", testBrokerSignature("Extra"));

        startService(KF_DEVICE_SERVICE);
    }

    // The virtual scanner's description; a block delay slows every block of its pages down.
    // deviceKeys and pageKeys go below [Device] and [Pages].
    static void describeDevice(int blockDelayMs, const std::string& blankSides = "", const std::string& deviceKeys = "",
                               const std::string& pageKeys = "")
    {
        describeScanner("DuplexDesk.ini",
                                      "[Device]\nClassId=" + kClass + "\nName=" + kDevice +
                                          "\nShortName=Duplex\nButtons=Scan\nFlatbed=0\nFeeder=1\nDuplexFeeder=1\nSheets=" +
                                          std::to_string(kSheets) + "\nBlockDelay=" + std::to_string(blockDelayMs) + "\n" + deviceKeys +
                                          "[Scan]\nMode=color\nResolution=300\nSource=feeder\n[Pages]\n" +
                                          (blankSides.empty() ? "" : "Blank=" + blankSides + "\n") + pageKeys);
    }
    static kf::registry::Key configKey() { return kf::registry::Key::create(HKEY_CURRENT_USER, kPressProducts + kDevice + "\\ScanProfiles\\Office"); }
    static kf::registry::Key eventKey() { return kf::registry::Key::create(HKEY_CURRENT_USER, kPressProducts + kDevice + "\\EventProfiles\\Scan"); }
    // A neutral tone map, as a profile saved by the configuration pages holds it: saturation 50, hue 180 and
    // every gamma the device's own 1.00. Pages scanned with it need no tone work, so a device's coded pages
    // can go out as they came.
    static void neutralTones()
    {
        auto config = configKey();
        for (const auto& [name, value] : std::vector<std::pair<const char*, DWORD>>{{"TMap Saturation", 50}, {"TMap Hue", 180},
                                                                                   {"TMap RedGamma", 100}, {"TMap GreenGamma", 100},
                                                                                   {"TMap BlueGamma", 100}, {"TMap GreyGamma", 100}})
            config.writeDword(name, value);
    }
    // The SHA-256 of each side the device coded, in scanning order: the virtual scanner's ground truth.
    static std::vector<std::string> codedDigests()
    {
        std::vector<std::string> digests;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(kf::core::keyfoldRoot(), ec)) {
            if (entry.path().extension() != ".delivered") continue;
            std::istringstream lines(kf::core::readFile(entry.path()));
            for (std::string line; std::getline(lines, line);)
                if (line.starts_with("CodedSHA256=")) digests.push_back(line.substr(12));
        }
        return digests;
    }
    static std::string hexSha256(std::string_view bytes)
    {
        std::string text;
        char pair[3];
        for (const unsigned char c : kf::crypto::sha256(bytes)) {
            std::snprintf(pair, sizeof pair, "%02x", c);
            text += pair;
        }
        return text;
    }
    static fs::path delivered(const std::string& link, const std::string& name) { return testBrokerFolder() / "delivered" / link / name; }
    // The scan processes of this test's root.
    static std::vector<int> jobRunners()
    {
        std::vector<int> pids;
        const std::string marker = "KEYFOLD_ROOT=" + kf::core::keyfoldRoot().string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            std::error_code ec;
            if (name.find_first_not_of("0123456789") != std::string::npos ||
                fs::read_symlink(entry.path() / "exe", ec).filename() != "JobRunner" || ec)
                continue;
            std::string environ;
            try {
                environ = kf::core::readFile(entry.path() / "environ");
            } catch (...) {
                continue;
            }
            for (std::size_t at = 0; at < environ.size(); at = environ.find('\0', at) + 1) {
                if (environ.compare(at, marker.size() + 1, marker + '\0') == 0) pids.push_back(std::stoi(name));
                if (environ.find('\0', at) == std::string::npos) break;
            }
        }
        return pids;
    }
    // One press with a loaded feeder; true when the job ended (the desktop broadcast) within its bound.
    bool pressAndWait(int sheets) { return PressWorld::pressAndWait(KF_KFSCANNER, kDevice, "Scan", sheets) != kNoEnd; }
    // The journal's methods of one delivery, in order.
    static std::vector<std::string> callsOf(int delivery)
    {
        std::vector<std::string> calls;
        for (const auto& line : testBrokerJournal()) {
            std::istringstream words(line);
            int number = 0;
            std::string method;
            if (words >> number >> method && number == delivery) calls.push_back(method);
        }
        return calls;
    }
    // What a job may have left in the temporary folder: page files, documents and the job's folders (the
    // tray's and the service's own files there are not the job's).
    static std::vector<fs::path> jobLeftovers()
    {
        return PressWorld::leftovers([](const fs::path& file) {
            const std::string name = file.filename();
            std::error_code ec;
            if (fs::is_directory(file, ec)) return name.starts_with("~KF") || name.starts_with("KF_");
            // The bus layer's record of launched servers and the ".part" file it is rewritten through are no
            // job's (the tray's next scan process may be starting now).
            return file.extension() != ".tmp" && file.extension() != ".running" && !name.starts_with("launched-servers") &&
                   !name.starts_with(".launched-servers");
        });
    }
    static std::vector<fs::path> leftovers()
    {
        return PressWorld::leftovers([](const fs::path& file) {
            const std::string name = file.filename();
            // The bus layer's record of launched servers is rewritten through a ".part" file of its own whenever a
            // process starts one (the tray's next scan process may be starting now): that is no page of the job.
            return file.extension() == ".bmp" || name.starts_with("KF_") ||
                   (name.ends_with(".part") && !name.starts_with(".launched-servers"));
        });
    }
};

TEST_F(PressDelivery, FiveDuplexSheetsReachBothDestinationsAsTenJpegs)
{
    ASSERT_TRUE(pressAndWait(kSheets)) << trayLog();
    for (const std::string link : {"Main", "Extra"}) {
        const auto files = deliveredFiles(link);
        ASSERT_EQ(files.size(), 2u * kSheets) << link;
        for (const auto& name : files) {
            const auto picture = kf::image::readImage(testBrokerFolder() / "delivered" / link / name);
            EXPECT_EQ(picture.width(), kWidth) << name;
            EXPECT_EQ(picture.height(), kHeight) << name;
            EXPECT_EQ(picture.dpiX(), 300) << name;
        }
    }
    const std::vector<std::string> oneDelivery = [] {
        std::vector<std::string> calls{"StartDocumentList"};
        calls.insert(calls.end(), 2 * kSheets, "AddDocument2List");
        calls.push_back("InvokeLink");
        return calls;
    }();
    EXPECT_EQ(callsOf(1), oneDelivery) << "the event's own link";
    EXPECT_EQ(callsOf(2), oneDelivery) << "the extra destination";
    EXPECT_TRUE(callsOf(3).empty());
    EXPECT_TRUE(waitForTrayLog("'Duplex' scanning done")) << trayLog();

    // A second press is a second job; nothing of the first stays behind.
    ASSERT_TRUE(pressAndWait(1)) << trayLog();
    EXPECT_EQ(deliveredFiles("Main").size(), 2u * kSheets + 2);
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    int status = -1;
    std::istringstream objects(kf::testing::programOutput({KF_KFOBJ, "list"}, &status));
    for (std::string line; std::getline(objects, line);) EXPECT_EQ(line.find("ScannerBusy_"), std::string::npos) << line;
}

// The tray keeps a scan process ready before the press; it loads the modules of the device, the conversion
// and the settings store while it waits, but reads the profiles only when its job starts: a profile changed
// after the process got ready scans as changed.
TEST_F(PressDelivery, TheReadyScanProcessHasItsModulesLoadedAndItsJobReadsTheProfileAsItIsAtThePress)
{
    const std::vector<fs::path> modules{fs::canonical(KF_VIRTUAL_SCANNER_MODULE), fs::canonical(KF_CONVERSION_MODULE),
                                        fs::canonical(KF_REGISTRY_MODULE)};
    const auto loadedModules = [](int pid) {
        std::vector<fs::path> found;
        std::string maps;
        try {
            maps = kf::core::readFile("/proc/" + std::to_string(pid) + "/maps");
        } catch (...) {
            return found;
        }
        std::istringstream lines(maps);
        for (std::string line; std::getline(lines, line);)
            if (const auto slash = line.find('/'); slash != std::string::npos) found.emplace_back(line.substr(slash));
        return found;
    };
    int ready = 0;
    std::vector<fs::path> loaded;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto runners = jobRunners();
        if (runners.size() == 1) {
            loaded = loadedModules(ready = runners[0]);
            if (std::all_of(modules.begin(), modules.end(),
                            [&](const fs::path& module) { return std::find(loaded.begin(), loaded.end(), module) != loaded.end(); }))
                break;
        }
        std::this_thread::sleep_for(20ms);
    }
    for (const auto& module : modules)
        EXPECT_TRUE(std::find(loaded.begin(), loaded.end(), module) != loaded.end())
            << module << " is not loaded by the ready scan process " << ready;

    // Half the resolution and the other destination, written after the process got ready.
    auto config = configKey();
    writeDwords(config, {{"Xresolution", 150}, {"Yresolution", 150}});
    eventKey().writeString("Link", testBrokerSignature("Extra"));
    eventKey().writeDword("Flags", 0);
    ASSERT_TRUE(pressAndWait(1)) << trayLog();
    EXPECT_EQ(WaitForSingleObject(m_ends[0], 0), WAIT_OBJECT_0) << "the job completes: " << trayLog();
    EXPECT_TRUE(deliveredFiles("Main").empty());
    const auto files = deliveredFiles("Extra");
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    for (const auto& name : files) {
        const auto picture = kf::image::readImage(delivered("Extra", name));
        EXPECT_EQ(picture.width(), kWidth / 2) << name;
        EXPECT_EQ(picture.dpiX(), 150) << name;
    }
}

// A button template without a batch id or a page number gives every document one name: each page still
// has a file of its own while the job runs, every page is delivered, the job leaves nothing in the
// temporary folder, and the next press works the same.
TEST_F(PressDelivery, AFixedTemplateNamesOnlyTheDeliveredFilesAndEveryPressDeliversAllItsPages)
{
    eventKey().writeString("ButtonTokenFileName", "Fixed");
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE("press " + std::to_string(press));
        const std::size_t start = trayLog().size();
        ASSERT_TRUE(pressAndWait(2)) << trayLog();
        EXPECT_EQ(WaitForSingleObject(m_ends[0], 0), WAIT_OBJECT_0) << "the job completes: " << trayLog().substr(start);
        for (const std::string link : {"Main", "Extra"}) {
            const auto files = deliveredFiles(link);
            EXPECT_EQ(files.size(), 4u * static_cast<std::size_t>(press)) << link << ": " << ::testing::PrintToString(files);
            for (const auto& name : files) EXPECT_TRUE(name.starts_with("FixedF") || name.starts_with("FixedB")) << name;
        }
        EXPECT_TRUE(jobLeftovers().empty()) << ::testing::PrintToString(jobLeftovers());
    }
}

TEST_F(PressDelivery, AFailedInvokeKeepsTheJpegsAndAnEmptyFeederDeliversNothing)
{
    failTestBrokerCall("InvokeLink", 1, static_cast<long>(0x80004005));
    const std::size_t start = trayLog().size();
    ASSERT_TRUE(pressAndWait(1)) << trayLog();
    EXPECT_TRUE(waitForTrayLog("Invoke Link Failed ...", start)) << trayLog().substr(start);
    EXPECT_TRUE(deliveredFiles("Main").empty());
    // The documents are kept in the user's folder for them, and the tray's failure line names each.
    const std::string text = "The documents not delivered are kept in ";
    ASSERT_TRUE(waitForTrayLog(text, start)) << trayLog().substr(start);
    const std::string log = trayLog();
    const std::string shown = log.substr(log.find(text, start) + text.size());
    std::istringstream kept(shown.substr(0, shown.find_first_of("'\r\n")));
    int count = 0;
    for (std::string file; std::getline(kept, file, ','); ++count) {
        const fs::path path = kf::core::trim(file);
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(path.parent_path().parent_path(), kf::shared::keptPagesFolder()) << path;
    }
    EXPECT_EQ(count, 2) << "both sides' JPEGs";

    // An empty feeder: the tray says so, nothing is delivered and no page file is left.
    const std::size_t again = trayLog().size();
    const std::size_t journal = testBrokerJournal().size();
    ASSERT_TRUE(pressAndWait(0)) << trayLog();
    EXPECT_TRUE(waitForTrayLog("'Duplex': No documents in ADF ...", again)) << trayLog().substr(again);
    EXPECT_EQ(testBrokerJournal().size(), journal) << "no broker was asked";
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(PressDelivery, AScanProcessKilledMidJobFailsTheJobFreesTheDeviceAndTheNextPressWorks)
{
    describeDevice(200);
    ASSERT_EQ(run({KF_KFSCANNER, "load", kDevice, "2"}), 0);
    ResetEvent(m_ends[0]);
    ResetEvent(m_ends[1]);
    ASSERT_EQ(run({KF_KFSCANNER, "press", kDevice, "Scan"}), 0);
    std::vector<int> runners;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((runners = jobRunners()).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(runners.size(), 1u) << "the press started one scan process";
    ASSERT_TRUE(waitForTrayLog("Scanning Page 1")) << trayLog();
    ASSERT_EQ(kill(runners[0], SIGKILL), 0);

    EXPECT_EQ(WaitForMultipleObjects(2, m_ends, FALSE, 60000), WAIT_OBJECT_0 + 1) << "the job ends as a failure";
    const HANDLE device = CreateMutex(nullptr, FALSE, ("Global\\" + kDevice).c_str());
    ASSERT_NE(device, HANDLE{0});
    const DWORD taken = WaitForSingleObject(device, 30000);
    EXPECT_TRUE(taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED_0) << "the tray let go of the device";
    ReleaseMutex(device);
    CloseHandle(device);
    EXPECT_TRUE(deliveredFiles("Main").empty());

    describeDevice(0);
    ASSERT_TRUE(pressAndWait(1)) << trayLog();
    EXPECT_EQ(WaitForSingleObject(m_ends[0], 0), WAIT_OBJECT_0) << "the next press completes";
    EXPECT_EQ(deliveredFiles("Main").size(), 2u);
}

// True when the running job's journal names a page of a whole sheet (a later sheet has pages begun) that
// no document holds yet while its page file is still the empty name claimed for it: the page is in the
// scan process's memory only.
bool aWholeSheetIsHeldInMemory()
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kf::core::folderPath(kf::core::Folder::Temp), ec)) {
        if (!entry.path().filename().string().starts_with("~KFjob.")) continue;
        std::string journal;
        try {
            journal = kf::core::readFile(entry.path() / ".journal");
        } catch (...) {
            continue;
        }
        std::vector<std::pair<int, std::string>> pages;   // sheet, page file
        std::set<std::string> inDocuments;
        std::istringstream lines(journal);
        for (std::string line; std::getline(lines, line);) {
            const auto fields = kf::core::split(line, '\t');
            if (fields.size() == 4 && fields[0] == "P") pages.emplace_back(std::atoi(fields[1].c_str()), fields[2]);
            if (fields.size() >= 2 && fields[0] == "D") inDocuments.insert(fields.begin() + 2, fields.end());
        }
        int lastSheet = 0;
        for (const auto& page : pages) lastSheet = std::max(lastSheet, page.first);
        for (const auto& [sheet, file] : pages) {
            std::error_code sizeError;
            if (sheet < lastSheet && !inDocuments.contains(file) && fs::file_size(entry.path() / file, sizeError) == 0 && !sizeError)
                return true;
        }
    }
    return false;
}

// A scan process killed while its job runs, as pages of whole sheets wait in its memory for their
// conversion: the tray keeps every whole page (converted, written out or held in memory) in the user's
// kept-pages folder under its template name, its line says how many pages were saved where and how many
// sheets are to be scanned again (no more than the sheet being scanned), and the temporary folder keeps
// nothing of the job.
TEST_F(PressDelivery, AKilledScanProcessHasEveryScannedPageKeptAndSaysWhatToScanAgain)
{
    // Held pages outlast the process in files of the job's folder where that folder lives in memory (a
    // tmpfs, as the user's runtime folder is); on a disk they go with the process and their sheets count to
    // scan again, so there the kill waits for a converted page, which is kept.
    const bool heldPagesOutlast = kf::core::isInMemoryFileSystem(kf::core::folderPath(kf::core::Folder::Temp));
    if (!heldPagesOutlast) describeDevice(200);
    eventKey().writeString("ButtonTokenFileName", "Killed_{#03b}");
    ASSERT_EQ(run({KF_KFSCANNER, "load", kDevice, std::to_string(kSheets)}), 0);
    ResetEvent(m_ends[0]);
    ResetEvent(m_ends[1]);
    const std::size_t start = trayLog().size();
    ASSERT_EQ(run({KF_KFSCANNER, "press", kDevice, "Scan"}), 0);
    const auto converted = [] {
        return !PressWorld::leftovers([](const fs::path& file) { return file.extension() == ".jpg" && !file.filename().string().starts_with("."); }).empty();
    };
    const auto readyToKill = [&] { return heldPagesOutlast ? aWholeSheetIsHeldInMemory() : converted(); };
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!readyToKill() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(readyToKill()) << (heldPagesOutlast ? "a whole sheet was held in memory" : "a page was converted");
    const auto runners = jobRunners();
    ASSERT_EQ(runners.size(), 1u) << "the job still runs";
    ASSERT_EQ(kill(runners[0], SIGKILL), 0);
    int status = -1;
    const std::string state = kf::testing::programOutput({KF_KFSCANNER, "state", kDevice}, &status);
    const auto sheetsLine = state.find("sheets ");
    ASSERT_NE(sheetsLine, std::string::npos) << state;
    const int taken = kSheets - std::stoi(state.substr(sheetsLine + 7));

    EXPECT_EQ(WaitForMultipleObjects(2, m_ends, FALSE, 60000), WAIT_OBJECT_0 + 1) << "the job ends as a failure";
    const std::string text = "A scan did not end: ";
    ASSERT_TRUE(waitForTrayLog(text, start)) << trayLog().substr(start);
    const std::string log = trayLog();
    const std::string line = log.substr(log.find(text, start) + text.size());
    int saved = -1, again = -1;
    char folderText[1024] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%d pages saved in %1023[^,], %d sheets to scan again", &saved, folderText, &again), 3) << line;
    const fs::path folder = folderText;
    EXPECT_EQ(folder.parent_path(), kf::shared::keptPagesFolder());
    EXPECT_EQ(log.find("Unknown error", start), std::string::npos) << "the line tells what happened instead";
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_TRUE(entry.path().filename().string().starts_with("Killed_")) << entry.path();
        const auto picture = kf::image::readImage(entry.path());
        EXPECT_EQ(picture.width(), kWidth) << entry.path();
        EXPECT_EQ(picture.height(), kHeight) << entry.path();
        ++pages;
    }
    EXPECT_EQ(pages, saved) << "the line counts the pages kept";
    if (heldPagesOutlast) {
        // Held pages live in files of the job's folder, which outlast the process.
        EXPECT_GE(pages, 2) << "the sides of the whole sheet held in memory";
        EXPECT_LE(again, 1) << "only the sheet being scanned is to scan again: pages held in memory are kept";
        EXPECT_GE(pages, 2 * (taken - again)) << "every side of the " << taken << " sheets taken is kept or its sheet is to scan again";
    } else {
        EXPECT_GE(pages, 1) << "the converted page";
        EXPECT_GE(pages + 2 * again, 2 * taken) << "every side of the " << taken << " sheets taken is kept or its sheet is to scan again";
        EXPECT_LE(again, taken);
    }
    EXPECT_TRUE(jobLeftovers().empty()) << ::testing::PrintToString(jobLeftovers());
    EXPECT_TRUE(deliveredFiles("Main").empty());
}

TEST_F(PressDelivery, ASheetBlankOnBothSidesWithBlankRemovalDeliversNothingAndSaysSo)
{
    describeDevice(0, "1F,1B");
    // Blank pages are removed: a value of the scan configuration.
    kf::registry::Key::create(HKEY_CURRENT_USER, kPressProducts + kDevice + "\\ScanProfiles\\Office").writeDword("Skip Blank Page", 0x1000);
    const std::size_t start = trayLog().size();
    ASSERT_TRUE(pressAndWait(1)) << trayLog();
    EXPECT_TRUE(waitForTrayLog("There is no converted document ...", start)) << trayLog().substr(start);
    EXPECT_TRUE(testBrokerJournal().empty()) << "no broker was asked";
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// A PDF/A event: both sides of a sheet become one archival PDF, delivered to both destinations.
TEST_F(PressDelivery, APdfAEventDeliversOneArchivalPdf)
{
    auto event = kf::registry::Key::create(HKEY_CURRENT_USER, kPressProducts + kDevice + "\\EventProfiles\\Scan");
    event.writeDword("Transfer", 0x110008);      // PDF, all pages in one document
    event.writeDword("PDFQuality", 0x40000046);  // PDF/A, quality 70
    ASSERT_TRUE(pressAndWait(1)) << trayLog();
    for (const std::string link : {"Main", "Extra"}) {
        const auto files = deliveredFiles(link);
        ASSERT_EQ(files.size(), 1u) << link;
        const fs::path pdf = testBrokerFolder() / "delivered" / link / files.front();
        EXPECT_EQ(pdf.extension(), ".pdf");
        int status = -1;
        const std::string pages = kf::testing::programOutput({"qpdf", "--show-npages", pdf.string()}, &status);
        EXPECT_EQ(pages, "2\n") << "both sides of the sheet";
        kf::testing::programOutput({"/usr/bin/python3", KF_PDFA_CHECK, pdf.string()}, &status, true);
        EXPECT_EQ(status, 0) << "the PDF/A-1b check passes";
    }
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// An event whose format needs an OCR engine, with none installed, converts nothing: the tray says so, no
// broker is asked and the scanned pages are kept for the user, out of the temporary folder.
TEST_F(PressDelivery, AnOcrEventWithoutAnEngineKeepsThePagesAndSaysNothingWasConverted)
{
    kf::registry::Key::create(HKEY_CURRENT_USER, kPressProducts + kDevice + "\\EventProfiles\\Scan").writeDword("Transfer", 0x400010);
    const std::size_t start = trayLog().size();
    ASSERT_TRUE(pressAndWait(1)) << trayLog();
    EXPECT_TRUE(waitForTrayLog("There is no converted document ...", start)) << trayLog().substr(start);
    EXPECT_TRUE(testBrokerJournal().empty()) << "no broker was asked";
    const auto countPages = [](const fs::path& folder) {
        std::size_t pages = 0;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
            if (entry.path().extension() == ".bmp" || entry.path().extension() == ".BMP") ++pages;
        return pages;
    };
    EXPECT_EQ(countPages(kf::shared::keptPagesFolder()), 2u) << "both sides' page files are kept";
    EXPECT_EQ(countPages(kf::core::keyfoldRoot() / "tmp"), 0u) << "nothing of the job stays in the temporary folder";
}


// A Group 4 device with a bitonal multi-page TIFF event: the device's coded pages are wrapped and joined
// into one TIFF, nothing is decoded on the way, and no bitmap is left.
TEST_F(PressDelivery, AGroup4DeviceDeliversOneTiffOfItsCodedPages)
{
    describeDevice(0, "", "Compression=g4\n");
    configKey().writeDword("DataType", 1);
    configKey().writeDword("PixelBits", 1);
    eventKey().writeDword("Transfer", 0x130004); // TIFF, all pages in one document
    ASSERT_TRUE(pressAndWait(4)) << trayLog();
    const auto digests = codedDigests();
    ASSERT_EQ(digests.size(), 8u) << "the device coded both sides of four sheets";
    for (const std::string link : {"Main", "Extra"}) {
        const auto files = deliveredFiles(link);
        ASSERT_EQ(files.size(), 1u) << link;
        const fs::path tiff = delivered(link, files.front());
        int status = -1;
        const std::string info = kf::testing::programOutput({"tiffinfo", tiff.string()}, &status, true);
        EXPECT_EQ(status, 0) << info;
        std::size_t g4Pages = 0, at300 = 0;
        for (std::size_t at = 0; (at = info.find("CCITT Group 4", at)) != std::string::npos; ++at) ++g4Pages;
        for (std::size_t at = 0; (at = info.find("Resolution: 300, 300 pixels/inch", at)) != std::string::npos; ++at) ++at300;
        EXPECT_EQ(g4Pages, 8u) << info;
        EXPECT_EQ(at300, 8u) << info;
        ASSERT_EQ(kf::image::imagePageCount(tiff), 8);
        // Coding a page's pixels again gives the device's bytes only when every pixel is the device's.
        for (int page = 0; page < 8; ++page) {
            const auto bitmap = kf::image::readImage(tiff, page);
            EXPECT_EQ(bitmap.width(), kWidth) << page;
            const auto g4 = kf::image::encodeGroup4(bitmap);
            EXPECT_EQ(hexSha256({reinterpret_cast<const char*>(g4.data()), g4.size()}), digests[static_cast<std::size_t>(page)]) << page;
        }
    }
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// The same device with an area to hide on the front: Group 4 data cannot be filled, so the pages come as
// bitmaps, the area is filled before conversion, and the back keeps its pixels.
TEST_F(PressDelivery, AGroup4DeviceWithAFrontAreaTakesTheBitmapPathAndFillsTheArea)
{
    describeDevice(0, "", "Compression=g4\n");
    configKey().writeDword("DataType", 1);
    configKey().writeDword("PixelBits", 1);
    configKey().writeString("Redaction", "ENABLE*000000<1><FRONT:1000:500:2000:1000:>");
    eventKey().writeDword("Transfer", 0x130004);
    ASSERT_TRUE(pressAndWait(1)) << trayLog();
    EXPECT_TRUE(codedDigests().empty()) << "the device sent lines, not coded pages";
    const auto files = deliveredFiles("Main");
    ASSERT_EQ(files.size(), 1u);
    const fs::path tiff = delivered("Main", files.front());
    ASSERT_EQ(kf::image::imagePageCount(tiff), 2);
    // One to two inches across, half an inch to an inch down, at 300 dpi: the white top margin.
    const auto blackIn = [](const kf::image::Bitmap& page) {
        int black = 0;
        for (int y = 150; y < 300; ++y)
            for (int x = 300; x < 600; ++x) {
                const int index = (page.row(y)[x >> 3] >> (7 - (x & 7))) & 1;
                if (page.palette()[static_cast<std::size_t>(index)].green == 0) ++black;
            }
        return black;
    };
    const auto front = kf::image::readImage(tiff, 0);
    const auto back = kf::image::readImage(tiff, 1);
    ASSERT_EQ(front.bitsPerPixel(), 1);
    EXPECT_EQ(blackIn(front), 300 * 150) << "the front's area is filled";
    EXPECT_EQ(blackIn(back), 0) << "the back has no area";
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// Moiré removal at 300 dpi: the device scans at 400 dpi and the pages come back to 300 dpi at their size.
TEST_F(PressDelivery, MoireRemovalScansFinerAndDeliversAtTheConfiguredResolution)
{
    configKey().writeDword("Moire", 1);
    ASSERT_TRUE(pressAndWait(1)) << trayLog();
    std::vector<std::string> resolutions;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(kf::core::keyfoldRoot(), ec)) {
        if (entry.path().extension() != ".delivered") continue;
        std::istringstream lines(kf::core::readFile(entry.path()));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("Resolution=")) resolutions.push_back(line.substr(11));
    }
    EXPECT_EQ(resolutions, (std::vector<std::string>{"400x400", "400x400"})) << "both sides scanned at 400 dpi";
    const auto files = deliveredFiles("Main");
    ASSERT_EQ(files.size(), 2u);
    for (const auto& name : files) {
        const auto picture = kf::image::readImage(delivered("Main", name));
        EXPECT_EQ(picture.dpiX(), 300) << name;
        EXPECT_NEAR(picture.width(), kWidth, 1) << name;
        EXPECT_NEAR(picture.height(), kHeight, 1) << name;
    }
}

// A JPEG device: the delivered files are the sides exactly as the device coded them.
TEST_F(PressDelivery, AJpegDeviceDeliversItsCodedSidesByteForByte)
{
    describeDevice(0, "", "Compression=jpeg\n");
    neutralTones();
    ASSERT_TRUE(pressAndWait(2)) << trayLog();
    auto digests = codedDigests();
    ASSERT_EQ(digests.size(), 4u) << "the device coded both sides of two sheets";
    std::vector<std::string> got;
    for (const auto& name : deliveredFiles("Main")) got.push_back(hexSha256(kf::core::readFile(delivered("Main", name))));
    std::sort(got.begin(), got.end());
    std::sort(digests.begin(), digests.end());
    EXPECT_EQ(got, digests);
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// A device that cuts the paper out announces the window's lines in each JPEG frame; the delivered JPEG
// names the paper's rows, and djpeg decodes it without a complaint.
TEST_F(PressDelivery, AJpegDeviceThatCropsDeliversFramesOfThePapersRows)
{
    describeDevice(0, "", "Compression=jpeg\nCropsInDevice=1\n", "PaperWidth=8000\nPaperHeight=10000\n");
    configKey().writeDword("Crop", 1);
    neutralTones();
    ASSERT_TRUE(pressAndWait(1)) << trayLog();
    EXPECT_EQ(codedDigests().size(), 2u) << "the device coded both sides: the files are its frames, not bitmaps coded again";
    const auto files = deliveredFiles("Main");
    ASSERT_EQ(files.size(), 2u);
    for (const auto& name : files) {
        const auto decoded = kf::testing::runProgramCapturing({"djpeg", "-outfile", (m_root.path() / "out.ppm").string(), delivered("Main", name).string()});
        EXPECT_EQ(decoded.status, 0) << name;
        EXPECT_EQ(decoded.err, "") << name << ": djpeg warns of data the frame does not hold";
        const auto picture = kf::image::readImage(delivered("Main", name));
        EXPECT_EQ(picture.height(), 3000) << "ten inches of paper at 300 dpi";
    }
}

// The skew left on a delivered page, measured on the colour block the virtual scanner draws below the text:
// its pixels lie between the text's black and the paper's white, and a pixel counts when it and the pixels
// 6 and 12 away in each direction do, which no letter can satisfy. The block's long edges are found per
// column where the level crosses half-way between paper and block, a line fitted through each.
// Degrees, clockwise positive; NAN when the page shows no block.
double blockSkew(const kf::image::Bitmap& page)
{
    const kf::image::Bitmap grey = kf::image::toGrey(page);
    const auto at = [&](int x, int y) { return static_cast<int>(grey.row(y)[x]); };
    const auto inBlock = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= grey.width() || y >= grey.height()) return false;
        const int v = at(x, y);
        return v >= 40 && v <= 140;
    };
    long long pixels = 0;
    long double sy = 0, level = 0;
    int left = grey.width(), right = -1, top = grey.height(), bottom = -1;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            bool counts = inBlock(x, y);
            for (int d : {6, 12}) counts = counts && inBlock(x - d, y) && inBlock(x + d, y) && inBlock(x, y - d) && inBlock(x, y + d);
            if (!counts) continue;
            ++pixels, sy += y, level += at(x, y);
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (pixels == 0) return NAN;
    const int centreY = static_cast<int>(sy / static_cast<long double>(pixels));
    const double half = (255.0 + static_cast<double>(level / static_cast<long double>(pixels))) / 2;
    double slopes = 0;
    for (int direction : {1, -1}) {
        long double m = 0, mx = 0, my = 0, mxx = 0, mxy = 0;
        const int width = right - left;
        for (int x = left + width / 8; x <= right - width / 8; ++x) {
            int y = direction > 0 ? std::max(1, top - 30) : std::min(grey.height() - 2, bottom + 30);
            while (y != centreY && at(x, y) >= half) y += direction;
            if (y == centreY) continue;
            const double before = at(x, y - direction), now = at(x, y);
            const double edge = (y - direction) + direction * (before - half) / (before - now);
            m += 1, mx += x, my += edge, mxx += static_cast<long double>(x) * x, mxy += static_cast<long double>(x) * edge;
        }
        slopes += static_cast<double>((m * mxy - mx * my) / (m * mxx - mx * mx));
    }
    return std::atan(slopes / 2) * 180.0 / M_PI;
}

// A feeder that reports "DESKEW": dense pages, turned as a sheet is seen from either side, come out upright.
// On a light background the job's deskew filter straightens them (its window half an inch wider each way);
// a device that says it straightens itself leaves the turn to the conversion component, here on a dark
// background around paper narrower than the feeder. No straightened copy ("DSKW") is left behind.
TEST_F(PressDelivery, ADeskewingFeedersPagesArriveUpright)
{
    struct Row {
        const char* why;
        const char* deviceKeys;
        const char* pageKeys;
        double skew;
    };
    const Row rows[] = {
        {"the deskew filter on a light background", "Capabilities=DESKEW\n", "Skew=1F:2,1B:-2\nTextLines=full\n", 2},
        {"the conversion component on a dark background", "Capabilities=DESKEW,SCANEX_AUTOSKEW\nBackground=black\n",
         "Skew=1F:1,1B:-1\nTextLines=full\nPaperWidth=7500\n", 1},
    };
    configKey().writeDword("Deskew", 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        describeDevice(0, "", row.deviceKeys, row.pageKeys);
        const auto before = deliveredFiles("Main");
        ASSERT_TRUE(pressAndWait(1)) << trayLog();
        auto files = deliveredFiles("Main");
        std::vector<std::string> fresh;
        std::set_difference(files.begin(), files.end(), before.begin(), before.end(), std::back_inserter(fresh));
        ASSERT_EQ(fresh.size(), 2u);
        for (const auto& name : fresh) {
            const auto page = kf::image::readImage(delivered("Main", name));
            EXPECT_EQ(page.dpiX(), 300) << name;
            const double left = blockSkew(page);
            ASSERT_FALSE(std::isnan(left)) << name << ": the colour block is on the page";
            EXPECT_LE(std::abs(left), 0.1) << name << " was scanned at " << row.skew << " degrees";
        }
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(kf::core::keyfoldRoot(), ec))
            EXPECT_EQ(entry.path().filename().string().find("DSKW"), std::string::npos) << entry.path();
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    }
}

// With the progress dialog shown in the scan process, the pages are the same as without it.
TEST_F(PressDelivery, ShowingProgressDeliversTheSamePixels)
{
    ASSERT_TRUE(pressAndWait(1)) << trayLog();
    const auto plain = deliveredFiles("Main");
    ASSERT_EQ(plain.size(), 2u);
    eventKey().writeDword("Flags", 0x40000 | 0x4000);
    ASSERT_TRUE(pressAndWait(1)) << trayLog();
    auto all = deliveredFiles("Main");
    ASSERT_EQ(all.size(), 4u);
    std::vector<std::string> shown;
    std::set_difference(all.begin(), all.end(), plain.begin(), plain.end(), std::back_inserter(shown));
    ASSERT_EQ(shown.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto a = kf::image::readImage(delivered("Main", plain[i]));
        const auto b = kf::image::readImage(delivered("Main", shown[i]));
        ASSERT_EQ(a.width(), b.width());
        ASSERT_EQ(a.height(), b.height());
        EXPECT_TRUE(std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end())) << plain[i] << " " << shown[i];
    }
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

} // namespace
} // namespace kf::scan::testing
