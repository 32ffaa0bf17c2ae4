/*
 * Registers the two plug-in modules for each test and then creates their objects by ProgID, as an
 * outside client would, so a broken registration shows up as a failed expectation. Registration
 * has to come first: the fixture's constructor already calls createStore, which looks the ProgID
 * up.
 */
#include "settings/tests/StoreTestSupport.h"

#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/RegFileTransfer.h"

namespace kf::settings::testing {

void registerModules(const std::vector<std::string>& modules)
{
    // ASSERT_EQ leaves only this function, so the fixture's constructor carries on after a failed
    // registration.
    ASSERT_EQ(kf::com::runRegistrar(modules), 0) << "registration failed";
}

std::string userTreeText(const std::string& path)
{
    try {
        return kf::registry::formatRegFile(kf::registry::exportTree("HKEY_CURRENT_USER\\" + path));
    } catch (const kf::core::HResultError&) {
        // Two missing trees both give empty text and therefore compare equal.
        return {};
    }
}

StoreTest::StoreTest()
{
    registerModules({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE});
    // The active scanner lives as long as the module stays loaded: every test starts without one.
    if (auto store = createStore()) store->SetActiveHardware(GUID_NULL, "");
}

ComPtr<IKeyfoldConfig> StoreTest::createStore()
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &clsid), S_OK);
    ComPtr<IKeyfoldConfig> store;
    // EXPECT_EQ, because ASSERT_EQ does not compile in a function that returns a value; callers
    // must expect an empty pointer after a failure.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, store.putVoid()), S_OK);
    return store;
}

ComPtr<IKeyfoldGlobalSettings> StoreTest::createGlobalSettings()
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kKeyfoldGlobalSettingsIndependentProgId, &clsid), S_OK);
    ComPtr<IKeyfoldGlobalSettings> settings;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldGlobalSettings, settings.putVoid()),
              S_OK);
    return settings;
}

} // namespace kf::settings::testing
