// The two image components as the configuration sheet meets them, installed: the enhancement front and
// the VirtualReScan bridge (both reporting their engines present), and their settings pages. Each page
// holds one edit field with its settings string; a change of the field marks the page dirty. On Apply a
// page writes what the component's own page writes, sets the configuration's SAVE flag and tells the
// other pages of the frame (0x501), and leaves the Configure module's own state alone:
// - the enhancement page queries the first object for the store and writes the string as the active
//   configuration's "LucentaConfig";
// - the VirtualReScan page takes the first object as the store as it is, shows the active configuration's
//   VRSConfig and writes the string into it.
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/ComObject.h"
#include "platform/com/Module.h"
#include "platform/core/Text.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Messages.h"
#include "platform/ui/PropertyPageBase.h"
#include "shared/EnhancementComponents.h"
#include "shared/tests/EnhancementStandIns.h"

namespace {

using namespace kf::ui;

constexpr int kSettingsField = 100;
constexpr unsigned kConfigChanged = 0x501;

class CTestLucentaEngine final : public kf::testing::InstalledLucentaEngine<CTestLucentaEngine> {};

class CTestVrsBridge final : public kf::testing::PresentVrsBridge<CTestVrsBridge> {
public:
    HRESULT GetScannerSetting(const BSTR&, int, VARIANT* value) override
    {
        if (value) VariantInit(value);
        return S_FALSE;
    }
    HRESULT SetDefaultScanner(const BSTR&) override { return S_FALSE; }
};

DialogTemplate settingsTemplate()
{
    DialogTemplate t;
    t.cx = 200;
    t.cy = 60;
    t.style = kChild;
    t.controls = {{-1, ControlKind::Static, "Settings:", {7, 9, 60, 8}},
                  {kSettingsField, ControlKind::Edit, "", {7, 20, 180, 12}}};
    return t;
}

template <typename T> class SettingsPage : public PropertyPageBase<T> {
public:
    SettingsPage() : PropertyPageBase<T>(settingsTemplate(), PageResources{1, 0, 0, 0}) {}

protected:
    std::string settings() const { return this->item(kSettingsField).text(); }
    void onCommand(int id, int code) override
    {
        if (id == kSettingsField && code == EN_CHANGE && m_ready) this->setDirty(true);
    }
    bool onInitDialog() override
    {
        this->item(kSettingsField).setText(initialSettings());
        m_ready = true;
        return true;
    }
    virtual std::string initialSettings() { return {}; }
    void tellOtherPages()
    {
        if (Frame* frame = this->frame()) frame->broadcast(kConfigChanged, 0, 0);
    }

private:
    bool m_ready = false;
};

class CTestLucentaPage final : public SettingsPage<CTestLucentaPage> {
public:
    HRESULT Apply() override
    {
        if (!isDirty()) return S_OK;
        ComPtr<IKeyfoldConfig> store;
        if (objects().empty() || !objects()[0] ||
            FAILED(objects()[0]->QueryInterface(IKeyfoldConfig::iid, store.putVoid())) || !store)
            return E_UNEXPECTED;
        _KFCONFIG* config = nullptr;
        if (FAILED(store->GetActiveConfig(&config)) || !config) return E_UNEXPECTED;
        config->flags |= KFCNFGFLAG_SAVE;
        store->SetConfigRegistryString("LucentaConfig", settings());
        tellOtherPages();
        setDirty(false);
        return S_OK;
    }

protected:
    std::string pageString(unsigned id) const override { return id == 1 ? "Enhancement" : std::string(); }
};

class CTestVrsPage final : public SettingsPage<CTestVrsPage> {
public:
    HRESULT Apply() override
    {
        if (!isDirty()) return S_OK;
        _KFCONFIG* config = activeConfig();
        if (!config) return E_UNEXPECTED;
        kf::core::copyToFieldTruncated(config->VRSConfig, sizeof config->VRSConfig, "");
        kf::core::copyToFieldTruncated(config->VRSConfig, sizeof config->VRSConfig, settings());
        config->flags |= KFCNFGFLAG_SAVE;
        tellOtherPages();
        setDirty(false);
        return S_OK;
    }

protected:
    std::string pageString(unsigned id) const override { return id == 1 ? "VirtualReScan" : std::string(); }
    std::string initialSettings() override
    {
        const _KFCONFIG* config = activeConfig();
        return config ? kf::core::fieldText(config->VRSConfig) : std::string();
    }

private:
    // The first object is the store's IKeyfoldConfig itself, so it is used without a query.
    _KFCONFIG* activeConfig() const
    {
        if (objects().empty() || !objects()[0]) return nullptr;
        auto* store = static_cast<IKeyfoldConfig*>(objects()[0].get());
        _KFCONFIG* config = nullptr;
        return SUCCEEDED(store->GetActiveConfig(&config)) ? config : nullptr;
    }
};

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_LucentaEngineCOM, .progId = "LucentaEngine.LucentaEngineCOM.1",
     .versionIndependentProgId = kLucentaEngineComProgId, .threadingModel = "Both",
     .create = &CTestLucentaEngine::createInstance},
    {.clsid = CLSID_LucentaEngineConfig, .progId = "LucentaEngineLib.LucentaEngineConfig.1",
     .versionIndependentProgId = kLucentaEngineConfigProgId, .threadingModel = "Apartment",
     .create = &CTestLucentaPage::createInstance},
    {.clsid = CLSID_KeyfoldVRS, .progId = kKeyfoldVRSProgId, .versionIndependentProgId = kKeyfoldVRSVersionIndependentProgId,
     .threadingModel = "Both", .create = &CTestVrsBridge::createInstance},
    {.clsid = CLSID_KeyfoldVRSConfig, .progId = "VrsBridge.KeyfoldVRSConfig.1",
     .versionIndependentProgId = kKeyfoldVRSConfigProgId, .threadingModel = "Apartment",
     .create = &CTestVrsPage::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
