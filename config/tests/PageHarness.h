#pragma once
// The pages of the scan configuration sheet offscreen in one property frame, over the real settings
// store and a virtual scanner registered through the class table; each test runs below its own
// temporary root. The record the pages edit is the store's active copy, read back by the tests.
#include "config/AdvancedImgCtrl.h"
#include "config/ConfigureState.h"
#include "config/KeyfoldPageConfig.h"
#include "config/KeyfoldRedaction.h"
#include "config/KeyfoldScanConfig.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace kf::config::testing {

inline const std::string kScanner = "Test Scanner";
inline constexpr GUID kDevice = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C51");

class PageHarness : public ::testing::Test {
protected:
    void SetUp() override { configureState().resetForTests(); }
    void TearDown() override
    {
        frame.reset();
        configureState().resetForTests();
    }

    // A virtual scanner of that description (after [Device], ClassId and Name).
    static void registerScanner(const std::string& keys)
    {
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / "Test.ini",
                                   "[Device]\nClassId=" + kDevice.toString() + "\nName=" + kScanner + "\n" + keys);
        ASSERT_EQ(kf::com::runRegistrar({KF_VIRTUAL_SCANNER_MODULE}), 0);
    }

    // The store's active configuration: a stored one of the scanner, edited by the test before the pages open.
    _KFCONFIG& activeConfig(const GUID& device = kDevice)
    {
        EXPECT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
        store->SetActiveHardware(device, kScanner.c_str());
        auto key = kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\ScanProfiles\\Office");
        key.writeString("Name", "Office");
        LONG count = 0;
        EXPECT_EQ(store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count), S_OK);
        _KFCONFIG* config = nullptr;
        store->SetActiveConfig(0);
        EXPECT_EQ(store->GetActiveConfig(&config), S_OK);
        return *config;
    }

    // A page class the frame can make.
    template <typename T> void offer(const CLSID& clsid)
    {
        makers[clsid.toString()] = [this, clsid](ComPtr<kf::ui::IPropertyPage>& made) {
            auto p = T::make();
            pages[clsid.toString()] = p.get();
            made = p;
        };
    }

    // The frame with those pages, in that order, shown.
    void open(std::vector<CLSID> classes)
    {
        offer<CKeyfoldScanConfig>(CLSID_KeyfoldScanConfig);
        offer<CKeyfoldPageConfig>(CLSID_KeyfoldPageConfig);
        offer<CKeyfoldPageConfigDFD>(CLSID_KeyfoldPageConfigDFD);
        offer<CKeyfoldRedaction>(CLSID_KeyfoldRedaction);
        offer<CAdvancedImgCtrl>(CLSID_AdvancedImgCtrl);
        kf::ui::PropertyFrameParams params;
        ComPtr<IUnknown> identity;
        if (store) store->QueryInterface(IUnknown::iid, identity.putVoid());
        params.objects = {identity};
        params.pages = std::move(classes);
        frame = std::make_unique<kf::ui::PropertyFrame>(params, [this](const CLSID& clsid, ComPtr<kf::ui::IPropertyPage>& made) {
            const auto maker = makers.find(clsid.toString());
            if (maker == makers.end()) return E_NOINTERFACE;
            maker->second(made);
            return S_OK;
        });
        ASSERT_EQ(frame->create(), S_OK);
        frame->window().show(kf::ui::SW_SHOW);
        kf::ui::testing::processEvents();
    }

    template <typename T> T& page(const CLSID& clsid) { return *static_cast<T*>(pages.at(clsid.toString())); }

    ComPtr<IKeyfoldConfig> store;
    std::unique_ptr<kf::ui::PropertyFrame> frame;
    std::map<std::string, std::function<void(ComPtr<kf::ui::IPropertyPage>&)>> makers;
    std::map<std::string, kf::ui::Dialog*> pages;
};

// Registers the settings store once for the test program.
class RegisteredStore final : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0); }
};

} // namespace kf::config::testing
