// The broker's property frames: which pages they collect, with the frame driven by a script.
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "LinkEngine/LinkBroker/tests/LinkTestSupport.h"
#include "LinkEngine/LinkBroker/tests/TestLinks.h"
#include "interfaces/LinkSignature.h"
#include "platform/ui/ModalRunner.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"

#include <gtest/gtest.h>

namespace kf::link::testing {
namespace {

// Holds copies of what a frame showed, so the checks can run after the modal run has ended and the
// frame is closed.
struct ShownFrame {
    std::string caption;
    std::vector<std::string> tabs;
};

// Replaces the user at the frame: a script is set, the broker opens its frame, the script notes
// caption and tabs and cancels, and the test then reads m_frames.
class LinkFramesTest : public LinkRootTest {
protected:
    // A script that was set but not run still holds this fixture's address. Clearing it here keeps
    // it from being called in a later test, after the fixture is gone.
    ~LinkFramesTest() override { kf::ui::testing::scripted().modal.reset(); }
    // Scripts the next frame: records what it shows and cancels it.
    void recordNextFrame()
    {
        // Covers one run only, so it must be set again before each call that opens a frame.
        kf::ui::testing::scripted().modal.onNextRun([this](kf::ui::ModalSession& session) {
            kf::ui::PropertyFrame* frame = session.frame();
            // Inside the lambda a failing ASSERT leaves just the lambda. The test itself goes on
            // and notices the missing entry in m_frames.
            ASSERT_NE(frame, nullptr);
            ShownFrame shown{frame->caption(), {}};
            for (int i = 0; i < frame->pageCount(); ++i) shown.tabs.push_back(frame->tabTitle(i));
            m_frames.push_back(shown);
            // Ends the modal run, so that the broker's call can return to the test.
            frame->pressCancel();
        });
    }
    std::vector<ShownFrame> m_frames;
};

TEST_F(LinkFramesTest, LinkPropertiesCollectThePagesOfTheNamedLinks)
{
    const std::string picture = shortSignature(CLSID_PictureLinks, "Picture one");
    const std::string apart = shortSignature(CLSID_ApartLinks, "Apart");
    const std::string mail = shortSignature(CLSID_MailLinks, "Mail one");
    // Tabs are expected in the order of the signatures. A signature that yields no page is passed
    // over without an error, and in the last row that leaves a frame with no tabs. The class id
    // there is the one LinkRootTest puts into the category though nothing can create it.
    const struct {
        const char* why;
        std::string text;
        std::vector<std::string> tabs;
    } cases[] = {
        {"two signatures and a trailing separator", picture + "\x03" + apart + "\x03", {"Picture links", "Apart links"}},
        {"a bare class id adds no page", CLSID_PictureLinks.toString() + "\x03" + apart, {"Apart links"}},
        {"a component without a page adds none", mail + "\x03" + picture, {"Picture links"}},
        {"a component that cannot be created adds none", "{7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1A00}{x}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        m_frames.clear();
        recordNextFrame();
        const auto broker = CLinkBroker::make();
        EXPECT_EQ(broker->ShowLinkProperties(0, c.text), S_OK);
        // Fatal, because the next line reads the first entry.
        ASSERT_EQ(m_frames.size(), 1u) << "one frame";
        EXPECT_EQ(m_frames[0].tabs, c.tabs);
    }
    m_frames.clear();
    EXPECT_EQ(CLinkBroker::make()->ShowLinkProperties(0, ""), E_FAIL);
    EXPECT_TRUE(m_frames.empty()) << "an empty text opens no frame";
}

TEST_F(LinkFramesTest, AClassOutsideTheLinkCategoryAddsNoPage)
{
    const std::string text = shortSignature(CLSID_PictureLinks, "Picture one") + "\x03" + shortSignature(CLSID_ApartLinks, "Apart");
    // Being creatable is not enough for a page: the class must also be in the category when the
    // frame is built. The other signature in the text still gets its tab.
    uninstallApartLinks(); // its class stays registered and creatable
    recordNextFrame();
    EXPECT_EQ(CLinkBroker::make()->ShowLinkProperties(0, text), S_OK);
    ASSERT_EQ(m_frames.size(), 1u);
    EXPECT_EQ(m_frames[0].tabs, std::vector<std::string>{"Picture links"});
}

TEST_F(LinkFramesTest, AllPropertiesShowOnePagePerComponentBesideTheBroker)
{
    recordNextFrame();
    const auto broker = CLinkBroker::make();
    EXPECT_EQ(broker->ShowAllProperties(0), S_OK);
    ASSERT_EQ(m_frames.size(), 1u);
    EXPECT_EQ(m_frames[0].caption, "Keyfold 4.6 Link");
    // The apart component does have a page, as the named-links test shows, but it is not among
    // those beside the broker. Components without a page add no tab here either.
    EXPECT_EQ(m_frames[0].tabs, std::vector<std::string>{"Picture links"}) << "the apart component shows no page";
}

} // namespace
} // namespace kf::link::testing
