// The SharePoint link's two pages offscreen in real property frames, over the real settings store and the
// PortalLink module registered with kfregsvr; values are read back with kfreg.
#include "links/sharepoint/PortalLinkConfiguration.h"
#include "links/sharepoint/PortalLinkProperties.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "agents/StoredPassword.h"
#include "links/framework/pages/testing/LinkPageHarness.h"
#include "platform/com/ClassTable.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/net/testing/PutServer.h"
#include "platform/registry/Registry.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace kf::links {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::links::pages::testing;
using kf::registry::Key;
namespace fs = std::filesystem;

constexpr const char* kStoredName = "*5E1D0C2B-3A49-4857-9685-A4B3C2D1E0F9*";

class Registered final : public ::testing::Environment {
public:
    void SetUp() override { registerModules({KF_PORTAL_LINK}); }
};
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

class PortalPages : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure()) return;
        EXPECT_TRUE(scripted().messageBoxes.allAnswered());
    }

    // A stored configuration whose key holds the values.
    void storeSettings(const std::vector<std::pair<std::string, std::string>>& texts,
                       const std::vector<std::pair<std::string, DWORD>>& numbers)
    {
        h.setLinkKey(1, kStoredName);
        Key key = Key::create(HKEY_CURRENT_USER, h.linkKey());
        for (const auto& [name, text] : texts) key.writeString(name, text);
        for (const auto& [name, number] : numbers) key.writeDword(name, number);
    }
    std::optional<std::string> stored(const std::string& name) { return kfregGet(h.linkKey(), name); }
    void openConfiguration() { h.open({CLSID_PortalLinkConfiguration}); }

    LinkPageHarness h;
};

TEST(PortalPageClasses, AreRegisteredWithTheirProgIdsAndApartmentThreading)
{
    for (const auto& [progId, clsid] : {std::pair{"TrvKF4.PortalLinkConfiguration", CLSID_PortalLinkConfiguration},
                                        std::pair{"TrvKF4.PortalLinkConfiguration.1", CLSID_PortalLinkConfiguration},
                                        std::pair{"TrvKF4.PortalLinkProperties", CLSID_PortalLinkProperty},
                                        std::pair{"TrvKF4.PortalLinkProperties.1", CLSID_PortalLinkProperty}}) {
        CLSID found{};
        EXPECT_EQ(CLSIDFromProgID(progId, &found), S_OK) << progId;
        EXPECT_EQ(found, clsid) << progId;
        int status = -1;
        const std::string dump = kf::testing::programOutput({KF_REG, "dump", "HKCR\\CLSID\\" + clsid.toString()}, &status, true);
        EXPECT_NE(dump.find("Apartment"), std::string::npos) << dump;
    }
}

TEST_F(PortalPages, ANewConfigurationShowsTheDefaultsWithHttpsAndNamesAFreshKeyEachTime)
{
    h.setLinkKey(0, "");
    openConfiguration();
    const std::string first = h.configuration().LinkConfig;
    EXPECT_EQ(h.button(IDC_SP_HTTPS).getCheck(), BST_CHECKED) << "a new configuration is sent encrypted";
    EXPECT_EQ(h.button(IDC_SP_HTTP).getCheck(), BST_UNCHECKED);
    EXPECT_FALSE(h.item(IDC_SP_CLEAR_WARNING).isVisible());
    EXPECT_EQ(h.edit(IDC_SP_COUNT).text(), "1");
    EXPECT_EQ(h.comboBox(IDC_SP_FORMAT).getCurSel(), 0);
    EXPECT_EQ(h.comboBox(IDC_SP_FORMAT).getCount(), 5);
    EXPECT_EQ(h.comboBox(IDC_SP_FORMAT).getLBText(4), "Use custom file naming");
    EXPECT_TRUE(h.item(IDC_SP_COUNT).isEnabled());
    EXPECT_FALSE(h.item(IDC_SP_PREFIX).isEnabled());
    EXPECT_EQ(h.frame().page(0)->IsPageDirty(), S_FALSE);
    EXPECT_TRUE(layoutProblems(h.page()).empty());
    saveScreenshot(h.frame().window(), "sharepoint-config");
    h.ok();
    EXPECT_FALSE(h.frame().isOpen());
    EXPECT_EQ(h.configuration().HasLinkConfig, 0) << "a clean page marks nothing";
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, h.linkKey())) << "and writes nothing";

    openConfiguration();
    EXPECT_NE(std::string(h.configuration().LinkConfig), first) << "every activation names a fresh key";
}

TEST_F(PortalPages, OkWritesTheTypedValuesIntoTheConfigurationsKeyAndMarksIt)
{
    h.setLinkKey(0, "");
    openConfiguration();
    h.type(IDC_SP_URL, "portal.example.org/sites/scans");
    h.type(IDC_SP_FOLDER, "Shared Documents/In");
    h.type(IDC_SP_USER, "scanner");
    h.type(IDC_SP_PASSWORD, "Pa55-word!");
    h.leave(IDC_SP_PASSWORD);
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    EXPECT_EQ(h.configuration().HasLinkConfig, 1);
    EXPECT_NE(h.configuration().flags & KFCNFGFLAG_SAVE, 0u);
    EXPECT_EQ(stored("sp_URL"), "portal.example.org/sites/scans") << "a slash is accepted";
    EXPECT_EQ(stored("sp_Folder"), "Shared Documents/In");
    EXPECT_EQ(stored("sp_User"), "scanner");
    EXPECT_EQ(stored("sp_FCount"), "1") << "the untouched count of a new configuration";
    EXPECT_EQ(stored("sp_FType"), "0");
    EXPECT_EQ(stored("sp_Secure"), "1");
    EXPECT_EQ(stored("sp_UseWia"), "0");
    const std::string password = stored("sp_Password").value_or("");
    EXPECT_TRUE(password.starts_with("v2:")) << password;
    EXPECT_EQ(kf::agents::DecipherPassword(password), "Pa55-word!");

    // No file below the root holds the password in clear.
    for (const auto& entry : fs::recursive_directory_iterator(kf::core::keyfoldRoot())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(bytes.str().find("Pa55-word!"), std::string::npos) << entry.path();
    }
}

TEST_F(PortalPages, AStoredConfigurationShowsItsValuesAndKeepsAnUntouchedPasswordByteForByte)
{
    const std::string password = kf::agents::EncipherPassword("s3cret");
    storeSettings({{"sp_URL", "portal.example.org"}, {"sp_User", "DOM\\scan"}, {"sp_Password", password}, {"sp_FPrefix", "kf"}},
                  {{"sp_FType", 3}, {"sp_Secure", 0}, {"sp_Warned", 1}});
    openConfiguration();
    EXPECT_EQ(h.edit(IDC_SP_URL).text(), "portal.example.org");
    EXPECT_EQ(h.edit(IDC_SP_COUNT).text(), "0") << "a missing count shows 0";
    EXPECT_EQ(h.edit(IDC_SP_COUNT).getLimitText(), 5);
    EXPECT_EQ(h.button(IDC_SP_HTTP).getCheck(), BST_CHECKED) << "a stored 0 stays HTTP";
    EXPECT_TRUE(h.item(IDC_SP_CLEAR_WARNING).isVisible()) << "HTTP with a password in clear is warned";
    EXPECT_FALSE(h.item(IDC_SP_CA_FILE).isEnabled());
    EXPECT_TRUE(h.item(IDC_SP_PREFIX).isEnabled());
    EXPECT_TRUE(h.item(IDC_SP_COUNT).isEnabled());
    const std::string shown = h.edit(IDC_SP_PASSWORD).text();
    EXPECT_NE(shown, "s3cret");
    EXPECT_EQ(shown, std::string(pages::PasswordField::kPlaceholder));

    click(h.button(IDC_SP_WIA));
    processEvents();
    EXPECT_FALSE(h.item(IDC_SP_CLEAR_WARNING).isVisible()) << "integrated authentication sends no password";
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    EXPECT_EQ(stored("sp_Password"), password) << "kept byte for byte";
    EXPECT_EQ(stored("sp_FCount"), "0") << "the stored count is kept as it stands";
    EXPECT_EQ(stored("sp_UseWia"), "1");
    EXPECT_EQ(stored("sp_Secure"), "0");
}

TEST_F(PortalPages, TextFieldsStripTheirIllegalCharactersAndBalloonTheList)
{
    h.setLinkKey(0, "");
    openConfiguration();
    struct Row {
        int id;
        const char* typed;
        const char* kept;
        std::string balloon; // empty: none
    };
    const std::string illegal = "The following characters are illegal in this field:\r\n";
    const Row rows[] = {
        {IDC_SP_URL, "host:80", "host80",
         "Enter the SharePoint URL without an HTTP:// prefix and without the subpath. " + illegal +
             " \\ : ; & % * ~ ` $ \""},
        {IDC_SP_URL, "host/site", "host/site", ""},
        {IDC_SP_FOLDER, "a*b", "ab", illegal + " \\ : ; & % * ~ ` $ \""},
        {IDC_SP_USER, "o'neil", "oneil", illegal + " / : ; & % * ~ ` $ \""},
        {IDC_SP_PREFIX, "a/b", "ab", illegal + " \\ / : ; & % * ~ ` $ \""},
    };
    selectItem(h.comboBox(IDC_SP_FORMAT), 3);
    for (const Row& row : rows) {
        h.edit(row.id).hideBalloonTip();
        h.type(row.id, row.typed);
        EXPECT_EQ(h.edit(row.id).text(), row.kept) << row.typed;
        if (row.balloon.empty()) EXPECT_FALSE(h.edit(row.id).isBalloonTipShown()) << row.typed;
        else EXPECT_EQ(h.edit(row.id).balloonTipText(), row.balloon) << row.typed;
    }
}

} // namespace
} // namespace kf::links
