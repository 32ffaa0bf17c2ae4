// The enhancement settings page end to end: the page, opened on the settings store's configuration of a
// virtual scanner, is set to "Default settings" with "Skip blank originals" and OK'd; the host stores the
// configuration. Then a press on the private bus (the device service, the tray program, a scan process
// with the real enhancement front and the engine's stand-in, the test broker): of three sheets, the one
// the scanner's description marks blank does not arrive, by the virtual scanner's ground truth.
#include "imaging/LucentaEngine/CLucentaEngineConfig.h"
#include "outside/virtualscanner/State.h"
#include "platform/com/Activation.h"
#include "platform/core/Guid.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"
#include "scan/tests/PressWorld.h"
#include "scan/tests/TestLinkBrokerClass.h"
#include "shared/EnhancementComponents.h"

namespace kf::scan::testing {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;

const std::string kClass = "{6F2B1D22-8C3E-4F40-9B52-1C2D3E4F5A52}";
const std::string kDevice = "Blank Skipping Desk";
constexpr int kSheets = 3;

class EnhancementPagePress : public PressWorld {
protected:
    void SetUp() override
    {
        PressWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        describeScanner("BlankSkippingDesk.ini", "[Device]\nClassId=" + kClass + "\nName=" + kDevice +
                                                     "\nShortName=Skipping\nButtons=Scan\nFlatbed=0\nFeeder=1\nSheets=" +
                                                     std::to_string(kSheets) + "\n[Scan]\nMode=bitonal\nResolution=150\nSource=feeder\n"
                                                     "[Pages]\nBlank=2\n");
        registerPressPrograms({KF_LUCENTA_MODULE, KF_COLORCHECK_MODULE});
        if (HasFatalFailure()) return;
        auto config = profileKey(kDevice, "ScanProfiles", "Office");
        config.writeString("Name", "Office");
        writeDwords(config, {{"DataType", 1}, {"PixelBits", 1}, {"Xresolution", 150}, {"Yresolution", 150}, {"PageWidth", 5827},
                             {"PageHeight", 8268}, {"ScanHardware", 4}, {"Duplex", 0}, {"ShowProgress", 0}, {"Flags", 0}});
        auto event = profileKey(kDevice, "EventProfiles", "Scan");
        event.writeString("ScanConfig", "Office");
        event.writeString("Link", testBrokerSignature("Main"));
        event.writeDword("Flags", 0);
        event.writeDword("Transfer", 0x30004);
        ASSERT_EQ(run({KF_LUCENTA_WRAPPER, "-RegServer"}), 0);
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns/LucentaWrapper.ini",
                                   "[LucentaWrapper]\n");
    }

    // The page on the store's "Office", as the configuration sheet shows it; the host stores after OK.
    void chooseDefaultSettingsSkippingBlankOriginals()
    {
        ComPtr<IKeyfoldConfig> store;
        ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
        ASSERT_EQ(store->SetActiveHardware(*kf::core::Guid::parse(kClass), kDevice.c_str()), S_OK);
        LONG count = 0;
        ASSERT_EQ(store->LoadConfigInfo(kDevice, KFCNFGFLAG_ALL, &count), S_OK);
        ASSERT_EQ(count, 1);
        ASSERT_EQ(store->SetActiveConfig(0), S_OK);
        _KFCONFIG* config = nullptr;
        ASSERT_EQ(store->GetActiveConfig(&config), S_OK);
        ComPtr<IUnknown> identity;
        store->QueryInterface(IUnknown::iid, identity.putVoid());
        PropertyFrameParams params;
        params.objects = {identity};
        params.pages = {CLSID_LucentaEngineConfig};
        kf::lucenta::CLucentaEngineConfig* page = nullptr;
        PropertyFrame sheet(params, [&](const CLSID&, ComPtr<IPropertyPage>& made) {
            auto p = kf::lucenta::CLucentaEngineConfig::make();
            page = p.get();
            made = p;
            return S_OK;
        });
        ASSERT_EQ(sheet.create(), S_OK);
        sheet.window().show(SW_SHOW);
        processEvents();
        selectItem(page->comboBox(kf::lucenta::IDC_LUC_USAGE), 1);
        click(page->item(kf::lucenta::IDC_LUC_BLANK));
        sheet.pressOk();
        processEvents();
        ASSERT_EQ(sheet.result(), IDOK);
        ASSERT_TRUE(config->flags & KFCNFGFLAG_SAVE);
        ASSERT_EQ(store->StoreActiveConfig(), S_OK);
        const auto stored = profileKey(kDevice, "ScanProfiles", "Office").readString("LucentaConfig");
        ASSERT_TRUE(stored && stored->find("BlankPageRemoval=1:") != std::string::npos) << stored.value_or("<none>");
    }
    static std::size_t printedSides()
    {
        const kf::virtualscanner::StateStore state(*kf::core::Guid::parse(kClass), 0, kSheets);
        std::size_t printed = 0;
        for (const auto& side : state.readDelivered()) printed += side.blank ? 0 : 1;
        return printed;
    }

    kf::testing::EndLaunchedServersOnExit m_endWrapper;
};

TEST_F(EnhancementPagePress, SkipBlankOriginalsOnThePageDropsTheBlankSheet)
{
    chooseDefaultSettingsSkippingBlankOriginals();
    if (HasFatalFailure()) return;
    startService(KF_DEVICE_SERVICE);
    ASSERT_EQ(pressAndWait(KF_KFSCANNER, kDevice, "Scan", kSheets), 0) << trayLog();
    ASSERT_EQ(printedSides(), 2u) << "fixture: three sides, the second blank";
    EXPECT_EQ(deliveredFiles("Main").size(), printedSides()) << "exactly the sides the ground truth marks not blank";
}

} // namespace
} // namespace kf::scan::testing
