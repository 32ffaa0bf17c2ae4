// The per-configuration key over the real settings store (the Registry module registered with kfregsvr
// into the test's root).
#include "interfaces/IKeyfoldConfig.h"
#include "links/framework/pages/ConfigurationKey.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registrar.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kf::links::pages {
namespace {

// googletest runs an environment's SetUp once, before the first test. Every test that calls store
// depends on it, since the ProgID lookup there needs the registered module.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0); }
};
// The variable exists for its initializer, which adds the environment during static
// initialization, before the tests run. googletest takes ownership of the object, so nothing here
// deletes it.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

// An object that answers nothing but IUnknown, as a page's other objects (the tray handler) may.
struct IBystander : IUnknown {
    // An interface id of its own, distinct from the settings store's, so that the object can be
    // told apart from a store when queried.
    static constexpr IID iid = makeGuid("6A0C1E52-93D4-4B7E-8F21-0C5D3E9A7B44");
};
class Bystander final : public kf::com::ComObject<Bystander, IBystander> {};

// Makes a store object for the calling test. Tests that need several configurations side by side
// call it once for each and mark them differently.
ComPtr<IKeyfoldConfig> store()
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &clsid), S_OK);
    ComPtr<IKeyfoldConfig> made;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, made.putVoid()), S_OK);
    return made;
}

// The reference leads into the store's own record, not to a copy. Tests change the configuration
// through it and compare its address with the one a key reports.
_KFCONFIG& active(IKeyfoldConfig& config)
{
    _KFCONFIG* record = nullptr;
    EXPECT_EQ(config.GetActiveConfig(&record), S_OK);
    return *record;
}

void setLink(IKeyfoldConfig& config, LONG has, const char* name)
{
    _KFCONFIG& record = active(config);
    record.HasLinkConfig = has;
    // The field is cleared first so that nothing of a longer earlier name remains behind a shorter
    // one, and the copy stops one byte short to keep the terminating zero.
    std::memset(record.LinkConfig, 0, sizeof record.LinkConfig);
    std::strncpy(record.LinkConfig, name, sizeof record.LinkConfig - 1);
}

std::string profilePath(IKeyfoldConfig& config)
{
    BSTR path;
    EXPECT_EQ(config.GetLinkCustomProfile(&path), S_OK);
    return path;
}

// A well-formed name: 36 characters in GUID form between two asterisks, 38 in all.
constexpr const char* kStoredName = "*0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0*";

TEST(ConfigurationKey, NamesHaveTheGuidFormWithAsterisks)
{
    const std::string first = NewConfigurationKeyName(), second = NewConfigurationKeyName();
    EXPECT_TRUE(IsConfigurationKeyName(first)) << first;
    EXPECT_NE(first, second);
    // The refused forms differ from a good name in one respect each where possible: braces for
    // asterisks, a last group of 11 digits instead of 12, no text, and asterisks with nothing
    // between.
    for (const char* bad : {"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", "*0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F*", "", "**"})
        EXPECT_FALSE(IsConfigurationKeyName(bad)) << bad;
}

TEST(ConfigurationKey, NoObjectOrNoStoreGivesNoKey)
{
    // Two ways of having no store are covered: an empty list, and a list whose entries are an
    // unrelated object and a null pointer. The null entry has to be passed over without being
    // used.
    EXPECT_TRUE(GetConfigurationKey({}).empty());
    const ComPtr<IUnknown> bystander(Bystander::make().get());
    const ConfigurationKey key = GetConfigurationKey({bystander, ComPtr<IUnknown>()});
    EXPECT_TRUE(key.empty());
    EXPECT_EQ(key.configuration, nullptr);
}

TEST(ConfigurationKey, StoredLinkSettingsNameTheirKey)
{
    const ComPtr<IKeyfoldConfig> config = store();
    setLink(*config, 1, kStoredName);
    const ConfigurationKey key = GetConfigurationKey({ComPtr<IUnknown>(config.get())});
    EXPECT_EQ(key.path, profilePath(*config) + "\\" + kStoredName);
    // Comparing addresses proves that the key refers to the store's live record, so a later change
    // through it reaches the configuration.
    EXPECT_EQ(key.configuration, &active(*config));
    EXPECT_STREQ(active(*config).LinkConfig, kStoredName);
}

// With the mark at 1 the stored name becomes part of a registry path, so a text that is not
// exactly a key name must give no key. The second and third cases contain a complete valid name,
// which shows that finding one somewhere in the text is not enough.
TEST(ConfigurationKey, AStoredNameThatIsNoKeyNameGivesNoKey)
{
    const ComPtr<IKeyfoldConfig> config = store();
    const struct {
        const char* why;
        const char* name;
    } cases[] = {
        {"a path up and into another key", "..\\..\\LinkBroker 4.0\\SMTP Link"},
        {"a key name followed by a subkey", "*0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0*\\Sub"},
        {"a leading backslash", "\\*0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0*"},
        {"no name at all", ""},
        {"braces instead of asterisks", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        setLink(*config, 1, c.name);
        const ConfigurationKey key = GetConfigurationKey({ComPtr<IUnknown>(config.get())});
        EXPECT_TRUE(key.empty()) << key.path;
        EXPECT_EQ(key.configuration, nullptr);
        // Refusing must not repair: the name and the mark stay as they were, and no fresh name is
        // put in their place.
        EXPECT_STREQ(active(*config).LinkConfig, c.name) << "the stored text is left as it is";
        EXPECT_EQ(active(*config).HasLinkConfig, 1);
    }
}

TEST(ConfigurationKey, WithoutLinkSettingsEveryCallWritesAFreshName)
{
    const ComPtr<IKeyfoldConfig> config = store();
    // A valid name is stored along with mark 0, so the test shows that the mark decides and not
    // the text.
    setLink(*config, 0, kStoredName);
    const ComPtr<IUnknown> object(config.get());
    const std::string first = GetConfigurationKey({object}).path;
    // Copied at once, because the second call writes another name into the same record.
    const std::string firstName = active(*config).LinkConfig;
    const std::string second = GetConfigurationKey({object}).path;
    EXPECT_TRUE(IsConfigurationKeyName(firstName)) << firstName;
    EXPECT_NE(firstName, kStoredName) << "the old text is overwritten";
    EXPECT_EQ(first, profilePath(*config) + "\\" + firstName);
    EXPECT_NE(first, second);
    EXPECT_EQ(second, profilePath(*config) + "\\" + active(*config).LinkConfig);
    EXPECT_EQ(active(*config).HasLinkConfig, 0) << "only a save marks the configuration";
}

TEST(ConfigurationKey, AnotherMarkGivesNoKeyAndTheLastStoreWithAKeyWins)
{
    const ComPtr<IKeyfoldConfig> stored = store(), odd = store();
    setLink(*stored, 1, kStoredName);
    // The name is well formed, so the mark 2, neither 0 nor 1, is the one reason left for refusing
    // it.
    setLink(*odd, 2, "*11111111-2222-3333-4444-555555555555*");
    const ComPtr<IUnknown> bystander(Bystander::make().get());
    EXPECT_TRUE(GetConfigurationKey({ComPtr<IUnknown>(odd.get())}).empty());
    // The store that gives a key stands first on purpose: the two objects after it must not wipe
    // out the result already found.
    const ConfigurationKey key = GetConfigurationKey({ComPtr<IUnknown>(stored.get()), ComPtr<IUnknown>(odd.get()), bystander});
    EXPECT_EQ(key.path, profilePath(*stored) + "\\" + kStoredName) << "objects that give no key do not count";

    const ComPtr<IKeyfoldConfig> fresh = store();
    setLink(*fresh, 0, "");
    // Here both stores give a key, and the later one wins.
    const ConfigurationKey last = GetConfigurationKey({ComPtr<IUnknown>(stored.get()), ComPtr<IUnknown>(fresh.get())});
    // The expected path is built after the call, since the call is what fills the empty
    // LinkConfig.
    EXPECT_EQ(last.path, profilePath(*fresh) + "\\" + active(*fresh).LinkConfig);
    EXPECT_EQ(last.configuration, &active(*fresh));
}

} // namespace
} // namespace kf::links::pages
