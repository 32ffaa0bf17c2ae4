#include "shared/HelpDisplay.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/shell/Launch.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

using namespace kf::shared;
using kf::ui::testing::scripted;

namespace {

class HelpDisplay : public ::testing::Test {
protected:
    std::filesystem::path help() const { return root.path() / "Help"; }
    void add(const std::string& file) { kf::testing::writeTestFile(help() / file, "<html></html>"); }
    kf::testing::TempRoot root;
};

TEST_F(HelpDisplay, OpensTheContextHelpVariantOfADocumentAtItsAnchor)
{
    add("RA4Zozi/RA4Zozi.htm");
    add("RA4Zozi/RA4Zozi_csh.htm");
    ASSERT_TRUE(ShowHelpTopicIn(help(), "RA4Zozi\\RA4Zozi.htm", "#scan_settings_tab.htm"));
    ASSERT_EQ(scripted().launches.size(), 1u);
    EXPECT_EQ(scripted().launches[0],
              (std::vector<std::string>{"xdg-open", kf::shell::fileUrl(help() / "RA4Zozi/RA4Zozi_csh.htm") + "#scan_settings_tab.htm"}));
}

TEST_F(HelpDisplay, FindsDocumentsAsWrittenOrInLowerCaseAndOpensNothingWithoutOne)
{
    add("vrshelp/vrshelp.htm");
    struct Case {
        const char* why;
        const char* document;
        const char* anchor;
        bool opened;
        std::string url;
    };
    const Case cases[] = {
        {"no _csh variant: the document itself", "VRSHelp\\VRSHelp.htm", "", true, kf::shell::fileUrl(help() / "vrshelp/vrshelp.htm")},
        {"an anchor with a blank is encoded", "vrshelp/vrshelp.htm", "#a b", true, kf::shell::fileUrl(help() / "vrshelp/vrshelp.htm") + "#a%20b"},
        {"no such document", "LucentaHelp\\LucentaHelp.htm", "", false, ""},
        {"never outside the help folder", "..\\..\\etc\\passwd", "", false, ""},
        {"a web address as it stands", "https://example.com/Help?q=a b", "#top", true, "https://example.com/Help?q=a b#top"},
        {"http in any case", "HTTP://example.com/x.htm", "", true, "HTTP://example.com/x.htm"},
        {"no other scheme", "file:///etc/passwd", "", false, ""},
        {"not a look-alike of http", "httpx://example.com/", "", false, ""},
        {"no script address", "javascript:alert(1)", "", false, ""},
        {"nothing named", "", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        scripted().launches.clear();
        EXPECT_EQ(ShowHelpTopicIn(help(), c.document, c.anchor), c.opened);
        if (c.opened) {
            ASSERT_EQ(scripted().launches.size(), 1u);
            EXPECT_EQ(scripted().launches[0].back(), c.url);
        } else {
            EXPECT_TRUE(scripted().launches.empty());
        }
    }
    EXPECT_FALSE(ShowHelpTopic("no-such-folder\\no-such-page.htm", "")) << "the installation has no such page";
}

TEST_F(HelpDisplay, ShowsATopicsTextAbovethePointerAndNothingForAMissingTopic)
{
    const auto table = help() / "CSHelp.topics";
    kf::testing::writeTestFile(table, "12289\tType the name of the configuration.\n12290\tClick the lock to keep the configuration as it is.\n");
    kf::ui::HelpInfo request;
    request.controlId = 223;
    request.mousePosition = {200, 150};
    ASSERT_TRUE(ShowContextHelpPopupFrom(table, request, 0x3001));
    kf::ui::Window popup = kf::ui::currentTextPopup();
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.text(), "Type the name of the configuration.");
    EXPECT_EQ(popup.windowRect().left, 200);
    EXPECT_EQ(popup.windowRect().top, 120) << "30 pixels above the pointer";

    EXPECT_FALSE(ShowContextHelpPopupFrom(table, request, 0x300B)) << "no text for that topic";
    EXPECT_FALSE(ShowContextHelpPopupFrom(help() / "missing.topics", request, 0x3001));
    popup.show(kf::ui::SW_HIDE);
}

} // namespace
