// The link windows of the demo's world, judged by the drawn check: the properties of the folder, FTP and
// SMTP links as the broker shows them for the button page's Properties... (CLinkBroker::ShowLinkProperties
// with the request the page makes of the link's signature in the world's link cache), and the log browser
// over the world's link logs, which the demo's press wrote.
#include "DrawnCheckReport.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "config/DestinationRules.h"
#include "interfaces/IKeyfoldConfig.h"
#include "outside/logbrowser/LogBrowserDialog.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Text.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/LinkCacheReader.h"
#include "shared/LinkLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using kf::e2e::reportDrawnProblems;

bool inDemoWorld() { return std::getenv("KEYFOLD_STAGE") != nullptr; }

// The world's link cache through the settings store, as the panel and the button pages read it.
std::vector<LinkCacheRecord> worldLinks()
{
    ComPtr<IKeyfoldConfig> store;
    EXPECT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
    if (!store) return {};
    ComPtr<IStorage> cache;
    EXPECT_EQ(store->LoadLinkInfo(0, cache.put()), S_OK);
    if (!cache) return {};
    const auto contents = kf::link::LinkCacheReader(Image(32, 32)).read(*cache);
    EXPECT_TRUE(contents) << "the link cache can be read";
    return contents ? contents->records : std::vector<LinkCacheRecord>{};
}

// The signature of the link whose component has the class id, from the cache.
std::optional<std::string> signatureOf(const std::vector<LinkCacheRecord>& links, const std::string& component)
{
    for (const LinkCacheRecord& link : links) {
        const std::string signature = kf::core::fieldText(link.LkID);
        const auto parts = kf::config::splitSignature(signature);
        if (parts && kf::core::equalsNoCase(parts->component, component)) return signature;
    }
    return std::nullopt;
}

struct LinkCase {
    const char* window;
    const char* component; // the link component's class id
};
const LinkCase kLinks[] = {
    {"folder link properties", "{9EF5673A-1BA9-434D-9D2D-0245F979F705}"}, // "Transfer to Storage"
    {"FTP link properties", "{57CC9CAC-13B8-4776-A1A2-F2FF75FCBDD6}"},    // "FTP Transfer"
    {"SMTP link properties", "{DFE8BA6C-574D-492D-A780-12CEFAD96505}"},   // "SMTP"
};

TEST(LinkWindowsDrawnCheck, ThePropertiesOfTheFolderFtpAndSmtpLinksAreDrawnWhole)
{
    if (!inDemoWorld()) GTEST_SKIP() << "runs inside the demo's world: .ci/gallery-real";
    const std::vector<LinkCacheRecord> links = worldLinks();
    ASSERT_FALSE(links.empty()) << "the world's link cache lists its links";
    for (const LinkCase& c : kLinks) {
        SCOPED_TRACE(c.window);
        const auto signature = signatureOf(links, c.component);
        if (!signature) {
            for (const LinkCacheRecord& link : links) ADD_FAILURE() << "cached link: " << kf::core::fieldText(link.LkID);
            FAIL() << "the world's link cache has the link of " << c.component;
        }
        // What the button page hands the broker for a chosen destination.
        const auto request = kf::config::propertiesRequest({*signature});
        ASSERT_TRUE(request) << *signature;
        int tabsJudged = 0;
        scripted().modal.onNextRun([&](ModalSession& session) {
            tabsJudged = kf::e2e::reportDrawnProblemsOfEveryTab(c.window, *session.frame());
        });
        EXPECT_EQ(kf::link::CLinkBroker::make()->ShowLinkProperties(0, request->signatures), S_OK);
        EXPECT_GT(tabsJudged, 0) << "the link's frame showed its pages";
    }
}

TEST(LinkWindowsDrawnCheck, TheLogBrowserIsDrawnWholeOverTheLogsOfAPress)
{
    if (!inDemoWorld()) GTEST_SKIP() << "runs inside the demo's world: .ci/gallery-real";
    // As the log browser program opens it.
    std::filesystem::path logRoot;
    kf::agents::LinkLog::GetLogFolder(logRoot, false);
    kf::logbrowser::LogBrowserDialog browser(logRoot);
    bool judged = false;
    scripted().modal.onNextRun([&](ModalSession& session) {
        processEvents();
        auto& jobs = browser.listView(kf::logbrowser::LogBrowserDialog::IDC_JOBS);
        EXPECT_GT(jobs.getItemCount(), 0) << "the browser lists the press's job logs below " << logRoot;
        reportDrawnProblems("log browser", session.window());
        judged = true;
        pressKey(session.window(), VK_ESCAPE);
        if (!session.isEnded()) session.runEventLoop();
    });
    browser.doModal();
    EXPECT_TRUE(judged) << "the log browser ran";
}

} // namespace
