// The LCD of panel devices in this process: the virtual scanner's device objects show what the tray wrote
// (read back with kfscanner state), the profiles come from the real settings store.
#include "interfaces/KeyfoldRecords.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Locale.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/HALMutex.h"
#include "tray/TrayHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <thread>

using namespace kf::tray;
namespace fs = std::filesystem;

namespace {

// Runs the tray's LCD code against virtual scanners and checks what reached the device by running
// kfscanner as a separate program. SetUp describes the scanners in ini files, registers the
// modules and stores event and scan profiles under HKEY_CURRENT_USER. A test then either attaches
// a device and selects profiles on a CExeModule, or calls WriteLCDProfileList, and compares the
// result with viewOf(). Order matters: the ini files are written before the registrar runs, and a
// profile must be stored before the call that reads it.
const std::string kPanel = "{C0000000-0000-0000-0000-0000000000B1}";
const std::string kTwin = "{C0000000-0000-0000-0000-0000000000B2}";
const std::string kWide = "{C0000000-0000-0000-0000-0000000000B3}";
// Made of the ini file's Name, a # and the unit number, so it has to agree with Name=Lcd Desk and
// Units=1 in SetUp.
const std::string kDevice = "Lcd Desk #1";
// Ends in a backslash because device names are appended to it directly.
const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";

// What kfscanner state shows of a device.
struct DeviceView {
    std::string lcdButton;
    std::string lcdText;
    // 1 after attaching, 0 after a selection through the tray; -1 means the output had no such
    // line.
    int lcdSource = -1;
    // A count of display writes, which tells an untouched display from one that got the same text
    // again.
    int lcdUpdates = 0;
    std::string profileList;
    // Shows whether a call wrote the list at all, which the list's text alone cannot tell.
    int profileListWrites = 0;
};

// Reads the output line by line as a key, a blank and a value. Unknown keys are skipped, and a
// missing key leaves the member at its default.
DeviceView viewOf(const std::string& device)
{
    int status = -1;
    const std::string out = kf::testing::programOutput({KFSCANNER, "state", device}, &status);
    EXPECT_EQ(status, 0) << out;
    DeviceView view;
    std::size_t at = 0;
    while (at < out.size()) {
        const auto end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Moves on before the line is looked at, so the lcd-text branch finds at already on the
        // first line of the text.
        at = end == std::string::npos ? out.size() : end + 1;
        // The blank belongs to the match: "profile-list-writes 1" is not taken for profile-list,
        // because a dash follows there. A line with the bare key counts as an empty value, not as
        // a missing one.
        const auto value = [&](std::string_view key) -> std::optional<std::string> {
            if (line.rfind(std::string(key) + " ", 0) == 0) return line.substr(key.size() + 1);
            if (line == key) return std::string();
            return std::nullopt;
        };
        // The display text has several lines of its own, so everything after this key belongs to
        // it and no further keys are read.
        if (line == "lcd-text") {
            view.lcdText = out.substr(at);
            // Drops a single newline only, so blank lines that belong to the display text are
            // kept.
            if (!view.lcdText.empty() && view.lcdText.back() == '\n') view.lcdText.pop_back();
            break;
        }
        if (auto v = value("lcd-button")) view.lcdButton = *v;
        if (auto v = value("lcd-source")) view.lcdSource = std::stoi(*v);
        if (auto v = value("lcd-updates")) view.lcdUpdates = std::stoi(*v);
        if (auto v = value("profile-list")) view.profileList = *v;
        if (auto v = value("profile-list-writes")) view.profileListWrites = std::stoi(*v);
    }
    return view;
}

class LcdPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kf::shared::SetResourceModule("TrayWatch");
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        // The colons separate the channel groups from the profile buttons. Profile indexes count
        // within the last group from 0, so index 0 is P1 and index 3 is P4.
        kf::core::writeFileAtomically(scanners / "Lcd.ini", "[Device]\nClassId=" + kPanel +
                                                                "\nName=Lcd Desk\nUnits=1\n"
                                                                "Capabilities=CHANNELID,KFTLCDBUTTONS,LCDPROFILES\n"
                                                                "Buttons=SIMPLEX:DUPLEX:P1,P2,P3,P4\n");
        kf::core::writeFileAtomically(scanners / "Twin.ini", "[Device]\nClassId=" + kTwin +
                                                                 "\nName=Twin\nUnits=1,2\n"
                                                                 "Capabilities=CHANNELID,LCDPROFILES\n"
                                                                 "Buttons=SIMPLEX:DUPLEX:A1,A2\n");
        // A failure here ends SetUp, and the test body is then not run.
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, VIRTUAL_SCANNER_MODULE}), 0);
        // All four profiles name the same scan configuration, so one writeConfig() call changes
        // the settings behind each of them.
        for (int i = 1; i <= 4; ++i) writeEvent(kDevice, "P" + std::to_string(i), "Profile " + std::to_string(i), "Cfg");
        writeConfig(kDevice, "Cfg", KFCNFGMODE_COLOR);
        module.setMainThreadId(kf::core::currentThreadId());
    }

    // ScanConfig holds the name of a key under ScanProfiles, which links the two kinds of profile.
    // Calling this again for an existing key changes that profile; the tests rename P4 and switch
    // P2's output format this way.
    static void writeEvent(const std::string& device, const std::string& key, const std::string& name,
                           const std::string& config, DWORD transfer = KFTRANSFER_PDF)
    {
        auto event = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + device + "\\EventProfiles\\" + key);
        event.writeString("Name", name);
        event.writeString("ScanConfig", config);
        event.writeString("Link", "<UNDEFINED>");
        event.writeDword("Flags", 0);
        event.writeDword("Transfer", transfer);
    }
    static void writeConfig(const std::string& device, const std::string& key, DWORD dataType)
    {
        auto config = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + device + "\\ScanProfiles\\" + key);
        config.writeString("Name", key);
        config.writeDword("DataType", dataType);
        // The page size is in thousandths of an inch: 8500 shows as 8.50. In millimetres 8.5 x
        // 25.4 = 215.9 is cut to 215, and 11 x 25.4 = 279.4 to 279.
        config.writeDword("PageWidth", 8500);
        config.writeDword("PageHeight", 11000);
        config.writeDword("Xresolution", 300);
    }
    static void attach(CExeModule& module, const std::string& clsidText, const std::string& name)
    {
        DWORD words[4];
        const CLSID clsid = *GUID::parse(clsidText);
        // A CLSID has 16 bytes, exactly four DWORDs. They are copied in memory order, not field by
        // field.
        std::memcpy(words, &clsid, sizeof words);
        module.AddDevice(name, words[0], words[1], words[2], words[3]);
    }
    // Answers the stored index, which counts from 0, or nothing when no value has been stored yet.
    static std::optional<DWORD> lastPressed()
    {
        return kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + kDevice).readDword("LastPressedNumber");
    }

    // Declared before module, so it is built first and destroyed last, and the module lives
    // entirely within it.
    kf::testing::TempRoot root;
    CExeModule module;
};

struct TextCase {
    const char* why;
    DWORD dataType;
    DWORD transfer;
    bool metric;
    const char* text;
};

TEST_F(LcdPanelTest, ShowsTheSelectedProfileAsTheDeviceExpectsIt)
{
    // The number after # counts from 1, so index 1 shows as #2. Inch sizes are padded to five
    // characters, which puts a blank before 8.50 and none before 11.00. Data type 0x40000 replaces
    // the format, colour, size and resolution lines with the interface line.
    const TextCase cases[] = {
        {"colour in inches, each number five wide", KFCNFGMODE_COLOR, KFTRANSFER_PDF, false,
         "#2\nProfile 2\n\nPDF\nColor\n 8.50 x 11.00\n300 dpi\nLucenta OFF"},
        {"the same in millimetres, cut to whole ones", KFCNFGMODE_COLOR, KFTRANSFER_PDF, true,
         "#2\nProfile 2\n\nPDF\nColor\n215 x 279 mm\n300 dpi\nLucenta OFF"},
        {"a driver interface: four lines, the dash gone, its space kept", 0x40000, KFTRANSFER_PDF, false,
         "#2\nProfile 2\n\n Interface: TWAIN"},
        {"an unknown colour mode and output format", 0x7, 0x1FFFF, false,
         "#2\nProfile 2\n\nUnknown\nUnknown\n 8.50 x 11.00\n300 dpi\nLucenta OFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        writeConfig(kDevice, "Cfg", c.dataType);
        writeEvent(kDevice, "P2", "Profile 2", "Cfg", c.transfer);
        kf::core::LocaleInfo locale;
        locale.isMetric = c.metric;
        // Has to be in force before measured is built. The fixture's own module was made under the
        // earlier locale, which is why each case uses a new one.
        kf::core::ScopedLocale scoped(locale);
        CExeModule measured;  // takes the locale's measurement system
        attach(measured, kPanel, kDevice);
        measured.SelectLCDProfile(kDevice, 1, 0);
        const DeviceView view = viewOf(kDevice);
        EXPECT_EQ(view.lcdText, c.text);
        EXPECT_EQ(view.lcdButton, "P2") << "the entry after the channel groups, by position";
        EXPECT_EQ(view.lcdSource, 0) << "set from the panel";
        EXPECT_EQ(lastPressed(), 1u);
        // Lets go of the device before the next case attaches the same one to another module.
        measured.CloseDevices();
    }
}

TEST_F(LcdPanelTest, SelectionStaysInRangeAndScrollingWraps)
{
    attach(module, kPanel, kDevice);
    EXPECT_EQ(viewOf(kDevice).lcdSource, 1) << "attaching shows the profile as the device's own choice";
    struct Step { const char* why; std::function<void()> act; LONG index; };
    // Each step starts from the index the one before it left, so their order matters. A direct
    // selection is held within 0 to 3, while the channel buttons wrap around. The -2 arrives as
    // the DWORD 4294967294 and must be read as signed; as an unsigned number it would select the
    // last profile instead of the first.
    const Step steps[] = {
        {"index 12 of 4 selects the last", [&] { module.SelectLCDProfile(kDevice, 12, 0); }, 3},
        {"UP from the last wraps to the first", [&] { module.ButtonJob(kDevice, kChannelUp, 0); }, 0},
        {"DOWN from the first wraps to the last", [&] { module.ButtonJob(kDevice, kChannelDown, 0); }, 3},
        {"a negative index selects the first", [&] { module.SelectLCDProfile(kDevice, static_cast<DWORD>(-2), 0); }, 0},
        {"UP moves one on", [&] { module.ButtonJob(kDevice, kChannelUp, 0); }, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        step.act();
        EXPECT_EQ(module.currentProfileIndex(kDevice), step.index);
        const DeviceView view = viewOf(kDevice);
        EXPECT_EQ(view.lcdButton, "P" + std::to_string(step.index + 1));
        EXPECT_EQ(view.lcdText.substr(0, 3), "#" + std::to_string(step.index + 1) + "\n");
        EXPECT_EQ(lastPressed(), static_cast<DWORD>(step.index));
    }

    // A profile that cannot be read leaves the display and the stored index as they were.
    kf::registry::Key::open(HKEY_CURRENT_USER, kProducts + kDevice + "\\EventProfiles", KEY_ALL_ACCESS).deleteTree("P3");
    // The steps ended on index 1. Selecting the deleted P3, index 2, must neither add a display
    // write nor replace that stored 1.
    const int updates = viewOf(kDevice).lcdUpdates;
    module.SelectLCDProfile(kDevice, 2, 0);
    EXPECT_EQ(viewOf(kDevice).lcdUpdates, updates);
    EXPECT_EQ(lastPressed(), 1u);
}

TEST_F(LcdPanelTest, ProfileListIsWrittenOnlyWhenItDiffersAndOnlyWhole)
{
    const CLSID panel = *GUID::parse(kPanel);
    const std::string user = kf::core::userName();
    // The list is the user's name followed by the profile names in button order, with :: before
    // each name.
    const std::string expected = user + "::Profile 1::Profile 2::Profile 3::Profile 4";

    EXPECT_TRUE(WriteLCDProfileList(panel, kDevice, -1));
    EXPECT_EQ(viewOf(kDevice).profileList, expected);
    EXPECT_EQ(viewOf(kDevice).profileListWrites, 1);
    EXPECT_TRUE(WriteLCDProfileList(panel, kDevice, -1)) << "the stored list already matches";
    EXPECT_EQ(viewOf(kDevice).profileListWrites, 1) << "nothing is written again";

    // A locked device refuses the job: no write, false (the next refresh tries again).
    writeEvent(kDevice, "P4", "Renamed", "Cfg");
    // The fault is set from another process and is used up by one refused job, so the second call
    // below succeeds without any reset.
    ASSERT_EQ(kf::testing::runProgram({KFSCANNER, "fault", kDevice, "locked"}), 0);
    EXPECT_FALSE(WriteLCDProfileList(panel, kDevice, -1));
    EXPECT_EQ(viewOf(kDevice).profileListWrites, 1);
    EXPECT_TRUE(WriteLCDProfileList(panel, kDevice, -1)) << "the fault was taken once";
    EXPECT_EQ(viewOf(kDevice).profileList, user + "::Profile 1::Profile 2::Profile 3::Renamed");

    // A list longer than the device's 511 bytes is refused whole, never cut: 16 names of 31 bytes.
    const std::string wideDevice = "Wide";
    std::string buttons;
    for (int i = 1; i <= 16; ++i) {
        const std::string key = "W" + std::to_string(i);
        buttons += (i > 1 ? "," : "") + key;
        // 29 letters and a two-digit number make 31 bytes for every name; the added 0 keeps W1 to
        // W9 the same length as the rest.
        writeEvent(wideDevice, key, std::string(29, 'x') + (i < 10 ? "0" : "") + std::to_string(i), "Cfg");
    }
    const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
    // This scanner has no Units line, and its device name is plain "Wide" without a # and number.
    kf::core::writeFileAtomically(scanners / "Wide.ini", "[Device]\nClassId=" + kWide +
                                                             "\nName=Wide\nCapabilities=LCDPROFILES\nButtons=" + buttons + "\n");
    // The registrar runs again because this scanner's ini file did not exist when SetUp ran it.
    ASSERT_EQ(kf::com::runRegistrar({VIRTUAL_SCANNER_MODULE}), 0);
    // Each entry takes 31 bytes and 2 for the ::, so 16 entries need 528 bytes, too many even with
    // an empty user name.
    ASSERT_GT(user.size() + 16 * 33, 511u) << "fixture: the list must not fit";
    EXPECT_FALSE(WriteLCDProfileList(*GUID::parse(kWide), wideDevice, -1));
    EXPECT_EQ(viewOf(wideDevice).profileListWrites, 0);
    EXPECT_EQ(viewOf(wideDevice).profileList, "");

    const std::string before = viewOf(kDevice).profileList;
    // A button without an event profile: nothing written.
    kf::registry::Key::open(HKEY_CURRENT_USER, kProducts + kDevice + "\\EventProfiles", KEY_ALL_ACCESS).deleteTree("P2");
    // P1, P3 and P4 can still be read, but a list with a gap is not written; the earlier one stays
    // on the device.
    EXPECT_FALSE(WriteLCDProfileList(panel, kDevice, -1));
    EXPECT_EQ(viewOf(kDevice).profileList, before);
}

// A second thread holds the device's mutex while this one tries to write. The promise held reports
// that the mutex is taken, and release tells the holder to let go.
TEST_F(LcdPanelTest, ProfileListWaitsForTheDeviceMutexNoLongerThanFiveSeconds)
{
    const CLSID panel = *GUID::parse(kPanel);
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        // Made from the same device name that WriteLCDProfileList is given, which is what makes
        // the two compete.
        CHALMutex mutex(kDevice);
        ASSERT_TRUE(mutex.Create() && mutex.Lock(1000));
        held.set_value();
        release.get_future().wait();
        mutex.ReleaseAll();
    });
    // The clock must not start before the mutex is really held, or the measured wait would include
    // the thread's start.
    held.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WriteLCDProfileList(panel, kDevice, -1));
    const auto waited = std::chrono::steady_clock::now() - start;
    // Leaves 100 ms of tolerance below the five seconds for timer inaccuracy.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_EQ(viewOf(kDevice).profileListWrites, 0);
    release.set_value();
    // Once the holder has ended, its ReleaseAll() is done, so the last call finds the mutex free.
    holder.join();
    EXPECT_TRUE(WriteLCDProfileList(panel, kDevice, -1)) << "free again";
}

TEST_F(LcdPanelTest, AUnitOfAMultiUnitDeviceIsFoundByItsOwnName)
{
    // The device's name query lists both units; only the selected unit's name holds profiles.
    for (const char* unit : {"Twin #1", "Twin #2"}) {
        // The unit's name is part of each profile name, so the list read back shows whose profiles
        // were used.
        writeEvent(unit, "A1", std::string(unit) + " first", "Cfg");
        writeEvent(unit, "A2", std::string(unit) + " second", "Cfg");
    }
    const CLSID twin = *GUID::parse(kTwin);
    // Both units share this class id, so only the name passed here can pick the second one.
    EXPECT_TRUE(WriteLCDProfileList(twin, "Twin #2", -1));
    EXPECT_EQ(viewOf("Twin #2").profileList, kf::core::userName() + "::Twin #2 first::Twin #2 second");
    EXPECT_EQ(viewOf("Twin #1").profileListWrites, 0) << "the other unit is untouched";
}

} // namespace
