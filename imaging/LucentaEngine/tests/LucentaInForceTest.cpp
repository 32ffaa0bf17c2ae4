// Which Lucenta settings string is in force for the active scan configuration, read from the real
// settings store (its Registry and SharedSettings modules registered below a temporary root).
#include "imaging/LucentaEngine/LucentaSettings.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kScanner = "Lucenta Test Scanner";

// Each test starts from an empty settings store below its own temporary root, with one scanner
// active. The tests then combine three inputs: the configuration's stored LucentaConfig, its VRS
// settings and the scanner's default string.
class LucentaInForce : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE}), 0);
        ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, m_store.putVoid()),
                  S_OK);
        ASSERT_EQ(m_store->SetActiveHardware(GUID::create(), kScanner), S_OK);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, so the store may never have been
        // created.
        if (m_store) m_store->SetActiveHardware(GUID_NULL, "");
    }
    // One configuration, made active, with the VRS settings given.
    void activate(const char* vrsConfig)
    {
        _KFCONFIG config{};
        kf::core::copyToField(config.name, "Page");
        kf::core::copyToField(config.VRSConfig, vrsConfig);
        ASSERT_EQ(m_store->StoreConfigInfo(kScanner, &config), S_OK);
        LONG count = 0;
        ASSERT_EQ(m_store->LoadConfigInfo(kScanner, 0, &count), S_OK);
        ASSERT_EQ(count, 1);
        ASSERT_EQ(m_store->SetActiveConfig(0), S_OK);
        _KFCONFIG* active = nullptr;
        ASSERT_EQ(m_store->GetActiveConfig(&active), S_OK);
        // The tests depend on whether the VRS settings are empty, so the round trip through the
        // store is checked here. A failing ASSERT leaves only this helper, not the test that
        // called it.
        ASSERT_EQ(kf::core::fieldText(active->VRSConfig), vrsConfig);
    }
    static void setScannerDefault(const char* value)
    {
        // Written straight to the registry under the scanner's ScanProfiles key, not through the
        // active configuration, so the configuration itself still has no stored value.
        kf::registry::Key::create(HKEY_CURRENT_USER, std::string("Software\\Trevalon\\Keyfold 4.0\\") + kScanner + "\\ScanProfiles")
            .writeString("LucentaConfig", value);
    }

    // Declared before m_store, so it is built first and destroyed last, after the store has been
    // released.
    kf::testing::TempRoot m_root;
    ComPtr<IKeyfoldConfig> m_store;
};

TEST_F(LucentaInForce, AStoredValueWinsEvenWhenEmpty)
{
    activate("ColorMode=3;");
    setScannerDefault("AutoDeskew=1;");
    // VRS settings and a scanner default are both present here, so the empty result can only come
    // from the stored empty value.
    ASSERT_EQ(m_store->SetConfigRegistryString("LucentaConfig", ""), S_OK);
    EXPECT_EQ(kf::lucenta::LucentaSettingsInForce(*m_store), "");
    ASSERT_EQ(m_store->SetConfigRegistryString("LucentaConfig", "AutoCrop=0:0:0:0:0;"), S_OK);
    EXPECT_EQ(kf::lucenta::LucentaSettingsInForce(*m_store), "AutoCrop=0:0:0:0:0;");
}

TEST_F(LucentaInForce, WithoutAStoredValueTheScannerDefaultNeedsVrsSettings)
{
    setScannerDefault("AutoDeskew=1;");
    activate("ColorMode=3;");
    EXPECT_EQ(kf::lucenta::LucentaSettingsInForce(*m_store), "AutoDeskew=1;");
}

TEST_F(LucentaInForce, WithoutAStoredValueOrVrsSettingsNothingIsInForce)
{
    setScannerDefault("AutoDeskew=1;");
    // The same default as in the test above; only the empty VRS settings differ.
    activate("");
    EXPECT_EQ(kf::lucenta::LucentaSettingsInForce(*m_store), "");
}

} // namespace
