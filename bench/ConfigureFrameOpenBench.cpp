// The button configuration frame opening from the panel, offscreen: ConfigureButton on a seven-button
// virtual scanner through the real page host, eight probe pages of 25 controls each (seven button pages
// and the options page), 20 opens, each until the first page is shown. Anchor, in the same run: a plain
// QDialog with a QTabWidget building the same eight pages of the same widgets, 20 times, each shown.
#include "BenchSupport.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Application.h"
#include "platform/ui/ModalRunner.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldPanel.h"
#include "tray/TrayHandler.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstring>

namespace {

namespace fs = std::filesystem;
using namespace kf::tray;

// The same text goes into the scanner's ini file as ClassId and is parsed into the hardware
// record's clsid, so the panel's record and the registered device name one class.
const std::string kClass = "{C0000000-0000-0000-0000-0000000000D7}";
constexpr int kOpens = 20;
// Must match the number of names in the ini file's Buttons line. With the options page it gives
// the eight pages checked at the end.
constexpr int kButtons = 7;

// The anchor's frame: eight tabs of five rows of a label, an edit, a check box, a combo box and a button.
std::vector<std::string> buildPlainFrame(const std::vector<std::string>& titles)
{
    // On the stack and owning all its widgets through its layout, so each call also pays for
    // tearing the frame down, not only for building it.
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget;
    for (const std::string& title : titles) {
        auto* page = new QWidget;
        auto* grid = new QGridLayout(page);
        // Five rows of five widgets make 25 controls a page, the same count as on a probe page.
        // The grid hands them to the page as their parent.
        for (int row = 0; row < 5; ++row) {
            grid->addWidget(new QLabel(QString("Value %1:").arg(row + 1)), row, 0);
            grid->addWidget(new QLineEdit, row, 1);
            grid->addWidget(new QCheckBox("On"), row, 2);
            grid->addWidget(new QComboBox, row, 3);
            grid->addWidget(new QPushButton("..."), row, 4);
        }
        // The page was made without a parent; the tab widget takes ownership here.
        tabs->addTab(page, QString::fromStdString(title));
    }
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply |
                                         QDialogButtonBox::Help);
    layout->addWidget(buttons);
    // Showing alone leaves events queued; processing them makes layout and painting part of the
    // measured work.
    dialog.show();
    QApplication::processEvents();
    // Titles are read back from the finished tabs, so the caller compares what the frame holds.
    std::vector<std::string> shown;
    for (int i = 0; i < tabs->count(); ++i) shown.push_back(tabs->tabText(i).toStdString());
    return shown;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object is built, because Qt picks its platform plugin then.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        kf::core::writeFileAtomically(scanners / "Seven.ini", "[Device]\nClassId=" + kClass +
                                                                  "\nName=Seven Button\nShortName=Seven\n"
                                                                  "Buttons=One,Two,Three,Four,Five,Six,Seven\n");
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, VIRTUAL_SCANNER_MODULE, CONFIGURE_MODULE, KF_PROBE_PAGES}) == 0,
                           "registering the device, the page host and the probe pages");

        CExeModule module;
        kf::shared::SetResourceModule("TrayWatch");
        kf::ui::testing::ScriptedModalRunner runner;
        kf::ui::setModalRunner(&runner);
        auto handler = CTrayHandler::make();
        // Zeroed first, so copying at most size - 1 characters below always leaves a terminating
        // zero.
        HardwareRecord scanner{};
        scanner.clsid = *GUID::parse(kClass);
        std::strncpy(scanner.name, "Seven Button", sizeof scanner.name - 1);
        std::strncpy(scanner.shortName, "Seven", sizeof scanner.shortName - 1);
        scanner.flags = 0;   // a network unit: no calibration page, so eight pages in all
        PanelEnvironment env = defaultPanelEnvironment(handler.get());
        env.workArea = [] { return std::optional<kf::ui::Rect>(); };
        // Not deleted here: destroyWindow at the end of the run closes it.
        auto* panel = new CKeyfoldPanel(std::make_shared<const HardwareTable>(HardwareTable{scanner}), handler.get(), env);
        kf::bench::require(panel->Show({}), "the panel opens");
        kf::bench::require(panel->buttonEntries().size() == kButtons, "the scanner has seven buttons");

        std::vector<std::string> ourTabs;
        const auto ours = [&] {
            for (int i = 0; i < kOpens; ++i) {
                // Queued before ConfigureButton, whose modal run calls it. If the session has no
                // property frame, ourTabs stays empty and the eight-tab check fails.
                runner.onNextRun([&](kf::ui::ModalSession& session) {
                    kf::ui::PropertyFrame* frame = session.frame();
                    ourTabs.clear();
                    for (int page = 0; frame && page < frame->pageCount(); ++page) ourTabs.push_back(frame->tabTitle(page));
                    // Cancel ends each open without accepting the pages, so the next one starts
                    // from the same configuration.
                    if (frame) frame->pressCancel();
                });
                panel->ConfigureButton();
            }
        };
        std::vector<std::string> theirTabs;
        const auto theirs = [&] {
            // Takes the titles the last real open left; eight "Probe" titles stand in if none has
            // been recorded yet.
            for (int i = 0; i < kOpens; ++i) theirTabs = buildPlainFrame(ourTabs.empty() ? std::vector<std::string>(8, "Probe") : ourTabs);
        };
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        // Three rounds of 20 opens make 60 runs. Changing the round count above, or adding an
        // untimed open, means changing this figure too.
        kf::bench::require(runner.runs() == 3 * kOpens, "every open showed its frame");
        kf::bench::require(ourTabs.size() == 8 && ourTabs == theirTabs, "both frames show the same eight tabs");
        kf::bench::report("configure-frame-open 8 pages x25 controls x20", times, "QDialog+QTabWidget", 2.0);
        panel->destroyWindow();
        // The runner is a local object, so the global pointer to it is cleared before it goes out
        // of scope.
        kf::ui::setModalRunner(nullptr);
    });
}
