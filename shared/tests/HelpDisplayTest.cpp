/*
 * Checks two ways of showing help: a help document opened in the desktop's browser, and a topic's
 * text shown in a popup by the pointer. The document tests fill a temporary Help folder and read
 * the command lines gathered in scripted().launches, so no browser starts. That list is shared
 * state and grows with each launch, so a test that opens several documents has to empty it in
 * between. One test takes the recorder out to let xdg-open run for real and must put it back
 * before it can fail.
 */
#include "shared/HelpDisplay.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/shell/Launch.h"
#include "platform/shell/Run.h"
#include "shared/ConfigurePage.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

using namespace kf::shared;
using kf::ui::testing::scripted;

namespace {

class HelpDisplay : public ::testing::Test {
protected:
    std::filesystem::path help() const { return root.path() / "Help"; }
    // Each page gets the same body, because the tests look at which file is chosen and not at what
    // it says.
    void add(const std::string& file) { kf::testing::writeTestFile(help() / file, "<html></html>"); }
    kf::testing::TempRoot root;
};

TEST_F(HelpDisplay, OpensTheContextHelpVariantOfADocumentAtItsAnchor)
{
    add("RA4Zozi/RA4Zozi.htm");
    add("RA4Zozi/RA4Zozi_csh.htm");
    // Both pages exist and the plain one is asked for, so the launch shows that the _csh page is
    // preferred. The backslash in the name has to become a folder step: RA4Zozi\RA4Zozi.htm ends
    // up as RA4Zozi/RA4Zozi_csh.htm plus the anchor.
    ASSERT_TRUE(ShowHelpTopicIn(help(), "RA4Zozi\\RA4Zozi.htm", "#scan_settings_tab.htm"));
    ASSERT_EQ(scripted().launches.size(), 1u);
    EXPECT_EQ(scripted().launches[0],
              (std::vector<std::string>{"xdg-open", kf::shell::fileUrl(help() / "RA4Zozi/RA4Zozi_csh.htm") + "#scan_settings_tab.htm"}));
}

TEST_F(HelpDisplay, FindsDocumentsAsWrittenOrInLowerCaseAndOpensNothingWithoutOne)
{
    add("vrshelp/vrshelp.htm");
    // A row with opened false leaves url empty, since the address is compared only when something
    // was launched.
    struct Case {
        const char* why;
        const char* document;
        const char* anchor;
        bool opened;
        std::string url;
    };
    // The first row asks for VRSHelp\VRSHelp.htm while only vrshelp/vrshelp.htm was written, so it
    // passes through the lower-case lookup. Blanks are treated differently by kind: a local
    // document's anchor "#a b" becomes "#a%20b", while a web address keeps the blank in "q=a b".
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
        // Without this the second opened row would find two launches, and a refused row would see
        // those of the rows before it.
        scripted().launches.clear();
        EXPECT_EQ(ShowHelpTopicIn(help(), c.document, c.anchor), c.opened);
        if (c.opened) {
            ASSERT_EQ(scripted().launches.size(), 1u);
            // The address is the last argument of the command line; the program before it is
            // checked in the test above.
            EXPECT_EQ(scripted().launches[0].back(), c.url);
        } else {
            EXPECT_TRUE(scripted().launches.empty());
        }
    }
    EXPECT_FALSE(ShowHelpTopic("no-such-folder\\no-such-page.htm", "")) << "the installation has no such page";
}

// Environment variables set for a while and put back afterwards.
class ScopedEnvironment {
public:
    // An empty optional means the variable is to be unset for the while. With DISPLAY at ":0" and
    // nullopt given, ":0" is saved, the variable is removed, and the destructor sets ":0" again.
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            // The text is copied because the pointer from getenv may no longer hold once the
            // variable is changed. A variable that was not set is saved as nullopt, not as an
            // empty string, so that it is unset again later.
            m_saved[name] = before ? std::optional<std::string>(before) : std::nullopt;
            set(name, value);
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved) set(name, value);
    }
    // A copy would put the saved values back a second time at its own end, possibly over newer
    // ones.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void set(const std::string& name, const std::optional<std::string>& value)
    {
        // The last argument lets setenv replace a value that is already there.
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

TEST_F(HelpDisplay, ARealOpenHandsTheShippedPageAtItsAnchorToTheDesktopsBrowser)
{
    if (!kf::shell::findProgram("xdg-open") || !kf::shell::findProgram("gio")) GTEST_SKIP() << "needs xdg-utils and gio (libglib2.0-bin)";
    // A browser of the test's own, the desktop's default for web pages: it writes down what it was given.
    const std::filesystem::path opened = root.path() / "opened";
    const std::filesystem::path browser = root.path() / "browser";
    // The script writes its arguments, one to a line, to a ".part" file and renames it only when
    // complete. The test waits for the final name to appear, so it can't read a half-written file.
    kf::testing::writeTestFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + opened.string() + ".part\" && mv \"" + opened.string() +
                                            ".part\" \"" + opened.string() + "\"\n");
    ::chmod(browser.c_str(), 0700);
    // The name of this file must match the one in mimeapps.list below, and the file has to lie in
    // "applications" under XDG_DATA_HOME to be found.
    kf::testing::writeTestFile(root.path() / "data/applications/keyfold-test-browser.desktop",
                               "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + browser.string() +
                                   " %u\nMimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n");
    kf::testing::writeTestFile(root.path() / "config/mimeapps.list",
                               "[Default Applications]\ntext/html=keyfold-test-browser.desktop\n"
                               "x-scheme-handler/http=keyfold-test-browser.desktop\nx-scheme-handler/https=keyfold-test-browser.desktop\n");
    {
        // The desktop's own way of opening: xdg-open hands the address to gio, as on a GNOME desktop.
        const ScopedEnvironment desktop({{"XDG_DATA_HOME", (root.path() / "data").string()},
                                         {"XDG_CONFIG_HOME", (root.path() / "config").string()},
                                         {"XDG_CURRENT_DESKTOP", "GNOME"},
                                         {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                         {"DISPLAY", std::nullopt},
                                         {"WAYLAND_DISPLAY", std::nullopt}});
        // With an empty recorder the launch starts a real process instead of being noted down.
        kf::shell::setLaunchRecorder({});
        // The result is kept and asserted only after the recorder is back: a failing ASSERT leaves
        // the test at once, and later tests would then launch for real.
        const bool shown = ShowHelpTopic(kf::config::kPageHelpDocument, "#scan_settings_tab.htm");
        kf::shell::setLaunchRecorder([](const std::vector<std::string>& argv) { scripted().launches.push_back(argv); });
        ASSERT_TRUE(shown) << "the installation ships the page";
        // The browser starts on its own time, so this looks every 50 ms, at most 600 times, which
        // is about 30 seconds.
        for (int i = 0; i < 600 && !std::filesystem::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(std::filesystem::exists(opened)) << "the browser was not started";
    // The line break at the end comes from the script's printf; a second argument would show up as
    // a further line.
    EXPECT_EQ(kf::core::readFile(opened),
              kf::shell::fileUrl(kf::core::folderPath(kf::core::Folder::Help) / "RA4Zozi/RA4Zozi.htm") + "#scan_settings_tab.htm\n");
}

TEST_F(HelpDisplay, ShowsATopicsTextAbovethePointerAndNothingForAMissingTopic)
{
    const auto table = help() / "CSHelp.topics";
    // The table holds topic numbers in decimal, while the calls below give them in hex: 0x3001 is
    // 12289, the first line, and 0x300B is 12299, which has no line.
    kf::testing::writeTestFile(table, "12289\tType the name of the configuration.\n12290\tClick the lock to keep the configuration as it is.\n");
    kf::ui::HelpInfo request;
    // This number is not in the table, so the text shown can only come from the topic passed as
    // the last argument.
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
