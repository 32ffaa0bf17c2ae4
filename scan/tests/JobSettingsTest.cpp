// The job's settings as ReadJobSettings gathers them from a real settings store, with the virtual
// scanner as the device.
#include "platform/com/TaskMemory.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "scan/JobSettings.h"
#include "scan/tests/DriverTestSupport.h"
#include "settings/ProductKey.h"

#include <filesystem>
#include <functional>

namespace kf::scan::testing {
namespace {

using kf::core::copyToField;
using kf::core::fieldText;

// Fills a settings store, describes a virtual scanner, lets ReadJobSettings combine the two and
// checks what arrives in JobSettings and what changes in the ScanJob. The store helpers write
// under this one scanner name, and a job finds its event by button index or by name and its
// configuration through the event. The large table starts each row from an emptied product key,
// then stores, creates the device and reads, in that order. The remaining tests look at the
// warning in the log, the last-pressed values, the direct registry read, and the button and device
// names.
constexpr const char* kHw = "Desk Scanner";

// Only the names are filled and the rest of the record stays zero, so a setting that a test sees
// comes from what the test itself added. A failed ASSERT in these helpers leaves only the helper,
// not the calling test.
void storeConfiguration(IKeyfoldConfig& store, const char* name)
{
    _KFCONFIG config{};
    copyToField(config.keyname, name);
    copyToField(config.name, name);
    ASSERT_EQ(store.StoreConfigInfo(kHw, &config), S_OK);
}

// The key doubles as the display name. The configuration is stored as a plain name and need not
// exist: one row stores an event for "Nowhere", and it is the later read that fails.
void storeEvent(IKeyfoldConfig& store, const char* key, const char* config, DWORD flags = 0, DWORD transfer = 0)
{
    _KFEVENT event{};
    copyToField(event.keyname, key);
    copyToField(event.name, key);
    copyToField(event.config, config);
    event.flags = flags;
    event.transfer = transfer;
    ASSERT_EQ(store.StoreEventInfo(kHw, &event), S_OK);
}

// Makes the configuration active so that the plain value names reach its key.
void setConfigValue(IKeyfoldConfig& store, const char* name, DWORD value)
{
    _KFCONFIG config{};
    // Called for the selection it leaves behind; the record it fills is not used afterwards.
    ASSERT_EQ(store.GetConfigDetails(kHw, "Office", &config), S_OK);
    _KFCONFIG* active = nullptr;
    ASSERT_EQ(store.GetActiveConfig(&active), S_OK);
    // EXPECT and not ASSERT, so that a failure still reaches the lines below, which reset the
    // selection and free the record that GetActiveConfig handed over.
    EXPECT_EQ(store.SetConfigRegistryDWORD(name, value), S_OK);
    store.SetActiveConfig(-1);
    CoTaskMemFree(active);
}

// The name may carry a path, as in EventProfiles\Scan\LinkEx, which is how the rows below reach
// values that belong to an event and not to the configuration.
void setConfigText(IKeyfoldConfig& store, const std::string& name, const std::string& text)
{
    _KFCONFIG config{};
    ASSERT_EQ(store.GetConfigDetails(kHw, "Office", &config), S_OK);
    ASSERT_EQ(store.SetConfigRegistryString(name, text), S_OK);
}

class JobSettingsRead : public DriverTest {};

TEST_F(JobSettingsRead, ValuesBesideTheRecords)
{
    // One row of the table. The setup runs after "Office" is stored and before the device is
    // created. The check gets both objects because the results are split: most land in
    // JobSettings, but the blank-page and unique-name choices land in the ScanJob. It also runs
    // for rows that expect a failure.
    struct Case {
        const char* why;
        std::string deviceKeys;
        DWORD eventId;
        std::string eventName;
        std::function<void(IKeyfoldConfig&)> setup;
        HRESULT expected;
        std::function<void(const JobSettings&, const ScanJob&)> check;
    };
    // Two buttons, so id 0 means "Scan" and id 1 means "Copy". No source is named, which gives a
    // flatbed-only device, as the row about the stored feeder bit shows.
    const std::string plain = "Buttons=Scan,Copy\n";
    const Case cases[] = {
        {"LinkEx keeps every piece between the 0x03 marks", plain, 0, "",
         [](IKeyfoldConfig& s) {
             storeEvent(s, "Scan", "Office", KFCNFGFLAG_MULTI_DEST);
             // The literal is split before the b because a hex escape swallows all hex digits that
             // follow it: "\x03b" would be the single character 0x3B and the mark would be lost.
             setConfigText(s, "EventProfiles\\Scan\\LinkEx", "a\x03" "b");
         },
         S_OK,
         [](const JobSettings& js, const ScanJob&) { EXPECT_EQ(js.extraDestinations, (std::vector<std::string>{"a", "b"})); }},
        {"an empty piece of LinkEx is a destination too", plain, 0, "",
         [](IKeyfoldConfig& s) {
             storeEvent(s, "Scan", "Office", KFCNFGFLAG_MULTI_DEST);
             // Two marks in a row enclose an empty piece, so the text gives three entries: "a", ""
             // and "b". A splitter that drops empty pieces would give two.
             setConfigText(s, "EventProfiles\\Scan\\LinkEx", "a\x03\x03" "b");
         },
         S_OK,
         [](const JobSettings& js, const ScanJob&) {
             EXPECT_EQ(js.extraDestinations, (std::vector<std::string>{"a", "", "b"}));
         }},
        {"LinkEx is not read without the multi-destination flag", plain, 0, "",
         [](IKeyfoldConfig& s) {
             storeEvent(s, "Scan", "Office");
             // The same text as in the first row; only the flag on the event is missing, so the
             // empty result comes from the flag and not from the text.
             setConfigText(s, "EventProfiles\\Scan\\LinkEx", "a\x03" "b");
         },
         S_OK, [](const JobSettings& js, const ScanJob&) { EXPECT_TRUE(js.extraDestinations.empty()); }},
        {"Edge Cleanup 2 asks the device", plain, 0, "",
         [](IKeyfoldConfig& s) {
             storeEvent(s, "Scan", "Office");
             // The stored 2 comes out as -1, while the 1 of the next row stays 1, so the value
             // cannot simply be copied through.
             setConfigValue(s, "Edge Cleanup", 2);
         },
         S_OK, [](const JobSettings& js, const ScanJob&) { EXPECT_EQ(js.edgeCleanupMode, -1); }},
        {"Edge Cleanup 1 is on", plain, 0, "",
         [](IKeyfoldConfig& s) {
             storeEvent(s, "Scan", "Office");
             setConfigValue(s, "Edge Cleanup", 1);
             // Unlike the edge cleanup value, this one is expected back exactly as stored.
             setConfigValue(s, "Double-Feed Detection", 0x100);
         },
         S_OK,
         [](const JobSettings& js, const ScanJob&) {
             EXPECT_EQ(js.edgeCleanupMode, 1);
             EXPECT_EQ(js.doubleFeed, 0x100u);
         }},
        {"a sensitivity without the skip bit is not read", plain, 0, "",
         [](IKeyfoldConfig& s) {
             storeEvent(s, "Scan", "Office");
             // The value is not zero but lacks 0x1000, the bit the next row sets. The stored 40 is
             // therefore ignored and the sensitivity stays at 100.
             setConfigValue(s, "Skip Blank Page", 0x1);
             setConfigValue(s, "BlankPageSensitivity", 40);
         },
         S_OK,
         [](const JobSettings&, const ScanJob& job) {
             EXPECT_EQ(job.blankPageSensitivity, 100u);
             EXPECT_FALSE(job.removesBlankPages);
         }},
        {"the skip bit removes blank pages with the stored sensitivity", plain, 0, "",
         [](IKeyfoldConfig& s) {
             storeEvent(s, "Scan", "Office");
             // With 0x1000 present both effects appear together: the job removes blank pages, and
             // the stored 40 replaces the 100.
             setConfigValue(s, "Skip Blank Page", 0x1000);
             setConfigValue(s, "BlankPageSensitivity", 40);
         },
         S_OK,
         [](const JobSettings&, const ScanJob& job) {
             EXPECT_EQ(job.blankPageSensitivity, 40u);
             EXPECT_TRUE(job.removesBlankPages);
         }},
        {"a feeder-only device loses a stored flatbed bit", plain + "Flatbed=0\nFeeder=1\n", 0, "",
         [](IKeyfoldConfig& s) { storeEvent(s, "Scan", "Office", KFCNFGFLAG_USEFB); }, S_OK,
         [](const JobSettings& js, const ScanJob&) {
             // Masking both source bits and comparing with one checks two things: the stored
             // flatbed bit is gone, and the feeder bit, which was never stored, has been added.
             // Testing the feeder bit alone would miss a flatbed bit left behind.
             EXPECT_EQ(js.event.flags & (KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB), KFCNFGFLAG_USEADF);
         }},
        {"a flatbed-only device loses a stored feeder bit", plain, 0, "",
         [](IKeyfoldConfig& s) { storeEvent(s, "Scan", "Office", KFCNFGFLAG_USEADF); }, S_OK,
         [](const JobSettings& js, const ScanJob&) {
             // The mirror of the row above: the event was stored with the feeder bit only and must
             // come back with the flatbed bit only.
             EXPECT_EQ(js.event.flags & (KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB), KFCNFGFLAG_USEFB);
         }},
        {"no unique-name check moves the button's template second", plain, 0, "",
         [](IKeyfoldConfig& s) {
             storeEvent(s, "Scan", "Office");
             setConfigText(s, "EventProfiles\\Scan\\ButtonTokenFileName", "Scan{#b}");
             // Written straight to the product key and not through the store, since the choice
             // belongs neither to a configuration nor to an event.
             kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::kProductKey).writeDword("NoCheckForUniqueFileName", 1);
         },
         S_OK,
         [](const JobSettings& js, const ScanJob& job) {
             EXPECT_EQ(js.firstNameTemplate, kDefaultNameTemplate);
             EXPECT_EQ(js.secondNameTemplate, "Scan{#b}");
             // The event was stored with flags 0, so this bit is added by the read itself when
             // unique names are not checked.
             EXPECT_TRUE(js.event.flags & KFCNFGFLAG_INSTDELIVERY);
             EXPECT_FALSE(job.checksUniqueNames);
         }},
        {"the button's template names the documents only, also while unique names are checked", plain, 0, "",
         [](IKeyfoldConfig& s) {
             storeEvent(s, "Scan", "Office");
             setConfigText(s, "EventProfiles\\Scan\\ButtonTokenFileName", "Scan{#b}");
         },
         S_OK,
         [](const JobSettings& js, const ScanJob& job) {
             EXPECT_EQ(js.firstNameTemplate, kDefaultNameTemplate);
             EXPECT_EQ(js.secondNameTemplate, "Scan{#b}");
             // The templates are the same as in the row above; the two rows differ only in this
             // flag and in checksUniqueNames.
             EXPECT_FALSE(js.event.flags & KFCNFGFLAG_INSTDELIVERY);
             EXPECT_TRUE(job.checksUniqueNames);
         }},
        {"id 0xFFFE on a device with channels splits at the last colon", "Buttons=2:A:Scan,Copy\nChannels=2\n", 0xFFFE,
         "2:A:Scan", [](IKeyfoldConfig& s) { storeEvent(s, "Scan", "Office"); }, S_OK,
         [](const JobSettings& js, const ScanJob&) {
             // The split is at the last colon, so "2:A:Scan" gives the prefix "2:A" and the key
             // "Scan". At the first colon it would give "2" and "A:Scan", a key under which no
             // event is stored.
             EXPECT_EQ(js.eventNamePrefix, "2:A");
             EXPECT_EQ(js.eventKey, "Scan");
         }},
        {"id 0xFFFE without channels takes the whole name", plain, 0xFFFE, "2:A:Scan",
         [](IKeyfoldConfig& s) { storeEvent(s, "Scan", "Office"); }, E_INVALIDARG,
         [](const JobSettings& js, const ScanJob&) {
             // Without channels the colons have no meaning and the whole name is the key. No event
             // is stored under it, hence E_INVALIDARG, yet the key is already filled in when the
             // call fails.
             EXPECT_EQ(js.eventNamePrefix, "");
             EXPECT_EQ(js.eventKey, "2:A:Scan");
         }},
        {"the button index selects the event", plain, 1, "",
         [](IKeyfoldConfig& s) { storeEvent(s, "Copy", "Office"); }, S_OK,
         [](const JobSettings& js, const ScanJob&) { EXPECT_EQ(fieldText(js.event.keyname), "Copy"); }},
        {"a missing event profile", plain, 0, "", [](IKeyfoldConfig&) {}, E_INVALIDARG,
         [](const JobSettings&, const ScanJob&) {}},
        {"an event naming a missing configuration", plain, 0, "",
         [](IKeyfoldConfig& s) { storeEvent(s, "Scan", "Nowhere"); }, E_INVALIDARG,
         [](const JobSettings&, const ScanJob&) {}},
        {"an OCR event without a conversion component", plain, 0, "",
         [](IKeyfoldConfig& s) { storeEvent(s, "Scan", "Office", 0, KFTRANSFER_OCR); }, E_OUTOFMEMORY,
         [](const JobSettings& js, const ScanJob&) { EXPECT_FALSE(js.omniPage15 || js.omniPage16); }},
        {"id 0xFFFF reads nothing", plain, 0xFFFF, "", [](IKeyfoldConfig& s) { storeEvent(s, "Scan", "Office", 0x7); },
         S_OK,
         [](const JobSettings& js, const ScanJob&) {
             // The event was stored with flags 0x7, so a zero here shows that its record was not
             // read at all.
             EXPECT_EQ(js.event.flags, 0u);
             EXPECT_EQ(fieldText(js.config.keyname), "");
             // Only the value may be missing. The key itself was created at the start of the row,
             // which is why the result of tryOpen can be used directly.
             EXPECT_FALSE(kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kf::settings::kProductKey)
                              ->readValue("LastPressedName"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Removes what the previous row stored. Otherwise a value such as NoCheckForUniqueFileName
        // would carry over and turn off the check that the following row expects to be on.
        kf::registry::Key::create(HKEY_CURRENT_USER, "Software").deleteTree("Trevalon\\Keyfold 4.0");
        kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::kProductKey);
        auto store = createStore();
        storeConfiguration(*store, "Office");
        c.setup(*store);
        // The device is described per row because some rows depend on its sources or channels.
        auto device = createDevice(addScanner(c.deviceKeys));
        ASSERT_TRUE(device);
        ScanJob job;
        job.eventId = c.eventId;
        job.eventName = c.eventName;
        JobSettings settings;
        // EXPECT lets the check below run even when the result is wrong, and rows that expect a
        // failure still inspect what was filled in before it.
        EXPECT_EQ(ReadJobSettings(job, device.get(), settings), c.expected);
        c.check(settings, job);
    }
}

// A configuration that asks for the enhancement engine where none is installed scans without it, and
// the log says which configuration lost its enhancement.
TEST_F(JobSettingsRead, EnhancementWithoutTheEngineIsDroppedWithAWarningNamingTheConfiguration)
{
    // The log is redirected before the read, because the warning is written while ReadJobSettings
    // runs.
    const auto log = m_root.path() / "job.log";
    kf::core::configureLogFile({.path = log, .rotateAboveBytes = 0});
    auto store = createStore();
    storeConfiguration(*store, "Office");
    storeEvent(*store, "Scan", "Office");
    // Written directly beneath the configuration's own key, the place from which the read must
    // pick it up.
    kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath(kHw, "ScanProfiles", "Office"))
        .writeString("LucentaConfig", "BDR=0:20:128;");
    auto device = createDevice(addScanner("Buttons=Scan\n"));
    ScanJob job;
    JobSettings settings;
    // The missing engine must not fail the job; it costs only the enhancement, which is expected
    // to be empty below.
    ASSERT_EQ(ReadJobSettings(job, device.get(), settings), S_OK);
    kf::core::configureLogFile({});  // back to the default file before the root goes
    EXPECT_EQ(settings.enhancement, "");
    // Stops the test before the file is read, so a warning that was never written is reported as a
    // missing log.
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_NE(kf::core::readFile(log).find("the configuration \"Office\" asks for the enhancement engine (BDR=0:20:128;)"),
              std::string::npos)
        << kf::core::readFile(log);
}

// Looks at the raw registry data, because reading the name back as text could hide a terminating
// zero. Four bytes are expected for "Copy"; with a terminator there would be five.
TEST_F(JobSettingsRead, LastPressedValuesAreStoredAsTheirReadersExpect)
{
    auto store = createStore();
    storeConfiguration(*store, "Office");
    storeEvent(*store, "Copy", "Office");
    // "2:A:" is the channel part in front of the first button. It must not count as buttons: id 1
    // is still "Copy", and its number is 1 + 1 = 2.
    auto device = createDevice(addScanner("Buttons=2:A:Scan,Copy\nChannels=2\n"));
    ScanJob job;
    job.eventId = 1;
    JobSettings settings;
    ASSERT_EQ(ReadJobSettings(job, device.get(), settings), S_OK);
    const auto key = kf::registry::Key::open(HKEY_CURRENT_USER, kf::settings::kProductKey);
    const auto name = key.readValue("LastPressedName");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(name->data, (std::vector<std::uint8_t>{'C', 'o', 'p', 'y'})) << "stored without a terminating zero";
    EXPECT_EQ(key.readDword("LastPressedNumber"), 2u) << "counted from 1 after the channel groups";
}

TEST_F(JobSettingsRead, DirectReadFillsOnlyStoredValues)
{
    auto key = kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath(kHw, "EventProfiles", "Scan"));
    key.writeString("ScanConfig", "Office");
    key.writeDword("Flags", 0x40);
    key.writeString("Name", std::string(40, 'n')); // longer than the field: left as it was
    // The record is filled beforehand to show what the read leaves alone: the name, whose stored
    // text does not fit, and the JPG quality, for which nothing is stored.
    _KFEVENT event{};
    copyToField(event.name, "kept");
    event.JPGQuality = 77;
    ASSERT_TRUE(ReadEventProfileDirect(kHw, "Scan", event));
    // No such value was written above, so the key name comes from the argument.
    EXPECT_EQ(fieldText(event.keyname), "Scan");
    EXPECT_EQ(fieldText(event.config), "Office");
    EXPECT_EQ(fieldText(event.name), "kept");
    EXPECT_EQ(event.flags, 0x40u);
    EXPECT_EQ(event.JPGQuality, 77u);
    EXPECT_FALSE(ReadEventProfileDirect(kHw, "Missing", event));
}

TEST_F(JobSettingsRead, ButtonNames)
{
    // The index counts from 0. The text is expected to be empty whenever no name is found.
    struct Case {
        const char* why;
        std::string keys;
        DWORD index;
        bool found;
        std::string text;
    };
    // ButtonCount decides before the list does. With a count of 1 the text is not split, so
    // "Scan,Copy" is one name. With a count of 3 and two entries, index 2 is within the count but
    // has no entry, and nothing is found. In the channel row the groups in front of A do not shift
    // the index: the entries are A, B and C, and index 2 is "C".
    const Case cases[] = {
        {"one button: the whole text for index 0", "Buttons=Scan,Copy\nButtonCount=1\n", 0, true, "Scan,Copy"},
        {"one button: nothing for index 1", "Buttons=Scan\n", 1, false, ""},
        {"the entry at the index", "Buttons=Scan,Copy,Email\n", 2, true, "Email"},
        {"an index past the count", "Buttons=Scan,Copy\n", 2, false, ""},
        {"fewer entries than the count", "Buttons=Scan,Copy\nButtonCount=3\n", 2, false, ""},
        {"channel groups are dropped", "Buttons=SIMPLEX:DUPLEX:A,B,C\nChannels=1\n", 2, true, "C"},
        {"no buttons", "", 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto device = createDevice(addScanner(c.keys));
        std::string text;
        EXPECT_EQ(ReadButtonName(device.get(), c.index, text), c.found);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(JobSettingsRead, DeviceNameReplacesTheFriendlyName)
{
    // Two units give two names joined by a colon, and the name set on the job beforehand is
    // replaced, not extended.
    auto device = createDevice(addScanner("Units=1,2\n"));
    ScanJob job;
    job.friendlyName = "given";
    ReadDeviceName(job, device.get());
    EXPECT_EQ(job.friendlyName, "Desk Scanner #1:Desk Scanner #2");
}

} // namespace
} // namespace kf::scan::testing
