// The hardware page filling its scanner tree, offscreen: a tray handler of 250 scanners, every tenth
// locked; the frame opened until the page is shown, then 20 WM_UPDATEHARDWARE reloads, each grabbed.
// Anchor, in the same run: a plain QTreeWidget built with the same texts and the same picture strip's
// icons, rebuilt 20 times and grabbed.
#include "BenchSupport.h"

#include "config/KeyfoldHardware.h"
#include "interfaces/ITrayHandler.h"
#include "interfaces/TrayMessages.h"
#include "platform/com/ComObject.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Application.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"
#include "tray/HardwareTable.h"
#include "tray/tests/TestTrayHandler.h"

#include <QApplication>
#include <QBitmap>
#include <QPixmap>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdio>

namespace {

using namespace kf::ui;
using kf::tray::HardwareRecord;

// Times two ways of showing the same rows in a tree, and requires both to end with the same texts.
// benchRows makes the rows once; one lambda reaches them through a tray handler and a property
// page, the other hands them straight to buildPlainTree. Both leave their texts in variables
// outside the lambdas, which are compared after a first run of each and before the timed runs. The
// choice of a scanner's label is therefore written out again in buildPlainTree and has to agree
// with what the page shows.
constexpr int kScanners = 250;
constexpr int kReloads = 20;

using kf::tray::testing::RowTray;

std::vector<HardwareRecord> benchRows()
{
    std::vector<HardwareRecord> rows;
    for (int i = 0; i < kScanners; ++i) {
        HardwareRecord r{};
        char clsid[64];
        // The row number plus one fills the last twelve hex digits, so row 0 ends in 000000000001
        // and row 249 in 0000000000FA. That keeps the ids distinct and the text well formed, which
        // the dereferenced parse result below depends on.
        std::snprintf(clsid, sizeof clsid, "{B7000000-0000-0000-0000-%012X}", i + 1);
        r.clsid = *GUID::parse(clsid);
        // Every seventh name carries a number from 500 to 509: row 6 becomes "Scanner 6 #506" and
        // row 20 "Scanner 20 #500". buildPlainTree shows such rows by their short name, here S6
        // and S20.
        kf::core::copyToFieldTruncated(r.name, sizeof r.name, "Scanner " + std::to_string(i) + (i % 7 == 6 ? " #50" + std::to_string(i % 10) : ""));
        kf::core::copyToFieldTruncated(r.shortName, sizeof r.shortName, "S" + std::to_string(i));
        kf::core::copyToFieldTruncated(r.host, sizeof r.host, "bench-host");
        kf::core::copyToFieldTruncated(r.user, sizeof r.user, "user" + std::to_string(i) + " using Twain");
        if (i % 10 == 0) r.flags |= kf::tray::kHardwareLocked;
        rows.push_back(r);
    }
    return rows;
}

// Walks depth first, collapsed branches included, so the order of the nodes counts in the
// comparison but icons and expansion do not. The plain tree gives 276 lines: the host, 250
// scanners and 25 lock nodes.
std::vector<std::string> texts(QTreeWidget* tree)
{
    std::vector<std::string> lines;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) lines.push_back((*it)->text(0).toStdString());
    return lines;
}

// The anchor: the same tree built straight on Qt, with the strip's icons cut and masked once.
std::vector<std::string> buildPlainTree(QTreeWidget& tree, const std::vector<QIcon>& icons, const std::vector<HardwareRecord>& rows)
{
    // Deletes the items of the previous round; the new ones belong to their parent item or the
    // tree, so nothing here frees them.
    tree.clear();
    auto* host = new QTreeWidgetItem(&tree, QStringList{"Local Host (bench-host)"});
    host->setIcon(0, icons[0]);
    for (const HardwareRecord& r : rows) {
        const std::string name = kf::core::fieldText(r.name);
        const auto hash = name.find('#');
        // A name without '#' counts as local; otherwise the number after it decides, with 499
        // still local and 500 not. This picks both the label and the icon.
        const bool local = hash == std::string::npos || std::atoi(name.c_str() + hash + 1) < 500;
        auto* node = new QTreeWidgetItem(host, QStringList{QString::fromStdString(local ? name : kf::core::fieldText(r.shortName))});
        node->setIcon(0, icons[local ? 1 : 2]);
        if (r.flags & kf::tray::kHardwareLocked) {
            auto* lock = new QTreeWidgetItem(node, QStringList{QString::fromStdString(kf::core::fieldText(r.user))});
            lock->setIcon(0, icons[9]);
            node->setExpanded(true);
        }
    }
    host->setExpanded(true);
    tree.setCurrentItem(host->child(0));
    return texts(&tree);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform plugin while the application object is built, so this has to come
    // first.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        auto tray = RowTray::make();
        tray->rows = benchRows();

        std::vector<std::string> ourTexts;
        const auto ours = [&] {
            // Null until the factory below has run, and usable only while the frame lives, since
            // this raw pointer holds no reference.
            kf::config::CKeyfoldHardware* page = nullptr;
            PropertyFrameParams params;
            params.caption = "Devices";
            params.objects = {ComPtr<IUnknown>(static_cast<ITrayHandler*>(tray.get()))};
            params.pages = {kf::config::CLSID_KeyfoldHardware};
            PropertyFrame frame(params, [&](const CLSID&, ComPtr<IPropertyPage>& made) {
                auto p = kf::config::CKeyfoldHardware::make();
                page = p.get();
                made = p;
                return S_OK;
            });
            kf::bench::require(frame.create() == S_OK, "the frame opens");
            frame.window().show(SW_SHOW);
            // Lets the opened page handle its pending events before the first reload is sent.
            QApplication::processEvents();
            for (int i = 0; i < kReloads; ++i) {
                page->sendMessage(WM_UPDATEHARDWARE);
                (void)kf::ui::testing::grab(page->window());
            }
            // Read after the last reload and before the frame goes out of scope.
            ourTexts = texts(qobject_cast<QTreeWidget*>(kf::ui::testing::widgetOf(page->item(kf::config::IDC_HARDWARE_TREE))));
        };

        std::vector<std::string> theirTexts;
        const auto theirs = [&] {
            QImage strip((kf::core::folderPath(kf::core::Folder::InstallData) / "pictures/Configure/202.png").c_str());
            kf::bench::require(!strip.isNull(), "the picture strip is staged");
            std::vector<QIcon> icons;
            // Cuts 18 cells of 18 by 18 pixels from left to right; cell 9, the lock icon, starts
            // at x = 162. White becomes transparent.
            for (int i = 0; i < 18; ++i) {
                QPixmap part = QPixmap::fromImage(strip.copy(i * 18, 0, 18, 18));
                part.setMask(part.createMaskFromColor(Qt::white));
                icons.emplace_back(part);
            }
            QTreeWidget tree;
            tree.setHeaderHidden(true);
            tree.setIconSize(QSize(18, 18));
            tree.resize(240, 260);
            tree.show();
            for (int i = 0; i < kReloads; ++i) {
                theirTexts = buildPlainTree(tree, icons, tray->rows);
                QApplication::processEvents();
                (void)tree.grab();
            }
        };
        // Running each side once first fills both text lists, so a mismatch shows before anything
        // is timed.
        ours();
        theirs();
        // Without the check for an empty list, two trees that both stayed empty would pass as
        // equal.
        kf::bench::require(!ourTexts.empty() && ourTexts == theirTexts, "both trees show the same texts");
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        kf::bench::report("hardware-page-fill 250 scanners x20 reloads", times, "QTreeWidget", 3.0);
    });
}
