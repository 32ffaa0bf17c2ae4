// Configurations and events through the store: registry layout, text limits, value types, key names.
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "settings/tests/StoreTestSupport.h"

#include <cstring>

namespace kf::settings::testing {
namespace {

using kf::core::copyToField;
using kf::core::fieldText;
using kf::registry::Key;

// Checks how configuration and event records become registry keys and come back: a record is a key
// under its scanner's ScanProfiles or EventProfiles, and its stored fields are values in that key.
// Some tests write through the store and read back; others make keys by hand to show what loading
// does with types, lengths and names that do not fit a record. Loading fills a list inside the
// store, which GetConfig and GetEvent read by index and DeleteConfigInfo deletes from. A load must
// therefore come before an index is used.
constexpr const char* kScanner = "Virtual Scanner #1";

// Neighbouring fields mostly get different values, such as 300 and 301 for the resolutions, so
// that a swapped pair shows up. The keyname stays empty, which makes StoreConfigInfo generate one
// unless a test fills it in.
_KFCONFIG sampleConfig()
{
    _KFCONFIG config{};
    config.hwguid = GUID::create();
    copyToField(config.name, "Colour 300");
    config.flags = KFCNFGFLAG_IMAGES | KFCNFGFLAG_NOCOPY;
    config.DataType = KFCNFGMODE_COLOR | KFCNFGMODE_TWAIN;
    config.PixelBits = 24;
    // A negative number is stored as its 32-bit pattern: -12 becomes 4294967296 - 12 = 4294967284,
    // or 0xfffffff4, in the dump.
    config.Intensity = -12;
    config.Contrast = 7;
    config.Xresolution = 300;
    config.Yresolution = 301;
    config.PageWidth = 8500;
    config.PageHeight = 11000;
    config.ScanHardware = 4;
    config.Duplex = 1;
    config.ColorDropOut = 2;
    config.Negative = 3;
    config.Mirror = 4;
    config.Crop = 5;
    config.Deskew = 6;
    config.Moire = 7;
    config.Autorotate90 = 8;
    config.UseToneMap = 1;
    // The seven members appear in this order as the TMap values, from Saturation = 11 to GreyGamma
    // = 17.
    config.ToneMap = {11, 12, 13, 14, 15, 16, 17};
    config.ShowProgress = 1;
    // Field names and value names cross over here: HasLinkConfig is stored as the DWORD
    // LinkConfig, while the text field LinkConfig is stored as LinkInfo. HasUIConfig and UIConfig
    // go to UIConfig and UIInfo in the same way.
    config.HasLinkConfig = 1;
    copyToField(config.LinkConfig, "*0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0*");
    // This field and hwguid are not stored: neither is in the expected dump, and both are empty
    // after a reload.
    copyToField(config.LinkSignature, "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}{X}{Folder}");
    config.HasUIConfig = 1;
    copyToField(config.UIConfig, "AutoColorDetect=1;Brightness=3;Contrast=4;");
    copyToField(config.VRSConfig, "Profile=Default;");
    return config;
}

std::string scanProfiles(std::string_view scanner = kScanner) { return productPath(scanner, "ScanProfiles"); }

using KeyfoldConfigRecords = StoreTest;

// The dump checks names, types, numbers and order of the values in one comparison. A value added,
// renamed or moved in the stored layout needs the same change in the expected text.
TEST_F(KeyfoldConfigRecords, StoreGivesANewGuidKeyAndTheDumpShowsEveryStoredValueInOrder)
{
    auto store = createStore();
    _KFCONFIG config = sampleConfig();
    ASSERT_EQ(store->StoreConfigInfo(kScanner, &config), S_OK);

    const std::string keyname = fieldText(config.keyname);
    ASSERT_EQ(keyname.size(), 38u);
    EXPECT_EQ(keyname.front(), '*');
    EXPECT_EQ(keyname.back(), '*');
    // Dropping the star at each end leaves the 36 characters that must parse as a GUID.
    EXPECT_TRUE(GUID::parse(keyname.substr(1, 36))) << keyname;

    int status = -1;
    const std::string dump = kf::testing::programOutput({KFREG_PATH, "dump", "HKCU\\" + scanProfiles()}, &status);
    ASSERT_EQ(status, 0);
    const std::string header = "[HKEY_CURRENT_USER\\" + scanProfiles() + "\\" + keyname + "]";
    const auto start = dump.find(header);
    ASSERT_NE(start, std::string::npos) << dump;
    // The section starts after the header and its line break and ends before the next blank line.
    // With the header at 100, 80 characters long, and the blank line at 900, it starts at 181 and
    // takes 900 - 100 - 80 - 1 = 719 characters.
    const std::string section = dump.substr(start + header.size() + 1, dump.find("\n\n", start) - start - header.size() - 1);
    const std::string expected = R"("Name" = REG_SZ "Colour 300"
"LinkInfo" = REG_SZ "*0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0*"
"UIInfo" = REG_SZ "AutoColorDetect=1;Brightness=3;Contrast=4;"
"Flags" = REG_DWORD 0xfe000001 (4261412865)
"DataType" = REG_DWORD 0x00040004 (262148)
"PixelBits" = REG_DWORD 0x00000018 (24)
"Intensity" = REG_DWORD 0xfffffff4 (4294967284)
"Contrast" = REG_DWORD 0x00000007 (7)
"Xresolution" = REG_DWORD 0x0000012c (300)
"Yresolution" = REG_DWORD 0x0000012d (301)
"PageWidth" = REG_DWORD 0x00002134 (8500)
"PageHeight" = REG_DWORD 0x00002af8 (11000)
"Autorotate90" = REG_DWORD 0x00000008 (8)
"ScanHardware" = REG_DWORD 0x00000004 (4)
"Duplex" = REG_DWORD 0x00000001 (1)
"ColorDropOut" = REG_DWORD 0x00000002 (2)
"Negative" = REG_DWORD 0x00000003 (3)
"Mirror" = REG_DWORD 0x00000004 (4)
"Crop" = REG_DWORD 0x00000005 (5)
"Deskew" = REG_DWORD 0x00000006 (6)
"Moire" = REG_DWORD 0x00000007 (7)
"ShowProgress" = REG_DWORD 0x00000001 (1)
"LinkConfig" = REG_DWORD 0x00000001 (1)
"UIConfig" = REG_DWORD 0x00000001 (1)
"UseToneMap" = REG_DWORD 0x00000001 (1)
"TMap Saturation" = REG_DWORD 0x0000000b (11)
"TMap Sharpen" = REG_DWORD 0x0000000c (12)
"TMap Hue" = REG_DWORD 0x0000000d (13)
"TMap RedGamma" = REG_DWORD 0x0000000e (14)
"TMap GreenGamma" = REG_DWORD 0x0000000f (15)
"TMap BlueGamma" = REG_DWORD 0x00000010 (16)
"TMap GreyGamma" = REG_DWORD 0x00000011 (17)
"VRSConfig" = REG_SZ "Profile=Default;")";
    EXPECT_EQ(section, expected);
}

// A configuration loses hwguid and LinkSignature on the way through the registry, an event only
// hwguid. Every other field must return unchanged.
TEST_F(KeyfoldConfigRecords, ReloadGivesTheRecordBackWithoutTheFieldsThatAreNeverStored)
{
    auto store = createStore();
    _KFCONFIG config = sampleConfig();
    ASSERT_EQ(store->StoreConfigInfo(kScanner, &config), S_OK);
    _KFEVENT event{};
    event.hwguid = GUID::create();
    copyToField(event.keyname, "Scan");
    copyToField(event.name, "Scan to folder");
    event.flags = KFCNFGFLAG_STORE | KFCNFGFLAG_MULTI_DEST;
    copyToField(event.config, fieldText(config.keyname));
    copyToField(event.Link, "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}{X}{Folder}");
    event.transfer = KFTRANSFER_PDF;
    event.JPGQuality = 80;
    // The largest DWORD must come back whole, neither clamped nor taken for a missing value.
    event.PDFQuality = 0xFFFFFFFF;
    ASSERT_EQ(store->StoreEventInfo(kScanner, &event), S_OK);

    // A second store has no list of its own yet, so what it returns must come from the registry.
    auto reader = createStore();
    LONG count = -1;
    ASSERT_EQ(reader->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count), S_OK);
    ASSERT_EQ(count, 1);
    _KFCONFIG loaded{};
    ASSERT_EQ(reader->GetConfig(0, &loaded), S_OK);
    // The copy is taken after StoreConfigInfo, so it already holds the generated keyname that the
    // loaded record must carry.
    _KFCONFIG expected = config;
    expected.hwguid = GUID_NULL;
    std::memset(expected.LinkSignature, 0, sizeof expected.LinkSignature);
    // Comparing raw bytes also covers the unused end of each text field, so loading has to leave
    // zeros there. That works because the records on both sides start zeroed.
    EXPECT_EQ(std::memcmp(&loaded, &expected, sizeof loaded), 0);

    ASSERT_EQ(reader->LoadEventInfo(kScanner, &count), S_OK);
    ASSERT_EQ(count, 1);
    _KFEVENT loadedEvent{};
    ASSERT_EQ(reader->GetEvent(0, &loadedEvent), S_OK);
    _KFEVENT expectedEvent = event;
    expectedEvent.hwguid = GUID_NULL;
    EXPECT_EQ(std::memcmp(&loadedEvent, &expectedEvent, sizeof loadedEvent), 0);

    // Valid indexes run from 0 to count - 1, so with one record both 1 and -1 are refused.
    EXPECT_EQ(reader->GetConfig(1, &loaded), E_INVALIDARG);
    EXPECT_EQ(reader->GetConfig(-1, &loaded), E_INVALIDARG);
    EXPECT_EQ(reader->GetEvent(1, &loadedEvent), E_INVALIDARG);
}

// Values written by hand into a configuration key, and what the loaded record holds.
struct ValueCase {
    const char* why;
    const char* name;
    DWORD type;
    std::string data; // text without its zero for string types, else raw bytes
    // Loaded from the value LinkInfo, not from a value with the field's own name.
    std::string expectedLinkConfig;
    LONG expectedXresolution;
};

// The explicit length of 4 keeps the zero bytes. On a little-endian machine 600, which is 0x258,
// becomes the bytes 58 02 00 00, and a string built without the length would stop after two.
std::string dwordBytes(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A value that cannot be used is not an error: the load succeeds and the field looks as if the
// value were absent. Text that is too long is dropped whole and not cut to fit.
const ValueCase kValueCases[] = {
    {"LinkInfo of exactly 255 characters fits with its zero", "LinkInfo", REG_SZ, std::string(255, 'a'),
     std::string(255, 'a'), 0},
    {"LinkInfo of 256 characters does not fit: the field stays empty", "LinkInfo", REG_SZ, std::string(256, 'b'), "", 0},
    {"an expandable string counts as a string", "LinkInfo", REG_EXPAND_SZ, "%HOME%", "%HOME%", 0},
    {"a binary LinkInfo counts as missing", "LinkInfo", REG_BINARY, "abc", "", 0},
    {"a DWORD stored as text counts as missing", "Xresolution", REG_SZ, "300", "", 0},
    {"a DWORD of the right type is read", "Xresolution", REG_DWORD, dwordBytes(600), "", 600},
    {"a REG_DWORD of the wrong size counts as missing", "Xresolution", REG_DWORD, "\x01\x02", "", 0},
    {"value names are compared without regard to case", "XRESOLUTION", REG_DWORD, dwordBytes(150), "", 150},
};

TEST_F(KeyfoldConfigRecords, ValuesOfTheWrongTypeOrTooLongForTheirFieldLeaveTheFieldEmpty)
{
    for (const auto& c : kValueCases) {
        SCOPED_TRACE(c.why);
        // A scanner name of its own for each case keeps the keys of earlier cases out of the count
        // below.
        const std::string scanner = std::string("Scanner ") + c.why;
        Key key = Key::create(HKEY_CURRENT_USER, scanProfiles(scanner) + "\\*only*");
        key.writeString("Name", "hand made");
        // Data of the other types goes in as raw bytes with the type given beside it. That is how
        // a REG_DWORD of only two bytes can be made.
        if (c.type == REG_SZ || c.type == REG_EXPAND_SZ)
            key.writeString(c.name, c.data, c.type);
        else
            key.writeBinary(c.name, c.data.data(), c.data.size(), c.type);

        auto store = createStore();
        LONG count = 0;
        ASSERT_EQ(store->LoadConfigInfo(scanner, 0, &count), S_OK);
        ASSERT_EQ(count, 1);
        _KFCONFIG loaded{};
        ASSERT_EQ(store->GetConfig(0, &loaded), S_OK);
        EXPECT_EQ(fieldText(loaded.keyname), "*only*");
        EXPECT_EQ(fieldText(loaded.name), "hand made");
        EXPECT_EQ(fieldText(loaded.LinkConfig), c.expectedLinkConfig);
        EXPECT_EQ(loaded.Xresolution, c.expectedXresolution);
        // Everything else of a key holding only these values is zero.
        _KFCONFIG rest = loaded;
        // Clearing the four fields a case may fill lets one comparison cover the remainder, so a
        // value that spilled into a neighbouring field would show.
        std::memset(rest.keyname, 0, sizeof rest.keyname);
        std::memset(rest.name, 0, sizeof rest.name);
        std::memset(rest.LinkConfig, 0, sizeof rest.LinkConfig);
        rest.Xresolution = 0;
        const _KFCONFIG zero{};
        EXPECT_EQ(std::memcmp(&rest, &zero, sizeof rest), 0);
    }
}

// The limit is the same as for LinkInfo: 255 characters and a closing zero. The overlong value
// costs the record only this field, and the record itself still counts.
TEST_F(KeyfoldConfigRecords, UIInfoOf255CharactersLoadsAnd256LeavesTheFieldEmpty)
{
    Key key = Key::create(HKEY_CURRENT_USER, scanProfiles() + "\\*a*");
    key.writeString("UIInfo", std::string(255, 'u'));
    Key::create(HKEY_CURRENT_USER, scanProfiles() + "\\*b*").writeString("UIInfo", std::string(256, 'u'));
    auto store = createStore();
    LONG count = 0;
    ASSERT_EQ(store->LoadConfigInfo(kScanner, 0, &count), S_OK);
    ASSERT_EQ(count, 2);
    _KFCONFIG a{}, b{};
    // The checks depend on *a* being loaded before *b*; neither key has a Name value to tell them
    // apart.
    ASSERT_EQ(store->GetConfig(0, &a), S_OK);
    ASSERT_EQ(store->GetConfig(1, &b), S_OK);
    EXPECT_EQ(fieldText(a.UIConfig), std::string(255, 'u'));
    EXPECT_EQ(fieldText(b.UIConfig), "");
}

// A key name needs room for its closing zero, which allows 39 characters for a configuration and
// 31 for an event. A shortened name would no longer lead back to its key, so such a key is left
// out of the list.
TEST_F(KeyfoldConfigRecords, KeysWhoseNamesDoNotFitARecordAreSkipped)
{
    Key::create(HKEY_CURRENT_USER, scanProfiles() + "\\" + std::string(39, 'k')).writeString("Name", "fits");
    Key::create(HKEY_CURRENT_USER, scanProfiles() + "\\" + std::string(40, 'k')).writeString("Name", "too long");
    const std::string events = productPath(kScanner, "EventProfiles");
    Key::create(HKEY_CURRENT_USER, events + "\\" + std::string(31, 'e')).writeString("Name", "fits");
    Key::create(HKEY_CURRENT_USER, events + "\\" + std::string(32, 'e')).writeString("Name", "too long");
    auto store = createStore();
    LONG count = 0;
    ASSERT_EQ(store->LoadConfigInfo(kScanner, 0, &count), S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(store->LoadEventInfo(kScanner, &count), S_OK);
    EXPECT_EQ(count, 1);
}

// A scanner without keys gives S_OK and a count of 0, yet the list of the earlier load stays
// readable. Callers must go by the count, since GetConfig(0) can still answer with another
// scanner's record.
TEST_F(KeyfoldConfigRecords, AScannerWithoutProfilesLoadsNothingAndKeepsTheLoadedList)
{
    auto store = createStore();
    _KFCONFIG config = sampleConfig();
    ASSERT_EQ(store->StoreConfigInfo(kScanner, &config), S_OK);
    LONG count = 0;
    ASSERT_EQ(store->LoadConfigInfo(kScanner, 0, &count), S_OK);
    ASSERT_EQ(count, 1);
    for (const char* scanner : {"No Such Scanner", ""}) {
        SCOPED_TRACE(scanner);
        // Starting at -1 shows that the call really writes the 0.
        count = -1;
        ASSERT_EQ(store->LoadConfigInfo(scanner, 0, &count), S_OK);
        EXPECT_EQ(count, 0);
        _KFCONFIG kept{};
        EXPECT_EQ(store->GetConfig(0, &kept), S_OK) << "the earlier list stays";
        ASSERT_EQ(store->LoadEventInfo(scanner, &count), S_OK);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(KeyfoldConfigRecords, DetailsFindKeysWithoutRegardToCase)
{
    auto store = createStore();
    _KFCONFIG config = sampleConfig();
    // A keyname that is already filled in is kept, and no new one is generated.
    copyToField(config.keyname, "*Mixed*");
    ASSERT_EQ(store->StoreConfigInfo(kScanner, &config), S_OK);
    _KFEVENT event{};
    copyToField(event.keyname, "Button1");
    ASSERT_EQ(store->StoreEventInfo(kScanner, &event), S_OK);

    _KFCONFIG found{};
    EXPECT_EQ(store->GetConfigDetails(kScanner, "*MIXED*", &found), S_OK);
    EXPECT_EQ(fieldText(found.name), "Colour 300");
    EXPECT_EQ(store->GetConfigDetails(kScanner, "*none*", &found), E_INVALIDARG);
    _KFEVENT foundEvent{};
    EXPECT_EQ(store->GetEventDetails(kScanner, "BUTTON1", &foundEvent), S_OK);
    // The record carries the spelling of the stored key, not that of the search text.
    EXPECT_EQ(fieldText(foundEvent.keyname), "Button1");
    EXPECT_EQ(store->GetEventDetails(kScanner, "Button2", &foundEvent), E_INVALIDARG);
}

TEST_F(KeyfoldConfigRecords, EventKeyNamesThatCannotBeAKeyOfTheirOwnAreRefused)
{
    auto store = createStore();
    // SetConfigRegistryString below takes no scanner argument, so it needs an active one.
    ASSERT_EQ(store->SetActiveHardware(GUID_NULL, kScanner), S_OK);
    struct Case {
        const char* why;
        std::string keyname;
    };
    const Case cases[] = {
        {"an empty name would write the EventProfiles key itself", ""},
        {"a name filling the whole field has lost its end and may be another button's", std::string(32, 'B')},
        {"a backslash would nest the event below another key", "Scan\\Inner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        _KFEVENT event{};
        // The raw copy lets 32 characters fill the field with no zero behind them, which is the
        // state under test. The minimum keeps the copy inside the field.
        std::memcpy(event.keyname, c.keyname.data(), std::min(c.keyname.size(), sizeof event.keyname));
        copyToField(event.Link, "{A}{B}{C}");
        EXPECT_EQ(store->StoreEventInfo(kScanner, &event), E_INVALIDARG);
    }
    _KFEVENT longest{};
    copyToField(longest.keyname, std::string(31, 'B'));
    EXPECT_EQ(store->StoreEventInfo(kScanner, &longest), S_OK) << "31 bytes still end inside the field";
    // The same nesting is refused when it arrives through a value name, where the event part would
    // be Scan\Inner.
    EXPECT_EQ(store->SetConfigRegistryString("EventProfiles\\Scan\\Inner\\LinkEx", "x"), E_INVALIDARG);

    const auto events = Key::tryOpen(HKEY_CURRENT_USER, productPath(kScanner, "EventProfiles"));
    ASSERT_TRUE(events);
    // Only the accepted event may exist, so a refused call must not leave a key behind.
    EXPECT_EQ(events->subkeyNames(), std::vector<std::string>{std::string(31, 'B')});
    EXPECT_TRUE(events->values().empty());
}

// Deleting moves the later records down: of indexes 0 to 2, the old 2 becomes 1 and 2 is no longer
// valid. Indexes remembered from before a delete have to be looked up again.
TEST_F(KeyfoldConfigRecords, DeleteRemovesTheActiveScannersKeyAndTheRecord)
{
    auto store = createStore();
    ASSERT_EQ(store->SetActiveHardware(GUID_NULL, kScanner), S_OK);
    std::string names[3];
    for (auto& name : names) {
        _KFCONFIG config = sampleConfig();
        ASSERT_EQ(store->StoreConfigInfo(kScanner, &config), S_OK);
        name = fieldText(config.keyname);
    }
    LONG count = 0;
    ASSERT_EQ(store->LoadConfigInfo(kScanner, 0, &count), S_OK);
    ASSERT_EQ(count, 3);
    _KFCONFIG second{};
    // Read before the delete, because the key name is needed afterwards to show that the key is
    // gone.
    ASSERT_EQ(store->GetConfig(1, &second), S_OK);
    EXPECT_EQ(store->DeleteConfigInfo(3), E_INVALIDARG);
    ASSERT_EQ(store->DeleteConfigInfo(1), S_OK);

    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, scanProfiles() + "\\" + fieldText(second.keyname)));
    _KFCONFIG moved{};
    ASSERT_EQ(store->GetConfig(1, &moved), S_OK);
    EXPECT_NE(fieldText(moved.keyname), fieldText(second.keyname));
    EXPECT_EQ(store->GetConfig(2, &moved), E_INVALIDARG);
    // Loading again shows that the registry agrees with the shortened list.
    ASSERT_EQ(store->LoadConfigInfo(kScanner, 0, &count), S_OK);
    EXPECT_EQ(count, 2);
}

// DeleteConfigInfo takes only an index, so the store must remember which scanner filled the list.
// With the same key name under both scanners, using the active one would succeed and remove the
// wrong configuration.
TEST_F(KeyfoldConfigRecords, DeleteRemovesFromTheScannerWhoseListWasLoaded)
{
    // Two scanners with a configuration of the same key name; the other one is active.
    auto store = createStore();
    ASSERT_EQ(store->SetActiveHardware(GUID_NULL, kScanner), S_OK);
    for (const char* scanner : {kScanner, "Second Scanner"}) {
        _KFCONFIG config = sampleConfig();
        copyToField(config.keyname, "*Shared*");
        ASSERT_EQ(store->StoreConfigInfo(scanner, &config), S_OK);
    }
    LONG count = 0;
    ASSERT_EQ(store->LoadConfigInfo("Second Scanner", 0, &count), S_OK);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(store->DeleteConfigInfo(0), S_OK);

    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, scanProfiles("Second Scanner") + "\\*Shared*"));
    EXPECT_TRUE(Key::tryOpen(HKEY_CURRENT_USER, scanProfiles() + "\\*Shared*")) << "the active scanner keeps its own";
    ASSERT_EQ(store->LoadConfigInfo("Second Scanner", 0, &count), S_OK);
    EXPECT_EQ(count, 0);
}

} // namespace
} // namespace kf::settings::testing
