// The active configuration: its working copy, saving it, and the values of the active configuration.
#include "platform/com/TaskMemory.h"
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

// Drives one store through the life of its active configuration: SetActiveConfig picks an index in
// the loaded list, GetActiveConfig hands out a pointer to the store's working copy, and
// StoreActiveConfig ends the edit. Each test starts from three stored and loaded configurations,
// so indexes 0 to 2 are valid at first, and their key names wait in m_keynames. Results are
// checked through the store and also directly in the registry, because the list in memory and the
// stored values can differ.
constexpr const char* kScanner = "Active Scanner";

class KeyfoldConfigActive : public StoreTest {
protected:
    // Three stored and loaded configurations named "Config 0" to "Config 2" on the active scanner.
    ComPtr<IKeyfoldConfig> storeWithThreeConfigurations()
    {
        auto store = createStore();
        EXPECT_EQ(store->SetActiveHardware(m_scannerClass, kScanner), S_OK);
        for (int i = 0; i < 3; ++i) {
            _KFCONFIG config{};
            copyToField(config.name, "Config " + std::to_string(i));
            config.DataType = KFCNFGMODE_BITONAL;
            // The save test relies on this 1 turning into 0 in a bitonal configuration.
            config.Moire = 1;
            EXPECT_EQ(store->StoreConfigInfo(kScanner, &config), S_OK);
            // The record goes in with an empty keyname and the store writes the generated one
            // back, so it can be read only after the call. The names are in storing order, which
            // need not be the order of the loaded list.
            m_keynames.push_back(fieldText(config.keyname));
        }
        LONG count = 0;
        EXPECT_EQ(store->LoadConfigInfo(kScanner, 0, &count), S_OK);
        EXPECT_EQ(count, 3);
        return store;
    }
    std::string keyPath(const std::string& keyname) const { return productPath(kScanner, "ScanProfiles", keyname); }
    // The index of a loaded configuration's key name in the store's list.
    LONG indexOf(IKeyfoldConfig& store, const std::string& keyname) const
    {
        _KFCONFIG config{};
        // The first index that GetConfig refuses ends the search, so no count is needed. A result
        // of -1 must not reach SetActiveConfig unnoticed, where it clears the selection.
        for (LONG i = 0; store.GetConfig(i, &config) == S_OK; ++i)
            if (fieldText(config.keyname) == keyname) return i;
        return -1;
    }

    // A class that no device object has: the new configuration takes no device defaults.
    const GUID m_scannerClass = GUID::create();
    std::vector<std::string> m_keynames;
};

// For one index, repeated GetActiveConfig calls return the same pointer. A change of index refills
// that memory, so a pointer held from before then shows another configuration.
TEST_F(KeyfoldConfigActive, TheCopyStaysTheSameWithTheHoldersEditsUntilItIsStored)
{
    auto store = storeWithThreeConfigurations();
    ASSERT_EQ(store->SetActiveConfig(1), S_OK);
    _KFCONFIG* copy = nullptr;
    ASSERT_EQ(store->GetActiveConfig(&copy), S_OK);
    ASSERT_NE(copy, nullptr);
    // The configurations were stored with a zero hwguid, so this value can only come from
    // SetActiveHardware.
    EXPECT_EQ(copy->hwguid, m_scannerClass) << "the active scanner's class is filled in";
    copy->Intensity = 42;
    _KFCONFIG* again = nullptr;
    ASSERT_EQ(store->GetActiveConfig(&again), S_OK);
    EXPECT_EQ(again, copy);
    EXPECT_EQ(again->Intensity, 42);

    // Another index hands out the other configuration in the same copy, the edits gone.
    ASSERT_EQ(store->SetActiveConfig(2), S_OK);
    ASSERT_EQ(store->GetActiveConfig(&again), S_OK);
    EXPECT_EQ(again, copy);
    EXPECT_EQ(again->Intensity, 0);
    EXPECT_EQ(store->StoreActiveConfig(), S_FALSE);
}

// Without KFCNFGFLAG_SAVE in the copy's flags, StoreActiveConfig answers S_FALSE and still ends
// the edit. The old pointer is then no longer the caller's to use, so the test fetches a new one.
TEST_F(KeyfoldConfigActive, StoringWithoutTheSaveFlagWritesNothingAndReleasesTheCopy)
{
    auto store = storeWithThreeConfigurations();
    // Comparing the text of the whole product tree also shows a write outside this configuration's
    // own key.
    const std::string before = userTreeText(std::string(kProductKey));
    ASSERT_EQ(store->SetActiveConfig(0), S_OK);
    _KFCONFIG* copy = nullptr;
    ASSERT_EQ(store->GetActiveConfig(&copy), S_OK);
    copy->Intensity = 42;
    EXPECT_EQ(store->StoreActiveConfig(), S_FALSE);
    EXPECT_EQ(userTreeText(std::string(kProductKey)), before);
    ASSERT_EQ(store->GetActiveConfig(&copy), S_OK);
    EXPECT_EQ(copy->Intensity, 0) << "a fresh copy of the stored configuration";
    EXPECT_EQ(store->StoreActiveConfig(), S_FALSE);
}

// KFCNFGFLAG_SAVE is a request to StoreActiveConfig and not part of the record: it is removed
// before writing, while the lock flag set beside it stays.
TEST_F(KeyfoldConfigActive, SavingClearsTheFlagAndTheDescreenOfABitonalConfiguration)
{
    auto store = storeWithThreeConfigurations();
    // The registry checks below use this key name, so its index has to be looked up and not
    // assumed to be 0.
    const LONG index = indexOf(*store, m_keynames[0]);
    ASSERT_EQ(store->SetActiveConfig(index), S_OK);
    _KFCONFIG* copy = nullptr;
    ASSERT_EQ(store->GetActiveConfig(&copy), S_OK);
    copy->Intensity = 42;
    copy->flags |= KFCNFGFLAG_SAVE | KFCNFGFLAG_LOCK;
    ASSERT_EQ(store->StoreActiveConfig(), S_OK);

    const Key key = Key::open(HKEY_CURRENT_USER, keyPath(m_keynames[0]));
    EXPECT_EQ(key.readDword("Intensity"), 42u);
    EXPECT_EQ(key.readDword("Flags"), KFCNFGFLAG_LOCK);
    EXPECT_EQ(key.readDword("Moire"), 0u);
    // No LoadConfigInfo comes between the save and this read, so the store must have updated its
    // list itself.
    _KFCONFIG listed{};
    ASSERT_EQ(store->GetConfig(index, &listed), S_OK);
    EXPECT_EQ(listed.Intensity, 42) << "the list holds the stored copy";
    EXPECT_EQ(listed.flags, KFCNFGFLAG_LOCK);
}

// With the selection cleared by -1, GetActiveConfig appends a record to the loaded list and
// selects it. The list grows from three entries to four, which makes index 3 valid.
TEST_F(KeyfoldConfigActive, WithoutASelectionANewConfigurationIsMadeAndSelectedInMemoryOnly)
{
    auto store = storeWithThreeConfigurations();
    ASSERT_EQ(store->SetActiveConfig(-1), S_OK);
    const std::string before = userTreeText(std::string(kProductKey));
    _KFCONFIG* copy = nullptr;
    ASSERT_EQ(store->GetActiveConfig(&copy), S_OK);
    EXPECT_EQ(fieldText(copy->name), "New configuration");
    const std::string keyname = fieldText(copy->keyname);
    // 36 characters of GUID text plus a star at each end make 38.
    ASSERT_EQ(keyname.size(), 38u);
    EXPECT_TRUE(keyname.front() == '*' && keyname.back() == '*');
    EXPECT_EQ(copy->ShowProgress, 1);
    EXPECT_EQ(copy->hwguid, m_scannerClass);
    EXPECT_EQ(copy->Xresolution, 0) << "a scanner without a device object gives no defaults";
    _KFCONFIG fourth{};
    ASSERT_EQ(store->GetConfig(3, &fourth), S_OK);
    EXPECT_EQ(fieldText(fourth.keyname), keyname);
    EXPECT_EQ(userTreeText(std::string(kProductKey)), before) << "nothing is written before it is saved";

    copy->flags |= KFCNFGFLAG_SAVE;
    ASSERT_EQ(store->StoreActiveConfig(), S_OK);
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, keyPath(keyname)).readString("Name"), "New configuration");
}

// SetActiveConfig accepts index 3 although the list ends at 2; the refusal comes from
// GetActiveConfig. The copy made for index 0 outlives both refusals, so returning to 0 finds the
// edit still there.
TEST_F(KeyfoldConfigActive, AnIndexJustPastTheListAnswersOutOfMemoryAndStoringKeepsTheCopy)
{
    auto store = storeWithThreeConfigurations();
    ASSERT_EQ(store->SetActiveConfig(0), S_OK);
    _KFCONFIG* copy = nullptr;
    ASSERT_EQ(store->GetActiveConfig(&copy), S_OK);
    copy->Intensity = 5;

    ASSERT_EQ(store->SetActiveConfig(3), S_OK);
    // Starting from a valid pointer shows that the failing call itself sets it to null.
    _KFCONFIG* none = copy;
    EXPECT_EQ(store->GetActiveConfig(&none), E_OUTOFMEMORY);
    EXPECT_EQ(none, nullptr);
    // S_FALSE is also the answer when the save flag is missing, a case that releases the copy.
    // Only the pointer and Intensity checks below tell the two apart.
    EXPECT_EQ(store->StoreActiveConfig(), S_FALSE) << "out of range: the copy is kept";

    ASSERT_EQ(store->SetActiveConfig(0), S_OK);
    ASSERT_EQ(store->GetActiveConfig(&none), S_OK);
    EXPECT_EQ(none, copy);
    EXPECT_EQ(none->Intensity, 5);
    EXPECT_EQ(store->StoreActiveConfig(), S_FALSE);
}

// Unlike a plain change of index, a successful GetConfigDetails gives up the working copy without
// freeing or refilling it. Whoever holds the pointer must then free it as task memory.
TEST_F(KeyfoldConfigActive, ACopyLetGoBelongsToItsHolderAndDetailsSelectAFreshOne)
{
    auto store = storeWithThreeConfigurations();
    ASSERT_EQ(store->SetActiveConfig(0), S_OK);
    _KFCONFIG* first = nullptr;
    ASSERT_EQ(store->GetActiveConfig(&first), S_OK);
    first->Intensity = 9;
    const kf::com::TaskMemPtr<_KFCONFIG> held(first); // GetConfigDetails lets go of it

    _KFCONFIG details{};
    // The key name exists only under kScanner, so the scanner has to match as well as the name.
    ASSERT_EQ(store->GetConfigDetails("Elsewhere", m_keynames[2].c_str(), &details), E_INVALIDARG);
    ASSERT_EQ(store->GetConfigDetails(kScanner, m_keynames[2].c_str(), &details), S_OK);
    _KFCONFIG* second = nullptr;
    ASSERT_EQ(store->GetActiveConfig(&second), S_OK);
    EXPECT_EQ(fieldText(second->keyname), m_keynames[2]);
    EXPECT_EQ(first->Intensity, 9) << "the let-go copy is untouched";
    // This makes the store let go of the second copy and must come before the free; otherwise the
    // store would keep a pointer to freed memory.
    ASSERT_EQ(store->SetActiveConfig(-1), S_OK);
    CoTaskMemFree(second);
}

// A plain value name means the active configuration's key and fails with E_FAIL when there is
// none. A name such as EventProfiles\Scan\JPGQuality means that event's key under the active
// scanner.
TEST_F(KeyfoldConfigActive, ValuesOfTheActiveConfigurationAndOfEventsFollowTheNameRules)
{
    auto store = storeWithThreeConfigurations();
    const std::string active = m_keynames[1];
    // The factory default sits in the ScanProfiles key itself, beside the configurations' subkeys.
    // It differs from the text written later, so the Default/ read shows which key it used.
    Key::create(HKEY_CURRENT_USER, productPath(kScanner, "ScanProfiles")).writeString("Resolution", "factory 300");
    Key::create(HKEY_CURRENT_USER, productPath(kScanner, "EventProfiles", "Scan")).writeDword("JPGQuality", 85);

    BSTR text = "preset";
    DWORD number = 7;
    EXPECT_EQ(store->GetConfigRegistryString("Resolution", &text), E_FAIL) << "no active configuration yet";
    EXPECT_EQ(store->SetConfigRegistryString("LucentaConfig", "x"), E_FAIL);
    // A failed read leaves the caller's variable as it was.
    EXPECT_EQ(text, "preset");
    ASSERT_EQ(store->GetConfigRegistryDWORD("EventProfiles\\Scan\\JPGQuality", &number), S_OK)
        << "event values need no active configuration";
    EXPECT_EQ(number, 85u);
    // The three-part form is accepted for events, but not with ScanProfiles in front.
    EXPECT_EQ(store->GetConfigRegistryDWORD("ScanProfiles\\Scan\\JPGQuality", &number), E_FAIL);

    _KFCONFIG details{};
    ASSERT_EQ(store->GetConfigDetails(kScanner, active.c_str(), &details), S_OK);
    _KFCONFIG* copy = nullptr;
    ASSERT_EQ(store->GetActiveConfig(&copy), S_OK);

    ASSERT_EQ(store->SetConfigRegistryString("Default/Resolution", "written"), S_OK);
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, keyPath(active)).readString("Default/Resolution"), "written")
        << "a write keeps the Default/ name in the active configuration";
    ASSERT_EQ(store->GetConfigRegistryString("Default/Resolution", &text), S_OK);
    EXPECT_EQ(text, "factory 300") << "a string read takes Default/ names from the factory defaults";
    ASSERT_EQ(store->SetConfigRegistryString("LucentaConfig", ""), S_OK);
    ASSERT_EQ(store->GetConfigRegistryString("LucentaConfig", &text), S_OK);
    EXPECT_EQ(text, "");
    EXPECT_EQ(store->GetConfigRegistryDWORD("LucentaConfig", &number), E_FAIL) << "a string is no DWORD";
    // No key exists for this event yet, so the write has to create it.
    ASSERT_EQ(store->SetConfigRegistryDWORD("EventProfiles\\New\\Transfer", 0x10008), S_OK);
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, productPath(kScanner, "EventProfiles", "New")).readDword("Transfer"), 0x10008u);

    // Only the first three bytes are set; the other 2997 are zero. All 3000 must come back, so the
    // length cannot be found by looking for a zero.
    const std::uint8_t table[3000] = {1, 2, 3};
    ASSERT_EQ(store->SetConfigRegistryBinary("Table", table, sizeof table), S_OK);
    std::uint8_t* bytes = nullptr;
    LONG size = 0;
    ASSERT_EQ(store->GetConfigRegistryBinary("Table", &bytes, &size), S_OK);
    // The returned buffer belongs to the caller. The guard keeps its own pointer, so reusing the
    // variable in the failing read below does not lose the memory.
    const kf::com::TaskMemPtr<std::uint8_t> owned(bytes);
    ASSERT_EQ(size, LONG{sizeof table});
    EXPECT_EQ(std::memcmp(bytes, table, sizeof table), 0);
    EXPECT_EQ(store->GetConfigRegistryBinary("LucentaConfig", &bytes, &size), E_FAIL) << "a string is no binary";
    EXPECT_EQ(store->SetConfigRegistryBinary("Table", nullptr, 4), E_POINTER);
    EXPECT_EQ(store->SetConfigRegistryBinary("Table", table, -1), E_INVALIDARG);

    // Deleting a configuration's value, as the undo of the enhancement page does.
    ASSERT_EQ(store->DeleteConfigRegistryValue(active, "LucentaConfig"), S_OK);
    EXPECT_FALSE(Key::open(HKEY_CURRENT_USER, keyPath(active)).readValue("LucentaConfig"));
    // Deleting a value that is already gone answers S_FALSE, which is not a failure code.
    EXPECT_EQ(store->DeleteConfigRegistryValue(active, "LucentaConfig"), S_FALSE);
    ASSERT_EQ(store->DeleteConfigRegistryValue("", "Table"), S_OK) << "empty: the active configuration";
    EXPECT_FALSE(Key::open(HKEY_CURRENT_USER, keyPath(active)).readValue("Table"));
    EXPECT_EQ(store->StoreActiveConfig(), S_FALSE);
    // The value was deleted above, so with a configuration still active this would answer S_FALSE.
    // E_FAIL shows that releasing the copy also left the value methods without an active
    // configuration.
    EXPECT_EQ(store->DeleteConfigRegistryValue("", "Table"), E_FAIL) << "no active configuration any more";
}

} // namespace
} // namespace kf::settings::testing
