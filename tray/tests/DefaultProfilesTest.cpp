// The default profile generation in this process: fixture templates, a link cache written as the link
// broker writes it, the real settings store and registry, and a scripted conversion component.
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/LinkCacheRecord.h"
#include "interfaces/ScanInfo.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/com/Storage.h"
#include "platform/core/Files.h"
#include "platform/core/Locale.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "tray/DefaultProfiles.h"
#include "tray/ExeModule.h"
#include "tray/HALMutex.h"
#include "tray/ScannerDescriptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using namespace kf::tray;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

// The trailing backslash lets a scanner name be appended directly. Under HKEY_CURRENT_USER the
// resulting key holds the scanner's events and configurations; under HKEY_LOCAL_MACHINE it holds
// the switches RegenerateDefaults and MaxPageLength.
const std::string kProduct = "Software\\Trevalon\\Keyfold 4.0\\";
const std::string kScanner = "Desk Scanner";

// The fixture lists the viewer before the folder, so a %STORAGE% link that comes out as the folder
// shows that the link type decides and not the first place in the list.
const std::string kFolderLink = "{LB}{FOLDER}{Folder}";
const std::string kViewerLink = "{LB}{VIEWER}{Viewer}";

// The generic template: a configuration every scanner shares, taller than Letter.
constexpr const char* kGenericTemplate = "[%ROOT%\\ScanProfiles\\*LEGAL*]\n"
                                         "\"Name\"=\"Legal\"\n"
                                         "\"PageWidth\"=dword:00002134\n"
                                         "\"PageHeight\"=dword:000036b0\n";
// A scanner's template: two events before its own Letter configuration.
constexpr const char* kScannerTemplate = "%GAMMA_VALUES=10,18,26,<dword:%08x>%\n"
                                         "[%ROOT%]\n"
                                         "\"CurrentGamma\"=%GAMMA%\n"
                                         "[%ROOT%\\EventProfiles\\Scan]\n"
                                         "\"Name\"=\"Scan\"\n"
                                         "\"Flags\"=dword:00000041\n"
                                         "\"ScanConfig\"=\"*LETTER*\"\n"
                                         "\"Transfer\"=%NOCR-JPG%\n"
                                         "\"Link\"=\"%STORAGE%\"\n"
                                         "[%ROOT%\\EventProfiles\\Email]\n"
                                         "\"Name\"=\"Mail\"\n"
                                         "\"Flags\"=dword:00000008\n"
                                         "\"ScanConfig\"=\"*LETTER*\"\n"
                                         "\"Transfer\"=%OCR-NPDF%\n"
                                         "\"Link\"=\"%EMAIL%\"\n"
                                         "[%ROOT%\\ScanProfiles\\*LETTER*]\n"
                                         "\"Name\"=\"Letter\"\n"
                                         "\"PageWidth\"=dword:00002134\n"
                                         "\"PageHeight\"=dword:00002af8\n";

// The template of scanners without one of their own: an event per button and the device's configuration.
constexpr const char* kDeviceTemplate = "[%ROOT%\\EventProfiles\\%BUTTON%]\n"
                                        "\"Name\"=\"%BUTTONTITLE%\"\n"
                                        "\"Flags\"=dword:00300040\n"
                                        "\"ScanConfig\"=\"*DEVICE*\"\n"
                                        "\"Transfer\"=dword:00110008\n"
                                        "\"Link\"=\"%STORAGE%\"\n"
                                        "[%ROOT%\\ScanProfiles\\*DEVICE*]\n"
                                        "\"Name\"=\"Device\"\n"
                                        "\"Xresolution\"=%RESOLUTION%\n"
                                        "\"PageWidth\"=%PAGEWIDTH%\n"
                                        "\"PageHeight\"=%PAGEHEIGHT%\n"
                                        "\"ScanHardware\"=%SCANHARDWARE%\n"
                                        "\"DataType\"=%DATATYPE%\n"
                                        "\"Duplex\"=%DUPLEX%\n";

// Virtual scanners: a feeder with two buttons, two units with one button each, one without buttons, and
// one named as the scanner that has a template of its own.
constexpr CLSID kPadClass = makeGuid("B0000000-0000-0000-0000-0000000000A1");
constexpr CLSID kPairClass = makeGuid("B0000000-0000-0000-0000-0000000000A2");
constexpr CLSID kMuteClass = makeGuid("B0000000-0000-0000-0000-0000000000A3");
constexpr CLSID kDeskClass = makeGuid("B0000000-0000-0000-0000-0000000000A4");
// The expected values of the device tests follow from these texts. Changing a button, unit,
// resolution or feeder size here means working out those expectations again.
const std::pair<CLSID, std::string> kDevices[] = {
    {kPadClass, "Name=Pad Scanner\nButtons=scan,file-it\nFlatbed=0\nFeeder=1\nFeederWidth=8000\nFeederHeight=14000\n"
                "Resolutions=150,400,600\n"},
    {kPairClass, "Name=Pair\nUnits=1,2\nButtons=go\nResolutions=300\n"},
    {kMuteClass, "Name=Mute\n"},
    {kDeskClass, "Name=Desk Scanner\nButtons=desk\n"},
};

// The SANE device object over the test backend's one device (data/sane), which has no button.
constexpr CLSID kSaneClass = makeGuid("3F1C7B52-8E4D-4A69-9C0B-2D5E7A1F6B34");
// Must agree with Vendor, Model and Unit in the Units.ini that the SANE test writes, because the
// same text serves as the reported name and as the scanner's registry key.
const std::string kSaneUnit = "Noname frontend-tester #1";
// SANE reads its configuration once, when the first device object of the process starts it.
const bool kSaneConfigured = [] {
    const char* data = std::getenv("KF_TEST_DATA");  // unset while ctest only lists the tests
    // Runs during static initialisation, so the variable is set before a fixture or device object
    // exists. Setting it inside the test could come too late, once SANE has been started.
    if (data) ::setenv("SANE_CONFIG_DIR", (fs::path(data) / "sane").c_str(), 1);
    return data != nullptr;
}();

// The file is named after the class id, so a second call for the same class replaces its
// description. Tests use this to give a device a button between two runs.
void writeDescription(const CLSID& clsid, const std::string& description)
{
    kf::testing::writeTestFile(kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners" / (clsid.toString() + ".ini"),
                               "[Device]\nClassId=" + clsid.toString() + "\n" + description);
}

// Zero initialisation matters here: the record goes to the stream as raw bytes, so the fields that
// are not set and the bytes behind each text must have a defined value.
LinkCacheRecord cacheRecord(const std::string& name, const std::string& id, DWORD type)
{
    LinkCacheRecord record{};
    kf::core::copyToField(record.Name, name);
    kf::core::copyToField(record.Exts, "JPG");
    kf::core::copyToField(record.LkID, id);
    record.LinkType = type;
    return record;
}

// The part of a stored event that the tests compare. ScanConfig is not in it; the paper size test
// writes and reads that value directly.
struct StoredEvent {
    std::string name;
    DWORD flags = 0;
    DWORD transfer = 0;
    std::string link;
};

// Gives each test its own temporary root with templates, link cache and log. A test typically
// changes one of these or the registry, calls GenerateDefaults, and then reads the registry and
// the log to see what was done.
class DefaultProfiles : public ::testing::Test {
protected:
    DefaultProfiles()
    {
        // EXPECT rather than ASSERT, because the fatal macros return from the function and cannot
        // be used in a constructor. A failed registration is therefore recorded and the set-up
        // goes on.
        EXPECT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0);
        EXPECT_EQ(kf::com::runRegistrar({KF_TEST_PROFILE_COMPONENTS}), 0);
        // Written before the virtual scanner module is registered, so that the module does not run
        // without its device descriptions.
        for (const auto& [clsid, description] : kDevices) writeDescription(clsid, description);
        EXPECT_EQ(kf::com::runRegistrar({VIRTUAL_SCANNER_MODULE}), 0);
        EXPECT_EQ(kf::com::runRegistrar({SANE_SCANNER_MODULE}), 0);
        // A desktop without a mail program.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
            setenv(name, (root.path() / "desktop" / name).c_str(), 1);
        // The environment belongs to the process, so a mask from outside or from another test
        // would change the transfer formats expected here.
        unsetenv("KF_TEST_OCR_MASK");
        module.configureLog({true, 10'000'000, logFile});
        module.setProfilesFolder(profiles);
        // Three kinds of template: Keyfold.kf4 adds to the scanners' defaults, a .kf file belongs
        // to the scanner it is named after, and kDeviceTemplateFile serves reported scanners
        // without a .kf file.
        kf::testing::writeTestFile(profiles / "Keyfold.kf4", kGenericTemplate);
        kf::testing::writeTestFile(profiles / (kScanner + ".kf"), kScannerTemplate);
        kf::testing::writeTestFile(profiles / kDeviceTemplateFile, kDeviceTemplate);
        // Viewer comes first on purpose: with Folder in second place, taking simply the first
        // record would fail the link expectations.
        writeLinkCache({cacheRecord("Viewer", kViewerLink, 0xF001), cacheRecord("Folder", kFolderLink, 0xF009)});
    }
    ~DefaultProfiles() override
    {
        // Done in the destructor's body, while the members still exist. The log file lies below
        // root, which is destroyed afterwards, so logging must have let go of it by then.
        kf::core::configureLogFile({});
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                                 "KF_TEST_OCR_MASK"})
            unsetenv(name);
    }

    // The link cache as the link broker leaves it, with tail bytes after the records.
    void writeLinkCache(const std::vector<LinkCacheRecord>& records, std::string_view tail = {})
    {
        // The ASSERT macros below return from this helper alone. The calling test or constructor
        // goes on after a failure, although the test is marked as failed.
        const fs::path file = root.path() / "LinkCache.KF4";
        ComPtr<IStorage> storage;
        // STGM_CREATE replaces a cache written earlier, so a test can call this helper once per
        // case with a different list.
        ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.put()), S_OK);
        ComPtr<IStream> links;
        ASSERT_EQ(storage->CreateStream("LINKS", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, links.put()), S_OK);
        // The stream is simply the records one after the other, without a count or header. A tail
        // therefore makes its length something other than a whole number of records.
        std::string bytes(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(LinkCacheRecord));
        bytes += tail;
        // With no records and no tail the stream is still created, but stays empty.
        if (!bytes.empty()) {
            ASSERT_EQ(links->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
        }
        // The stream is let go before its storage is committed. The storage itself was opened for
        // exclusive use and closes when the function returns, before the code under test reads the
        // file.
        links = nullptr;
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
        // The cache is found through this key, so every call writes the path again; a test may
        // have removed the key with removeLinkCache in between.
        Key engine = Key::create(HKEY_CURRENT_USER, kProduct + "LinkBroker 4.0");
        engine.writeString("", "LINKENGINE");
        engine.writeString("LinkCache", file.string());
    }
    // Takes away the key that points to the cache and leaves the file on disk. For the tests that
    // is the state in which no link list is known.
    static void removeLinkCache() { Key::open(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0", KEY_ALL_ACCESS).deleteTree("LinkBroker 4.0"); }

    // An empty result means that the event's key does not exist. A value missing inside an
    // existing key reads as empty text or 0, so it cannot be told apart from one stored that way.
    static std::optional<StoredEvent> event(const std::string& key, const std::string& scanner = kScanner)
    {
        const auto found = Key::tryOpen(HKEY_CURRENT_USER, kProduct + scanner + "\\EventProfiles\\" + key);
        if (!found) return std::nullopt;
        return StoredEvent{found->readString("Name").value_or(""), found->readDword("Flags").value_or(0),
                           found->readDword("Transfer").value_or(0), found->readString("Link").value_or("")};
    }
    // Creates the key when needed and sets these four values. Other values already in the key,
    // such as ScanConfig, stay.
    static void writeEvent(const std::string& key, const StoredEvent& values, const std::string& scanner = kScanner)
    {
        Key event = Key::create(HKEY_CURRENT_USER, kProduct + scanner + "\\EventProfiles\\" + key);
        event.writeString("Name", values.name);
        event.writeDword("Flags", values.flags);
        event.writeDword("Transfer", values.transfer);
        event.writeString("Link", values.link);
    }
    static bool hasConfig(const std::string& key, const std::string& scanner = kScanner)
    {
        return Key::tryOpen(HKEY_CURRENT_USER, kProduct + scanner + "\\ScanProfiles\\" + key).has_value();
    }
    // Creates the key if it is missing, so tests can read a switch that was never set. The checks
    // under HKEY_CURRENT_USER use tryOpen instead, since creating the key there would spoil the
    // question whether generation made it.
    static Key machine(const std::string& scanner = kScanner) { return Key::create(HKEY_LOCAL_MACHINE, kProduct + scanner); }
    // Reads the file anew on each call, so the text includes what was logged up to that moment. A
    // log file that does not exist yet gives an empty text.
    std::string log() const
    {
        std::ifstream in(logFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Must be declared before profiles and logFile, whose initialisers call root.path().
    // Destruction runs in reverse, so module goes first and the folder last.
    kf::testing::TempRoot root;
    fs::path profiles = root.path() / "Profiles";
    fs::path logFile = root.path() / "TrayWatch.log";
    CExeModule module;
};

TEST_F(DefaultProfiles, AScannerWithoutEventsGetsItsDefaultsAndLaterRunsKeepTheUsersChanges)
{
    // The first argument stays false throughout these tests; the second asks for the dynamic
    // update of links, and the optional third passes the reported scanners.
    module.GenerateDefaults(false, false);
    const auto scan = event("Scan");
    ASSERT_TRUE(scan) << log();
    EXPECT_EQ(scan->name, "Scan");
    EXPECT_EQ(scan->link, kFolderLink) << "the first storage link";
    EXPECT_EQ(scan->transfer, 0x20002u);
    EXPECT_TRUE(hasConfig("*LETTER*"));
    EXPECT_TRUE(hasConfig("*LEGAL*")) << "the generic template's configuration";
    // 18 is the second of the three numbers in the template's GAMMA_VALUES line, 10,18,26.
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kProduct + kScanner).readDword("CurrentGamma"), 18u);

    // The name "Mine" is a marker. If the defaults were made again it would turn back into "Scan",
    // the name in the template.
    writeEvent("Scan", {"Mine", scan->flags | KFCNFGFLAG_USEREDIT, scan->transfer, scan->link});
    module.GenerateDefaults(false, false);
    EXPECT_EQ(event("Scan")->name, "Mine") << "a scanner with events is upgraded, not made again";

    // The request outranks the user's mark: the event still carries KFCNFGFLAG_USEREDIT and is
    // replaced all the same.
    machine().writeDword("RegenerateDefaults", 1);
    module.GenerateDefaults(false, false);
    EXPECT_EQ(event("Scan")->name, "Scan") << "RegenerateDefaults makes the defaults again";
    // readDword gives an optional, so this asks for the value to be gone. A RegenerateDefaults
    // left behind as 0 would fail the check.
    EXPECT_FALSE(machine().readDword("RegenerateDefaults")) << "one-shot";
}

// The scanners a device service reports, as the upgrade thread hands them on.
const std::vector<ScannerUnit> kReported = {
    {kPadClass, "Pad Scanner"}, {kPairClass, "Pair #2"},     {kMuteClass, "Mute"},
    {kDeskClass, kScanner},      {kPairClass, "Pair #7"},     {kPairClass, "Pa #2"}};

TEST_F(DefaultProfiles, AScannerWithoutATemplateGetsAnEventPerButtonFittedToItsDevice)
{
    // First a run without the third argument, to show that scanners without a .kf file are made
    // from the reported list and not from the devices registered in the constructor.
    module.GenerateDefaults(false, false);
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kProduct + "Pad Scanner")) << "without the reported scanners nothing is made";

    module.GenerateDefaults(false, false, kReported);
    // The button's id becomes the event key unchanged, while its title is made from it: "file-it"
    // turns into "File it", with a capital first letter and a space for the hyphen.
    for (const auto& [key, name] : {std::pair{"scan", "Scan"}, std::pair{"file-it", "File it"}}) {
        SCOPED_TRACE(key);
        const auto made = event(key, "Pad Scanner");
        ASSERT_TRUE(made) << log();
        EXPECT_EQ(made->name, name);
        EXPECT_EQ(made->link, kFolderLink) << "the template's link macro is expanded";
        EXPECT_EQ(made->transfer, 0x110008u);
    }
    const Key device = Key::open(HKEY_CURRENT_USER, kProduct + "Pad Scanner\\ScanProfiles\\*DEVICE*");
    // The device offers 150, 400 and 600. 150 is 150 away from 300 and 400 is 100 away, so 400
    // wins even though it lies above the wanted value.
    EXPECT_EQ(device.readDword("Xresolution"), 400u) << "the device's resolution nearest to 300 dpi";
    // Sizes are in thousandths of an inch. A4 is wider than the feeder's 8000 and is cut to it;
    // its height of 11693 is below the feeder's 14000 and stays.
    EXPECT_EQ(device.readDword("PageWidth"), 8000u) << "A4 cut to the feeder's width";
    EXPECT_EQ(device.readDword("PageHeight"), 11693u);
    // The description has Flatbed=0 and Feeder=1, so the feeder is the one source to choose.
    EXPECT_EQ(device.readDword("ScanHardware"), static_cast<DWORD>(KFSCANHRDW_ADF));
    EXPECT_TRUE(hasConfig("*LEGAL*", "Pad Scanner")) << "the generic template comes in front";

    EXPECT_TRUE(event("go", "Pair #2")) << "the reported unit of a scanner of several units";
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kProduct + "Pair #1")) << "a unit not reported";
    // Pair has Units=1,2. Number 7 cannot be selected, whereas "Pa #2" below has a valid number
    // but the wrong name; the two log messages at the end keep these cases apart.
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kProduct + "Pair #7")) << "a unit its device object does not have";
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kProduct + "Pa #2")) << "a unit named otherwise by its device object";
    const auto panel = event(kf::settings::kPanelEventName, "Mute");
    ASSERT_TRUE(panel) << "a scanner without buttons gets one event, started from the panel";
    EXPECT_EQ(panel->name, "Scan");
    // The reported device has the same name as the scanner with a .kf file and has a button
    // "desk". An event of that name would mean that the device template had been applied on top.
    EXPECT_FALSE(event("desk")) << "a scanner with a template of its own keeps to it";
    EXPECT_TRUE(event("Scan"));
    EXPECT_NE(log().find("\"Pair #7\" gets no default events: its device object cannot select it"), std::string::npos);
    EXPECT_NE(log().find("\"Pa #2\" gets no default events: its device object does not list it"), std::string::npos);
}

TEST_F(DefaultProfiles, ASaneScannerWithoutButtonsGetsAPanelEventInAModeItHasFromBothSides)
{
    // Fatal on purpose: without the configuration folder, SANE would look for its devices
    // elsewhere and the expectations below would mean nothing.
    ASSERT_TRUE(kSaneConfigured) << "fixture: KF_TEST_DATA";
    // The unit table as the device object keeps it: a grey-only device with a duplex feeder, read
    // without a button.
    kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::UserAppData) / "SANE" / "Units.ini",
                               "[test:0]\nUnit=1\nVendor=Noname\nModel=frontend-tester\nProbed=1\nResolutions=150,300\n"
                               "Flatbed=1\nFeeder=1\nDuplex=1\nModes=LineArt,Grey\nBedWidth=8500\nBedHeight=11690\nButtons=\n");
    module.GenerateDefaults(false, false, {{kSaneClass, kSaneUnit}});
    const auto panel = event("Scan", kSaneUnit);
    ASSERT_TRUE(panel) << log();
    EXPECT_EQ(panel->link, kFolderLink);
    const Key device = Key::open(HKEY_CURRENT_USER, kProduct + kSaneUnit + "\\ScanProfiles\\*DEVICE*");
    // The unit table lists LineArt and Grey and no colour mode, so grey is the best that can be
    // chosen.
    EXPECT_EQ(device.readDword("DataType"), static_cast<DWORD>(KFSCANMODE_GREY)) << "the richest mode the device has";
    EXPECT_EQ(device.readDword("Duplex"), 1u) << "its feeder scans both sides";
    // This device has a flatbed as well. The feeder is still preferred, and that is what makes
    // scanning both sides possible.
    EXPECT_EQ(device.readDword("ScanHardware"), static_cast<DWORD>(KFSCANHRDW_ADF));
}

TEST_F(DefaultProfiles, ThePanelEventMakesWayForButtonsTheDeviceReportsLaterUnlessTheUserEditedIt)
{
    // Mute has no button in its first description, so this run leaves it with the panel event that
    // the following steps edit and restore.
    module.GenerateDefaults(false, false, kReported);
    const auto panel = event("Scan", "Mute");
    ASSERT_TRUE(panel);
    // The device reports a button now (a driver update, a backend option that came later).
    writeDescription(kMuteClass, "Name=Mute\nButtons=go\n");
    // Everything but the edit mark is written back unchanged, so the mark alone accounts for the
    // missing button event.
    writeEvent("Scan", {panel->name, panel->flags | KFCNFGFLAG_USEREDIT, panel->transfer, panel->link}, "Mute");
    module.GenerateDefaults(false, false, kReported);
    EXPECT_FALSE(event("go", "Mute")) << "an edited panel event is the user's: the events stay as they are";

    // Writes the values read after the first run, which takes the edit mark off again. The
    // device's description stays the same as in the run before.
    writeEvent("Scan", *panel, "Mute");
    module.GenerateDefaults(false, false, kReported);
    EXPECT_TRUE(event("go", "Mute")) << "the untouched panel event makes way for the button's";
    EXPECT_TRUE(event("Scan", "Mute")) << "and stays, as events a scanner has do";
}

TEST_F(DefaultProfiles, AButtonNamedAsThePanelEventHasItsEventAndIsNotMadeAgain)
{
    // The second spelling differs from the panel event's key in case alone. Registry key names
    // ignore case, so both spellings reach the same event.
    for (const char* button : {"Scan", "scan"}) {
        SCOPED_TRACE(button);
        // Removes what the previous round made. Otherwise the second spelling would meet a scanner
        // that already has events, and its defaults would not be generated.
        if (Key::tryOpen(HKEY_CURRENT_USER, kProduct + "Mute")) Key::open(HKEY_CURRENT_USER, kProduct, KEY_ALL_ACCESS).deleteTree("Mute");
        writeDescription(kMuteClass, std::string("Name=Mute\nButtons=") + button + "\n");
        module.GenerateDefaults(false, false, kReported);
        const auto made = event(button, "Mute");
        ASSERT_TRUE(made);
        // The flags are written back as they were made, without adding the edit mark. The name
        // therefore survives because the event counts as the button's own, not because of a user's
        // edit.
        writeEvent(button, {"Mine", made->flags, made->transfer, made->link}, "Mute");
        module.GenerateDefaults(false, false, kReported);
        EXPECT_EQ(event(button, "Mute")->name, "Mine") << "the button's event is the scanner's: left as it is";
    }
}

TEST_F(DefaultProfiles, ADeviceScannersEventsStayAsTheyAreUntilRegenerateDefaultsAsksForThem)
{
    // Events the scanner has, whoever made them (a test, an import, an older version): never updated.
    writeEvent("scan", {"Mine", KFCNFGFLAG_STORE, 0x20002, "{LB}{OLD}"}, "Pad Scanner");
    // Asks for the dynamic update, which moves events with a lost destination for scanners with a
    // .kf template. Scanners made from the device template are left out of it.
    module.GenerateDefaults(false, true, kReported);
    EXPECT_EQ(event("scan", "Pad Scanner")->link, "{LB}{OLD}") << "not moved, though no link of the list has it";
    EXPECT_EQ(event("scan", "Pad Scanner")->transfer, 0x20002u);
    EXPECT_FALSE(event("file-it", "Pad Scanner")) << "no defaults over events the scanner has";

    // The request covers the whole scanner: the foreign "scan" event is replaced and the missing
    // "file-it" is made in the same run.
    machine("Pad Scanner").writeDword("RegenerateDefaults", 1);
    module.GenerateDefaults(false, false, kReported);
    EXPECT_EQ(event("scan", "Pad Scanner")->name, "Scan") << "RegenerateDefaults makes them again";
    EXPECT_EQ(event("scan", "Pad Scanner")->link, kFolderLink);
    EXPECT_TRUE(event("file-it", "Pad Scanner"));
    EXPECT_FALSE(machine("Pad Scanner").readDword("RegenerateDefaults")) << "one-shot";
}

TEST_F(DefaultProfiles, OnlyTheScannersOnThisComputerAreReported)
{
    auto record = [](const CLSID& clsid, const char* name, DWORD flags) {
        HardwareRecord r{};
        r.clsid = clsid;
        kf::core::copyToField(r.name, name);
        r.flags = flags;
        return r;
    };
    // Four records, two of which qualify. "Pair #500" lacks the present flag, while "Pair #501"
    // has it and is still left out, so the flag alone does not decide.
    const HardwareTable table = {record(kPadClass, "Pad Scanner", kHardwarePresent), record(kPairClass, "Pair #500", 0),
                                 record(kPairClass, "Pair #2", kHardwarePresent | kHardwareLocked),
                                 record(kPairClass, "Pair #501", kHardwarePresent)};
    const auto units = localScanners(table);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].name, "Pad Scanner");
    EXPECT_EQ(units[1].name, "Pair #2") << "a locked scanner is still this computer's";
}

TEST_F(DefaultProfiles, WithoutAMailProgramMadeMailEventsAlsoStore)
{
    // The constructor points the desktop's data and configuration folders to places below the
    // temporary root, where no mail program is registered.
    module.GenerateDefaults(false, false);
    const auto mail = event("Email");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->link, kFolderLink) << "without a mail program the e-mail macro takes a storage link";
    // The template gives this event 0x8 alone. The storage flag is added during generation, to
    // match the storage link that the e-mail macro fell back to.
    EXPECT_EQ(mail->flags, KFCNFGFLAG_EMAIL | KFCNFGFLAG_STORE);
    EXPECT_EQ(event("Scan")->flags, 0x41u) << "events without the e-mail flag keep theirs";
}

TEST_F(DefaultProfiles, UpgradesFitOcrFormatsToTheEngine)
{
    struct Case {
        const char* why;
        // Hexadecimal bits of the formats the engine offers, or "fail" to make the query itself
        // fail.
        const char* mask;
        DWORD before;
        DWORD after;
    };
    // A wanted PDF format shows up in the low digits of the transfer value. 0x500800 needs bit
    // 0x800; mask 401 has 0x400 instead, so the result is 0x500400. Mask 11 has neither bit, and
    // the event falls back to 0x110008.
    const Case cases[] = {
        {"image PDF wanted, engine makes searchable PDF", "401", 0x500800, 0x500400},
        {"image PDF wanted, engine makes neither PDF", "11", 0x500800, 0x110008},
        {"searchable PDF wanted, engine makes image PDF", "801", 0x500400, 0x500800},
        {"the engine makes what is wanted", "c01", 0x500800, 0x500800},
        {"a failing format query leaves the format", "fail", 0x500800, 0x500800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Edited by the user, so that only the format step touches the event.
        writeEvent("Scan", {"Mine", KFCNFGFLAG_STORE | KFCNFGFLAG_USEREDIT, c.before, kFolderLink});
        // Set anew for each case and before the run, because the formats are asked for while
        // GenerateDefaults works.
        setenv("KF_TEST_OCR_MASK", c.mask, 1);
        module.GenerateDefaults(false, false);
        EXPECT_EQ(event("Scan")->transfer, c.after);
        EXPECT_EQ(event("Scan")->name, "Mine");
    }
}

TEST_F(DefaultProfiles, DynamicUpdateMovesEventsWhoseDestinationIsGone)
{
    struct Case {
        const char* why;
        std::vector<LinkCacheRecord> links;
        DWORD flags;
        std::string link;
        DWORD transfer;
    };
    // In the first case Words is listed first but has an unfitting type. Folder and Viewer both
    // fit, and Folder wins because it comes earlier. In the second case nothing fits, so the link
    // becomes kUnknownLinkId and the transfer 0.
    const Case cases[] = {
        {"the first image or storage link in list order",
         {cacheRecord("Words", "{LB}{WORDS}", 0xF002), cacheRecord("Folder", kFolderLink, 0xF009),
          cacheRecord("Viewer", kViewerLink, 0xF001)},
         KFCNFGFLAG_IMAGES | KFCNFGFLAG_STORE, kFolderLink, 0x20002},
        {"no fitting destination", {cacheRecord("Words", "{LB}{WORDS}", 0xF002)}, KFCNFGFLAG_IMAGES | KFCNFGFLAG_STORE,
         kUnknownLinkId, 0},
        {"a destination still listed stays", {cacheRecord("Gone", "{LB}{GONE}", 0xF009)},
         KFCNFGFLAG_IMAGES | KFCNFGFLAG_STORE, "{LB}{GONE}", 0x20002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        writeLinkCache(c.links);
        // The edit mark is set in these cases too, which shows that the dynamic update moves an
        // event the user has edited once its destination is gone.
        writeEvent("Scan", {"Mine", c.flags | KFCNFGFLAG_USEREDIT, 0x20002, "{LB}{GONE}"});
        module.GenerateDefaults(false, true);
        EXPECT_EQ(event("Scan")->link, c.link);
        EXPECT_EQ(event("Scan")->transfer, c.transfer);
    }

    // Without a link list nothing is known about the destinations: the user's stay.
    removeLinkCache();
    // Contrast with the second case above: a list without a fitting link clears the destination,
    // while a missing list leaves it as it was.
    writeEvent("Scan", {"Mine", KFCNFGFLAG_STORE | KFCNFGFLAG_USEREDIT, 0x20002, "{LB}{GONE}"});
    module.GenerateDefaults(false, true);
    EXPECT_EQ(event("Scan")->link, "{LB}{GONE}");
    EXPECT_EQ(event("Scan")->transfer, 0x20002u);
}

TEST_F(DefaultProfiles, UnusableLinkRecordsAreSkippedAndAShortTailEndsTheList)
{
    LinkCacheRecord cut = cacheRecord("Cut", "{LB}{CUT}", 0xF009);
    // Fills the whole field, so no byte is left for the terminating zero and the reader cannot
    // tell where the name ends.
    std::memset(cut.Name, 'x', sizeof cut.Name);  // no terminator within its field
    LinkCacheRecord notUtf8 = cacheRecord("Bad", "{LB}{BAD}", 0xF009);
    // The byte 0xFF cannot occur anywhere in valid UTF-8, so this name fails the check although it
    // is properly terminated.
    notUtf8.Name[0] = '\xff';
    writeLinkCache({cut, notUtf8, cacheRecord("Folder", kFolderLink, 0xF009),
                    cacheRecord("Special", "{LB}{12742FEF-7A1E-4096-8D3B-E6139B81DFBD}", 0xF009)},
                   "half a record");
    ComPtr<IKeyfoldConfig> store;
    ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IID_IKeyfoldConfig, store.putVoid()), S_OK);
    const LinkList links = readLinkList(*store, false);
    // Two of the four cached records are dropped, which leaves Folder and Special. The still image
    // and unknown pseudo links are added after them, in that order.
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0].LkID, kFolderLink);
    // The record itself says 0xF009; the class id in its link id overrides that.
    EXPECT_EQ(links[1].LinkType, 0xF00Cu) << "the special class id decides the type";
    EXPECT_EQ(links[2].LkID, kStillImageLinkId);
    EXPECT_EQ(links[3].LkID, kUnknownLinkId);
    EXPECT_NE(log().find("whose text is cut or not UTF-8"), std::string::npos);

    removeLinkCache();
    EXPECT_TRUE(readLinkList(*store, false).empty()) << "no cache: no pseudo links either";
}

TEST_F(DefaultProfiles, OnlyTemplatesThatCanNameAScannerAreUsed)
{
    struct Case {
        // The scanner's name is this file name without its extension. It becomes a registry key
        // and part of a section heading, which is why some characters rule a file out.
        const char* why;
        std::string file;
        std::string scanner;
        bool made;
    };
    const Case cases[] = {
        {"extension in capitals", "Capital Scanner.KF", "Capital Scanner", true},
        {"a name with '#'", "Scanner #1.kf", "Scanner #1", true},
        {"the product key's own subkey", "global.kf", "global", false},
        {"a bracket would open a section", "Odd]Name.kf", "Odd]Name", false},
        {"a backslash would reach another key", "Up\\Down.kf", "Up\\Down", false},
        {"not a .kf file", "Other.kf4", "Other", false},
    };
    // Every file gets the same valid template, so the file name alone decides whether the scanner
    // is made.
    for (const auto& c : cases) kf::testing::writeTestFile(profiles / c.file, kScannerTemplate);
    // A folder with the right extension, to show that the entry's kind is checked as well as its
    // name.
    fs::create_directories(profiles / "Folder.kf");
    // A single run meets usable and unusable names together, so a skipped template must not end
    // the pass over the folder.
    module.GenerateDefaults(false, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(event("Scan", c.scanner).has_value(), c.made);
    }
    EXPECT_TRUE(event("Scan")) << "the other scanners are made all the same";
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kProduct + "Folder")) << "a folder is no template";
    EXPECT_NE(log().find("skipping the profile template \"global.kf\""), std::string::npos);
}

TEST_F(DefaultProfiles, DefaultsThatCannotBeMadeWaitForTheNextRunWithNothingWritten)
{
    setenv("KF_TEST_OCR_MASK", "fail", 1);
    module.GenerateDefaults(false, false);
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kProduct + kScanner)) << "a failing format query writes nothing";

    // Takes the first cause of failure away, so that the next run can fail on the import alone.
    unsetenv("KF_TEST_OCR_MASK");
    // The faulty section comes after complete, valid ones. That the scanner's key is still missing
    // afterwards shows that an import is taken as a whole or not at all.
    kf::testing::writeTestFile(profiles / (kScanner + ".kf"), std::string(kScannerTemplate) + "[%ROOT%\\Bad]\n\"Level\"=dword:zz\n");
    module.GenerateDefaults(false, false);
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kProduct + kScanner)) << "a refused import writes nothing";
    EXPECT_NE(log().find("were not imported"), std::string::npos);

    kf::testing::writeTestFile(profiles / (kScanner + ".kf"), kScannerTemplate);
    module.GenerateDefaults(false, false);
    EXPECT_TRUE(event("Scan")) << "the next run makes them";

    // A requested regeneration that fails stays requested.
    machine().writeDword("RegenerateDefaults", 1);
    setenv("KF_TEST_OCR_MASK", "fail", 1);
    module.GenerateDefaults(false, false);
    // The request is cleared after the defaults have been made, not when it is read. Clearing it
    // earlier would lose it whenever a run fails.
    EXPECT_EQ(machine().readDword("RegenerateDefaults"), 1u);
}

TEST_F(DefaultProfiles, TheRegistryTextIsRemovedOnceImportedOrRefused)
{
    struct Case {
        const char* why;
        std::string scannerTemplate;
        bool imported;
    };
    const Case cases[] = {
        {"imported", kScannerTemplate, true},
        {"refused", std::string(kScannerTemplate) + "[%ROOT%\\Bad]\n\"Level\"=dword:zz\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Without this the refused case would find the events of the imported case and skip the
        // generation that is being tested.
        Key::open(HKEY_CURRENT_USER, "Software\\Trevalon", KEY_ALL_ACCESS).deleteTree("Keyfold 4.0\\" + kScanner);
        kf::testing::writeTestFile(profiles / (kScanner + ".kf"), c.scannerTemplate);
        module.GenerateDefaults(false, false);
        // Confirms that the case took the intended path. An empty temporary folder would prove
        // nothing if no import had been tried.
        ASSERT_EQ(event("Scan").has_value(), c.imported) << log();
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(kf::core::ensureFolder(kf::core::Folder::Temp)))
            if (entry.path().filename().string().starts_with("~KF")) left.push_back(entry.path().filename().string());
        // Compared with an empty list rather than tested with empty(), so that a failure prints
        // the names of the files left behind.
        EXPECT_EQ(left, std::vector<std::string>{}) << "no registry text stays in the temporary folder";
    }
}

TEST_F(DefaultProfiles, PageLengthLimitsLeaveEveryStoredConfigurationStored)
{
    // Configurations taller than the machine's limit are the user's: the button page leaves them out of its
    // list, and nothing deletes them behind the user's back.
    const std::optional<DWORD> limits[] = {1500, 12000, 0, std::nullopt};
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit ? std::to_string(*limit) : "no limit");
        // Both scanners share the generic template's configuration key; the other one is the active scanner.
        kf::testing::writeTestFile(profiles / "Active Scanner.kf", kScannerTemplate);
        ComPtr<IKeyfoldConfig> store;
        ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IID_IKeyfoldConfig, store.putVoid()), S_OK);
        // Makes the other scanner the active one, so that work on this scanner's configurations
        // which went through the active scanner by mistake would show up there.
        ASSERT_EQ(store->SetActiveHardware(GUID_NULL, "Active Scanner"), S_OK);
        // Removes just the scanner under test, so its defaults are generated afresh under the
        // current limit. The active scanner keeps what earlier rounds stored.
        Key::open(HKEY_CURRENT_USER, "Software\\Trevalon", KEY_ALL_ACCESS).deleteTree("Keyfold 4.0\\" + kScanner);
        // The last case has to delete the value, because the 0 written by the round before would
        // still be there.
        if (limit) machine().writeDword("MaxPageLength", *limit);
        else machine().deleteValue("MaxPageLength");
        module.GenerateDefaults(false, false);
        ASSERT_TRUE(event("Scan").has_value()) << "the defaults were imported: " << log();
        for (const std::string& scanner : {kScanner, std::string("Active Scanner")}) {
            EXPECT_TRUE(hasConfig("*LEGAL*", scanner)) << scanner;
            EXPECT_TRUE(hasConfig("*LETTER*", scanner)) << scanner;
        }
    }
}

TEST_F(DefaultProfiles, AnotherHolderOfTheProfilesLockSkipsTheRun)
{
    // Two signals fix the order: held says that the thread owns the lock, and release lets it go
    // after GenerateDefaults has returned. No timing is involved on the test's side.
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        CHALMutex other("PROFILES");
        ASSERT_TRUE(other.Create());
        ASSERT_TRUE(other.Lock(1000));
        held.set_value();
        release.get_future().wait();
        other.ReleaseAll();
    });
    held.get_future().wait();
    module.GenerateDefaults(false, false);
    // Comes after the run and before the join: the thread waits for this signal, so joining first
    // would block for good.
    release.set_value();
    holder.join();
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kProduct + kScanner));
    const std::string text = log();
    // The lock line is logged although the lock was not obtained. The missing unlock line checked
    // below is what tells a skipped run from a completed one.
    for (const char* line : {"GenerateDefaults() START", "pMut->Create", "pMut->Lock", "delete pMut", "GenerateDefaults() END"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("pMut->Unlock"), std::string::npos);
}

TEST_F(DefaultProfiles, TwoThreadsGenerateOneAfterTheOther)
{
    // std::launch::async demands a thread of its own. With the default policy the call could be
    // put off until get() and the two runs would not compete.
    auto first = std::async(std::launch::async, [&] { return module.GenerateDefaults(false, false); });
    auto second = std::async(std::launch::async, [&] { return module.GenerateDefaults(false, true); });
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(event("Scan"));
    // Every lock is followed by its unlock before the next lock.
    const std::string text = log();
    int held = 0;
    int runs = 0;
    // Steps through the lock calls in log order. Lines for creating and deleting the mutex contain
    // the same prefix but match neither comparison, so they leave the count alone.
    for (std::size_t at = 0; (at = text.find("pMut->", at)) != std::string::npos; ++at) {
        if (text.compare(at, 12, "pMut->Unlock") == 0) --held;
        else if (text.compare(at, 10, "pMut->Lock") == 0) ++held, ++runs;
        EXPECT_GE(held, 0);
        EXPECT_LE(held, 1);
    }
    EXPECT_EQ(runs, 2);
}

TEST_F(DefaultProfiles, TheUpdatePassTakesLinkAndTransferOfEveryUneditedEventSection)
{
    // The starting link and transfer differ from those in the text below, so a changed value can
    // have come from the update alone.
    writeEvent("First", {"First", 0, 0x20001, "old"});
    writeEvent("Last", {"Last", 0, 0x20001, "old"});
    writeEvent("Odd", {"Odd", 0, 0x20001, "old"});
    writeEvent("Mine", {"Mine", KFCNFGFLAG_USEREDIT, 0x20001, "old"});
    // First stands at the very start and Last has no section after it, so both ends of the section
    // search are covered. Odd and Mine lie between them and must not stop the pass.
    const std::string text = "[%ROOT%\\EventProfiles\\First]\n\"Transfer\"=dword:00020002\n\"Link\"=\"new\"\n"
                             "[%ROOT%\\EventProfiles\\Odd]\n\"Transfer\"=dword:0002zz02\n\"Link\"=\"new\"\n"
                             "[%ROOT%\\EventProfiles\\Mine]\n\"Transfer\"=dword:00020002\n\"Link\"=\"new\"\n"
                             "[%ROOT%\\EventProfiles\\Last]\n\"Transfer\"=dword:00020002\n\"Link\"=\"new\"\n";
    ASSERT_TRUE(UpdateDefaultEvents(text, kScanner));
    EXPECT_EQ(event("First")->link, "new") << "a section at the start of the text";
    EXPECT_EQ(event("First")->transfer, 0x20002u);
    EXPECT_EQ(event("Last")->link, "new") << "the last section of the text";
    // 0002zz02 has the right length but not the right digits. The valid link next to it is not
    // taken either, so an event is updated with both values or with neither.
    EXPECT_EQ(event("Odd")->link, "old") << "a transfer that is not hexadecimal leaves the event";
    EXPECT_EQ(event("Mine")->link, "old") << "edited by the user";
    EXPECT_NE(log().find("not eight hexadecimal digits"), std::string::npos);
}

TEST_F(DefaultProfiles, MetricLocalesMoveUsPaperEventsToTheBestA4Configuration)
{
    // Writes just the values this test varies: the page size in thousandths of an inch, so Letter
    // is 8500 by 11000, and whether both sides are scanned.
    auto config = [](const std::string& key, LONG width, LONG height, DWORD duplex) {
        Key k = Key::create(HKEY_CURRENT_USER, kProduct + kScanner + "\\ScanProfiles\\" + key);
        k.writeDword("PageWidth", static_cast<DWORD>(width));
        k.writeDword("PageHeight", static_cast<DWORD>(height));
        k.writeDword("Duplex", duplex);
    };
    config("*LETTER*", 8500, 11000, 0);
    config("*A4P*", 8267, 11692, 0);
    // The one configuration here with Duplex set to 1, and it lies crosswise. *A4P* matches Letter
    // better in both respects, yet the first case expects this one.
    config("*A4L*", 11692, 8267, 1);
    config("*CUSTOM*", 8000, 9000, 0);
    config("*LEDGER*", 11000, 17000, 0);
    config("*A3*", 11692, 16535, 0);
    struct Case {
        const char* why;
        bool metric;
        std::string config;
        std::string after;
    };
    // The first case also spells the key in lower case while the configuration is stored as
    // *LETTER*, so the lookup has to ignore case.
    const Case cases[] = {
        {"Letter portrait: the other-orientation A4 outranks a better match", true, "*letter*", "*A4L*"},
        {"Ledger moves to A3", true, "*LEDGER*", "*A3*"},
        {"a custom size stays", true, "*CUSTOM*", "*CUSTOM*"},
        {"an A4 size stays", true, "*A4P*", "*A4P*"},
        {"a U.S. locale changes nothing", false, "*LETTER*", "*LETTER*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Key::create(HKEY_CURRENT_USER, kProduct + kScanner + "\\EventProfiles\\Scan").writeString("ScanConfig", c.config);
        kf::core::LocaleInfo locale;
        locale.isMetric = c.metric;
        // Lasts until the end of the loop body, so both checks below still see this locale and the
        // next case starts without it.
        kf::core::ScopedLocale scoped(locale);
        // Called directly rather than through GenerateDefaults, so neither a template nor a link
        // list influences the result.
        AdaptDefaultsToMetricPaper(kScanner);
        EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kProduct + kScanner + "\\EventProfiles\\Scan").readString("ScanConfig"),
                  c.after);
        EXPECT_EQ(module.isMetric(), c.metric);
    }
}

} // namespace
