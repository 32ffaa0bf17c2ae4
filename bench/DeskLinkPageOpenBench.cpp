// The desktop link's properties page opened 20 times in a frame, with DeskLink's stand-in running and a
// root of 500 folders, each open until the prepared pane shows the root's folders and the selection;
// beside a plain QDialog with a QTreeWidget filled from QDir::entryList of that root, a QLabel and a
// QCheckBox, in the same run. The plain tree does the pane's job as well: each folder shows whether it
// can open (QDir::entryList of its subfolders), and the column is fitted once to its widest folder, as
// the pane's is so that a long name is reached by scrolling. Target: ratio <= 2.5.
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "bench/BenchSupport.h"
#include "links/desklink/RarevEzovLink.h"
#include "links/desklink/RarevEzovProps.h"
#include "outside/desklink/testing/DeskLinkScript.h"
#include "outside/desklink/tests/DeskLinkBus.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace kf::ui;

namespace {

constexpr int kFolders = 500;
constexpr int kOpens = 20;
constexpr double kTarget = 2.5;

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        if (!kf::testing::onDeskLinkBus()) {
            std::printf("desklink-page-open: skipped, needs the desklink_bus fixture (run through ctest)\n");
            return;
        }
        const kf::testing::EndDeskLinkStandInsOnExit endStandIn;
        kf::bench::runOrThrow({KF_REGSVR, KF_REGISTRY_MODULE});
        kf::bench::runOrThrow({KF_REGSVR, KF_DESKLINK_PANE_MODULE});
        kf::bench::require(kf::testing::registerDeskLinkStandIn() == 0, "the stand-in registers");
        const fs::path documents = kf::core::ensureFolder(kf::core::Folder::Documents);
        for (int i = 0; i < kFolders; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Folder %03d", i);
            fs::create_directories(documents / name);
        }
        fs::create_directories(documents / "Keyfold Docs");
        kf::testing::DeskLinkScript::set("Location", documents.string());
        kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\RuriDidi Applications")
            .writeString("DefaultFolder", (documents / "Keyfold Docs").string() + "/");
        auto broker = kf::link::CLinkBroker::make();

        int listed = 0;
        const auto openPage = [&] {
            PropertyFrameParams params;
            params.caption = "Bench";
            params.objects = {ComPtr<IUnknown>(static_cast<ILinkManagement*>(broker.get()))};
            params.pages = {CLSID_RarevEzovProps};
            kf::desklink::CRarevEzovProps* page = nullptr;
            PropertyFrame frame(params, [&](const CLSID&, ComPtr<IPropertyPage>& made) {
                auto p = kf::desklink::CRarevEzovProps::make();
                page = p.get();
                made = p;
                return S_OK;
            });
            kf::bench::require(frame.create() == S_OK && page, "the page opens");
            frame.window().show(SW_SHOW);
            // The worker's answer wakes the event loop: no polling interval in the time.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (page->isWorking() && std::chrono::steady_clock::now() < deadline)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            kf::bench::require(!page->isWorking(), "the page is prepared");
            kf::bench::require(page->isPanePrepared(), "the pane is prepared");
            QTreeWidget* tree = testing::widgetOf(page->item(kf::desklink::IDC_FOLDER_PANE))->findChild<QTreeWidget*>();
            kf::bench::require(tree && tree->currentItem(), "the folder is selected");
            (void)testing::grab(frame.window());
            listed = tree->topLevelItem(0)->childCount();
            frame.pressCancel();
        };
        const auto ours = [&] {
            for (int i = 0; i < kOpens; ++i) openPage();
        };
        const auto theirs = [&] {
            for (int i = 0; i < kOpens; ++i) {
                QDialog dialog;
                auto* layout = new QVBoxLayout(&dialog);
                auto* tree = new QTreeWidget(&dialog);
                tree->setHeaderHidden(true);
                tree->header()->setStretchLastSection(false);
                auto* top = new QTreeWidgetItem(tree, {QStringLiteral("Documents")});
                const QDir root(QString::fromStdString(documents.string()));
                for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
                    auto* item = new QTreeWidgetItem(top, {name});
                    const bool opens = !QDir(root.filePath(name)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
                    item->setChildIndicatorPolicy(opens ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
                }
                top->setExpanded(true);
                tree->resizeColumnToContents(0);
                tree->setCurrentItem(top->child(0));
                layout->addWidget(tree);
                layout->addWidget(new QLabel(QStringLiteral("Documents/Keyfold Docs/"), &dialog));
                layout->addWidget(new QCheckBox(QStringLiteral("Scan to the current DeskLink folder"), &dialog));
                dialog.show();
                (void)dialog.grab();
            }
        };
        openPage();  // starts the stand-in, so that its start is not timed
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        kf::bench::require(listed == kFolders + 1, "the pane lists the root's folders");
        kf::bench::report("desklink-page-open 20 x, 500 folders", times, "QDialog+QTreeWidget", kTarget);
    });
}
