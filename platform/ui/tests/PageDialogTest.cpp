// The modal page dialog: a local HTML page in a text browser, whose page links end it with their target.
#include "platform/ui/PageDialog.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <QTextBrowser>

#include <gtest/gtest.h>

using namespace kf::ui;
using namespace kf::ui::testing;

namespace {

// Opens small HTML pages in the modal page dialog and checks what following a link does to it.
// Each page is written to disk first, and a function queued with the scripted modal runner then
// plays the user while showPageDialog() is running. It reads the page, follows the link and closes
// the dialog if the link did not. The file name doubles as the page's title, which lets the test
// recognise it in the caption.
std::filesystem::path writePage(const std::string& name, const std::string& body)
{
    const auto folder = kf::core::keyfoldRoot() / "pages";
    std::filesystem::create_directories(folder);
    kf::core::writeFileAtomically(folder / name, "<html><head><title>" + name + "</title></head><body>" + body +
                                                     "</body></html>");
    return folder / name;
}

// Returns null if the window has no widget or holds no text browser, so callers have to check
// before they use it.
QTextBrowser* browserOf(ModalSession& session)
{
    QWidget* surface = widgetOf(session.window());
    return surface ? surface->findChild<QTextBrowser*>() : nullptr;
}

// An empty answer means that the link must leave the dialog open; the test then closes it itself.
struct LinkCase {
    const char* why;
    const char* href;
    std::optional<std::string> answer;
};
const LinkCase kLinkCases[] = {
    {"a page name ends the dialog with it", "Second.htm", "Second.htm"},
    {"an anchor on the page is dropped", "Second.htm#top", "Second.htm"},
    {"a path is handed on unchanged, for the caller to refuse", "../Outside.htm", "../Outside.htm"},
    {"a link into the page scrolls and keeps it open", "#top", std::nullopt},
    {"a web link does nothing", "https://example.com/page.htm", std::nullopt},
    {"a mail link does nothing", "mailto:someone@example.com", std::nullopt},
};

TEST(PageDialog, ShowsThePageAndEndsWithThePageLinkFollowed)
{
    for (const auto& c : kLinkCases) {
        SCOPED_TRACE(c.why);
        const auto page = writePage("First.htm", std::string("<p>Quick start</p><a href=\"") + c.href + "\">next</a>");
        bool ended = false;
        // Queued before the dialog is shown, because showPageDialog() returns only after the
        // dialog has ended. The captured locals live in the same round of the loop and are still
        // valid when it runs.
        scripted().modal.onNextRun([&](ModalSession& session) {
            QTextBrowser* browser = browserOf(session);
            ASSERT_NE(browser, nullptr);
            EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Quick start")));
            EXPECT_EQ(session.window().text(), "First.htm") << "the page's title is the caption";
            const Rect client = session.window().clientRect();
            EXPECT_EQ(client.width(), 750);
            EXPECT_EQ(client.height(), 550);
            ASSERT_TRUE(clickPageLink(session.window()));
            // Read before the test's own endDialog(), which would otherwise make every link look
            // as if it had closed the page. Cancelling yields no answer, as the three cases that
            // stay open expect.
            ended = session.isEnded();
            if (!ended) session.dialog()->endDialog(IDCANCEL);  // the user closes the page
        });
        EXPECT_EQ(showPageDialog(Window(), page, 750, 550), c.answer);
        EXPECT_EQ(ended, c.answer.has_value());
        EXPECT_TRUE(scripted().modal.allRun());
    }
}

TEST(PageDialog, AMissingPageShowsNothing)
{
    EXPECT_EQ(showPageDialog(Window(), kf::core::keyfoldRoot() / "absent.htm", 750, 550), std::nullopt);
    EXPECT_EQ(scripted().modal.runs(), 0);
}

} // namespace
