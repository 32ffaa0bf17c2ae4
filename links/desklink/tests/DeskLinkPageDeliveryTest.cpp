// From the page to DeskLink: the folder chosen on the desktop link's properties page is where the real
// LinkBroker program then files a job's documents, through DeskLink's stand-in.
#include "links/desklink/tests/DeskLinkPageWorld.h"

#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkSignature.h"
#include "links/desklink/DeskLinkSettings.h"
#include "links/desklink/RarevEzovLink.h"
#include "outside/desklink/testing/DeskLinkScript.h"
#include "platform/com/Activation.h"
#include "platform/core/Files.h"
#include "platform/core/Time.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <QTreeWidget>

#include <cstdio>

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;

namespace kf::testing {
namespace {

using DeskLinkPageDelivery = DeskLinkPageWorld;

// The page's folder label in a frame's page area, once it shows a text.
std::string folderLabelIn(PropertyFrame& frame)
{
    for (QWidget* w : widgetOf(frame.pageArea())->findChildren<QWidget*>())
        if (w->property("kfPathEllipsis").toBool()) return windowOf(w).text();
    return {};
}

TEST_F(DeskLinkPageDelivery, TheFolderChosenOnThePropertiesPageReceivesTheDocuments)
{
    const EndLaunchedServersOnExit endBroker;
    fs::create_directories(documents + "/Scans");
    DeskLinkScript::set("Location", documents);
    const std::string signature = kf::link::shortSignature(CLSID_RarevEzovLink, kf::desklink::kRarevEzovLinkName);

    // The user opens the link's properties, picks "Scans" in DeskLink's pane and presses OK.
    scripted().modal.onNextRun([&](ModalSession& session) {
        PropertyFrame* opened = session.frame();
        ASSERT_NE(opened, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !folderLabelIn(*opened).empty(); }, std::chrono::seconds(30)));
        QTreeWidget* tree = widgetOf(opened->pageArea())->findChild<QTreeWidget*>();
        ASSERT_NE(tree, nullptr);
        const auto scans = tree->findItems("Scans", Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(scans.size(), 1);
        processEvents(std::chrono::milliseconds(300));  // the poll has seen the folder the page settled on
        const QRect at = tree->visualItemRect(scans.front());
        click(windowOf(tree->viewport()), Point{at.center().x(), at.center().y()});
        ASSERT_TRUE(waitUntil([&] { return opened->isApplyEnabled(); }, std::chrono::seconds(10))) << "the poll sees the choice";
        opened->pressOk();
    });
    ComPtr<ILinkBroker> inProcess(static_cast<ILinkBroker*>(broker.get()));
    ASSERT_EQ(inProcess->ShowLinkProperties(0, signature), S_OK);
    ASSERT_EQ(linkValue("DefaultFolder"), documents + "/Scans/");

    // A job hands two documents to the broker program, which files them through DeskLink.
    ComPtr<ILinkBroker> program;
    ASSERT_EQ(CoCreateInstance(CLSID_LinkBroker, nullptr, CLSCTX_LOCAL_SERVER, IID_ILinkBroker, program.putVoid()), S_OK);
    const fs::path work = root.path() / "work";
    LONG list = 0;
    ASSERT_EQ(program->StartDocumentList(&list), S_OK);
    for (const auto& [name, bytes] : {std::pair{"scan 1.pdf", "first page"}, std::pair{"scan 2.tif", "second page"}}) {
        writeTestFile(work / name, bytes);
        ASSERT_EQ(program->AddDocument2List((work / name).string(), list), S_OK);
    }
    ASSERT_EQ(program->InvokeLink(signature, 0, ""), S_OK);

    const auto day = kf::core::localTimeNow();
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char date[32];
    std::snprintf(date, sizeof date, "%s %02d, %04d", months[day.month - 1], day.day, day.year);
    const fs::path scans = fs::path(documents) / "Scans";
    EXPECT_EQ(kf::core::readFile(scans / ("Keyfold " + std::string(date) + " (1).pdf")), "first page");
    EXPECT_EQ(kf::core::readFile(scans / ("Keyfold " + std::string(date) + " (1).tif")), "second page");
    program.reset();
}

} // namespace
} // namespace kf::testing
