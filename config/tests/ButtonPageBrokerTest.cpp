// A button page over the real LinkBroker program: the store asks the broker, a local server on a session
// bus of this test's own, to write the link cache, and Refresh has it written again. The test runs itself
// again under dbus-run-session, so that no broker of another test (another root) answers.
#include "config/ConfigureState.h"
#include "config/KeyfoldEvent.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "platform/com/Registrar.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace kf::config {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;

constexpr const char* kOnOwnBus = "KF_BUTTON_PAGE_OWN_BUS";

std::vector<std::string> destinationNames(CKeyfoldEvent& page)
{
    std::vector<std::string> names;
    ListBox& list = page.listBox(IDC_DESTINATIONS);
    for (int row = 0; row < list.getCount(); ++row) {
        const LPARAM value = list.getItemData(row);
        if (value != kRowFiller) names.push_back(kf::core::fieldText(page.Links()[static_cast<std::size_t>(value & kRowIndexMask)].Name));
    }
    return names;
}

bool lists(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ButtonPageBroker, RefreshShowsALinkRegisteredMeanwhile)
{
    if (!std::getenv(kOnOwnBus)) {
        setenv(kOnOwnBus, "1", 1);
        int status = -1;
        const std::string output = kf::testing::programOutput(
            {"dbus-run-session", "--", std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=ButtonPageBroker.RefreshShowsALinkRegisteredMeanwhile"},
            &status, true);
        unsetenv(kOnOwnBus);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }

    // The tray program, whose thread shows the pages, makes the broker's proxies known.
    kf::link::registerLinkBrokerRemoting();
    ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, KF_TEST_LINKS}), 0);
    ASSERT_EQ(kf::testing::runProgram({KF_BESIDE_BROKER, "-RegServer"}), 0);
    ConfigureState& state = configureState();
    state.resetForTests();
    state.ActiveHardwareName = "Demo Scanner";
    state.ActiveHardwareClsid = *GUID::parse("{C0000000-0000-0000-0000-0000000000C1}");
    state.DefinedPages = {{0, "Scan"}};

    std::vector<CKeyfoldEvent*> pages;
    PropertyFrameParams params;
    params.caption = "Buttons";
    params.pages = {buttonPageClsid(0)};
    PropertyFrame frame(params, [&](const CLSID&, ComPtr<IPropertyPage>& page) {
        auto made = CKeyfoldEvent::make(0);
        pages.push_back(made.get());
        page = made;
        return S_OK;
    });
    ASSERT_EQ(frame.create(), S_OK);
    frame.window().show(SW_SHOW);
    processEvents();
    ASSERT_EQ(pages.size(), 1u);
    CKeyfoldEvent& page = *pages[0];

    const auto before = destinationNames(page);
    EXPECT_TRUE(lists(before, "Picture one")) << "the broker's walk of the registered links";
    EXPECT_TRUE(lists(before, "Transfer to Storage"));
    EXPECT_FALSE(lists(before, "Apart"));

    ASSERT_EQ(kf::com::runRegistrar({KF_TEST_LINKS_APART}), 0);
    click(page.item(IDC_REFRESH));
    processEvents();
    const auto after = destinationNames(page);
    EXPECT_TRUE(lists(after, "Apart")) << "Refresh has the broker walk the links again";
    EXPECT_EQ(after.size(), before.size() + 1);
    frame.pressCancel();
    processEvents();
}

} // namespace
} // namespace kf::config
