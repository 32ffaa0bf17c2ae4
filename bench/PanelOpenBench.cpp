// The tray panel opening over a 30-unit virtual scanner with pictures, offscreen: the panel is made, laid
// out and grabbed, then takes 50 device tables. Anchor, in the same run: a plain QListWidget in icon mode
// (36 x 36 icons, grid 58 x 40) filled with the same labels, 60 pictures decoded from the same files and 30
// tooltips, grabbed, then filled again 50 times.
#include "BenchSupport.h"

#include "interfaces/TrayMessages.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UiDriver.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldPanel.h"
#include "tray/PanelRules.h"

#include <QApplication>
#include <QIcon>
#include <QListWidget>
#include <QPixmap>

#include <cstdio>
#include <cstring>

namespace {

namespace fs = std::filesystem;
using namespace kf::tray;

// The same class id goes into the device's INI file and into every record of the table, which ties
// the records to that device.
const std::string kClass = "{C0000000-0000-0000-0000-0000000000C1}";
constexpr int kUnits = 30;
constexpr int kUpdates = 50;

// Builds the table that the panel is opened with and that each update repeats. The names follow
// the INI file below: unit 12 is "Bench Office #12", in short "Office #12".
HardwareTable unitTable()
{
    HardwareTable table;
    for (int unit = 1; unit <= kUnits; ++unit) {
        // The record starts zeroed and the copies below stop one byte short of each field, so a
        // name that fills its field still ends in a zero byte.
        HardwareRecord r{};
        r.clsid = *GUID::parse(kClass);
        const std::string name = "Bench Office #" + std::to_string(unit);
        const std::string shortName = "Office #" + std::to_string(unit);
        std::strncpy(r.name, name.c_str(), sizeof r.name - 1);
        std::strncpy(r.shortName, shortName.c_str(), sizeof r.shortName - 1);
        r.address = 0x7777;
        r.flags = kHardwarePresent;
        table.push_back(r);
    }
    return table;
}

// Works out the labels the panel should show, as the reference for both lists: blanks are dropped,
// then the text goes through TruncateLines with 9. "Office #12" becomes "Office#12", which has
// exactly nine characters.
std::vector<std::string> labelsOf(const HardwareTable& table)
{
    std::vector<std::string> labels;
    for (const HardwareRecord& r : table) {
        std::string label;
        for (const char c : kf::core::fieldText(r.shortName))
            if (c != ' ') label += c;
        TruncateLines(label, 9);
        labels.push_back(label);
    }
    return labels;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        const fs::path data = kf::core::folderPath(kf::core::Folder::InstallData) / "VirtualScanners";
        fs::copy_file(data / "KeyfoldVirtualScanner.png", scanners / "Bench.png", fs::copy_options::overwrite_existing);
        fs::copy_file(data / "KeyfoldVirtualScanner-network.png", scanners / "BenchNetwork.png", fs::copy_options::overwrite_existing);
        std::string units;
        // Gives "1,2,3" and so on up to 30, with a comma before every number but the first.
        for (int unit = 1; unit <= kUnits; ++unit) units += (unit > 1 ? "," : "") + std::to_string(unit);
        // The picture names are relative and match the two files copied into this folder above.
        // Pictures and INI file are in place before the device module is registered.
        kf::core::writeFileAtomically(scanners / "Bench.ini", "[Device]\nClassId=" + kClass +
                                                                  "\nName=Bench Office\nShortName=Office\nUnits=" + units +
                                                                  "\nButtons=Scan,Copy\nPicture=Bench.png\n"
                                                                  "NetworkPicture=BenchNetwork.png\n");
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, VIRTUAL_SCANNER_MODULE}) == 0, "registering the device");

        CExeModule module;
        const HardwareTable table = unitTable();
        const std::vector<std::string> labels = labelsOf(table);
        PanelEnvironment env = defaultPanelEnvironment(nullptr);
        // The empty optional gives the panel no work area, so the result does not hang on a
        // desktop's size.
        env.workArea = [] { return std::optional<kf::ui::Rect>(); };

        // The texts both sides show must match before the times count.
        std::vector<std::string> ourTexts;
        const auto ours = [&] {
            // Each round makes its own panel on the heap and ends it with destroyWindow, so
            // opening and closing both count.
            auto* panel = new CKeyfoldPanel(std::make_shared<const HardwareTable>(table), nullptr, env);
            kf::bench::require(panel->Show({}), "the panel opens");
            (void)kf::ui::testing::grab(panel->window());
            for (int i = 0; i < kUpdates; ++i) {
                // The message carries the address of this local shared pointer. That works because
                // sendMessage returns only after the panel has handled it; a posted message would
                // find the pointer gone. Each update gets a newly allocated table with equal
                // contents.
                HardwareSnapshot next = std::make_shared<const HardwareTable>(table);
                panel->sendMessage(WM_UPDATEHARDWARE, 0, reinterpret_cast<LPARAM>(&next));
            }
            kf::ui::ListView& list = panel->listView(CKeyfoldPanel::kList);
            // Cleared in every round, so the texts compared at the end are those of the last round
            // only.
            ourTexts.clear();
            for (int i = 0; i < list.getItemCount(); ++i) ourTexts.push_back(list.getItemText(i, 0));
            // Two pictures for each of the 30 units and two more make 62. Since this is checked
            // after the 50 updates, it also shows that updates do not pile up pictures.
            kf::bench::require(panel->scannerImages().count() == 2 * kUnits + 2, "every unit has its pictures");
            panel->destroyWindow();
        };

        std::vector<std::string> theirTexts;
        const auto theirs = [&] {
            QListWidget widget;
            widget.setViewMode(QListView::IconMode);
            widget.setIconSize(QSize(36, 36));
            widget.setGridSize(QSize(58, 40));
            widget.resize(326, 70);
            const auto fill = [&] {
                // Clearing deletes the old items, which the list owns. With two pixmaps an item, a
                // fill builds 60, and the 51 fills of a round 3,060.
                widget.clear();
                for (int i = 0; i < kUnits; ++i) {
                    const QPixmap local((scanners / "Bench.png").c_str());
                    const QPixmap network((scanners / "BenchNetwork.png").c_str());
                    auto* item = new QListWidgetItem(QIcon(local), QString::fromStdString(labels[static_cast<std::size_t>(i)]));
                    item->setToolTip(QString::fromStdString(kf::core::fieldText(table[static_cast<std::size_t>(i)].name)));
                    // Kept as item data, the network picture is loaded and held but not drawn, so
                    // the anchor carries both pictures of a unit.
                    item->setData(Qt::UserRole, QIcon(network));
                    widget.addItem(item);
                }
            };
            fill();
            widget.show();
            (void)widget.grab();
            for (int i = 0; i < kUpdates; ++i) fill();
            theirTexts.clear();
            for (int i = 0; i < widget.count(); ++i) theirTexts.push_back(widget.item(i)->text().toStdString());
        };

        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        // Comparing with the expected labels as well keeps two empty or equally wrong lists from
        // passing.
        kf::bench::require(ourTexts == theirTexts && ourTexts == labels, "both lists show the same labels");
        kf::bench::report("panel-open 30 units x50 updates", times, "QListWidget", 3.0);
    });
}
