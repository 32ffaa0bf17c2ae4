// The configuration editor opening its sheet, offscreen: Edit... on a button page whose scanner has 50
// configurations (virtual scanner, real store, the registered Configure module), 20 rounds, each until
// the first page shows, every tab visited, then Cancel (which writes the carried values back). Anchor,
// in the same run: a plain QDialog with a QTabWidget holding pages of the same Qt widgets as the sheet's
// pages, built, shown, every tab visited, closed, 20 times.
#include "BenchSupport.h"

#include "LinkEngine/LinkBroker/LinkCache.h"
#include "config/KeyfoldEvent.h"
#include "interfaces/IConfigureCtrl.h"
#include "interfaces/LinkSignature.h"
#include "platform/com/Activation.h"
#include "platform/com/PictureObject.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "platform/ui/ModalRunner.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

namespace fs = std::filesystem;
using kf::registry::Key;

// The device file, the registry path and the call to SetActiveHardware all use this name; they
// must agree for the page to find the configurations. The same goes for kClass in the device file
// and the call.
const std::string kScanner = "Bench Scanner";
const std::string kClass = "{6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C71}";
constexpr GUID kFolderLink = makeGuid("A0000000-0000-0000-0000-000000000071");
constexpr int kRounds = 20;
constexpr int kConfigurations = 50;

// One scan settings page of plain widgets: the name, three modes and three sliders with their labels.
QWidget* plainScanPage()
{
    // The page has no parent here; the tab widget it is added to takes ownership.
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel("Name:"), 0, 0);
    grid->addWidget(new QLineEdit("Office"), 0, 1, 1, 2);
    grid->addWidget(new QLabel, 0, 3);
    auto* modes = new QGroupBox("Mode");
    auto* modeRow = new QHBoxLayout(modes);
    // Qt reads a single ampersand in a button's text as a shortcut mark; the doubled one shows as
    // one.
    for (const char* mode : {"Black&&White", "Grayscale", "Color"}) modeRow->addWidget(new QRadioButton(mode));
    grid->addWidget(modes, 1, 0, 1, 4);
    // Rows 0 and 1 hold the name and the modes, so the three slider groups land in rows 2, 3 and
    // 4.
    int row = 2;
    for (const char* title : {"Resolution", "Brightness", "Contrast"}) {
        auto* box = new QGroupBox(title);
        auto* line = new QGridLayout(box);
        line->addWidget(new QSlider(Qt::Horizontal), 0, 0, 1, 4);
        line->addWidget(new QLabel("50 %"), 0, 4);
        for (int scale = 0; scale < 4; ++scale) line->addWidget(new QLabel("300"), 1, scale);
        grid->addWidget(box, row++, 0, 1, 4);
    }
    return page;
}

// Builds, shows and walks one sheet, then returns the titles read back from the tabs, so that the
// caller can compare what was really visited. The dialog lives on the stack and takes its widgets
// with it, so each call pays for building and destroying everything.
std::vector<std::string> plainSheet(const std::vector<std::string>& titles)
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget;
    for (const std::string& title : titles) tabs->addTab(plainScanPage(), QString::fromStdString(title));
    layout->addWidget(tabs);
    layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply |
                                           QDialogButtonBox::Help));
    // show does not enter a modal loop, so events are processed by hand here and after every tab
    // change. Without that, the layout and painting of a tab would not be part of the time.
    dialog.show();
    QApplication::processEvents();
    std::vector<std::string> visited;
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        visited.push_back(tabs->tabText(i).toStdString());
    }
    dialog.reject();
    return visited;
}

// Lays down all the data the button page and its sheet work from: the device file, the
// configurations, one button event and a link cache with one destination. It writes straight to
// files and registry keys, and must run before the page host is given the scanner.
void writeWorld()
{
    const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
    fs::create_directories(scanners);
    kf::core::writeFileAtomically(scanners / "Bench.ini", "[Device]\nClassId=" + kClass + "\nName=" + kScanner + "\n");
    const std::string product = "Software\\Trevalon\\Keyfold 4.0\\" + kScanner;
    for (int i = 0; i < kConfigurations; ++i) {
        auto config = Key::create(HKEY_CURRENT_USER, product + "\\ScanProfiles\\Config" + std::to_string(i));
        config.writeString("Name", "Configuration " + std::to_string(i));
        config.writeDword("Flags", KFCNFGFLAG_STORE);
        config.writeDword("DataType", KFCNFGMODE_COLOR);
        config.writeDword("Xresolution", 300);
        config.writeDword("Yresolution", 300);
    }
    auto event = Key::create(HKEY_CURRENT_USER, product + "\\EventProfiles\\Scan");
    event.writeString("Name", "Scan");
    // Refers to the configuration by its key, Config0, and not by its display name, "Configuration
    // 0".
    event.writeString("ScanConfig", "Config0");
    // The signature is built from the same identifier and name as the cache entry below, so that
    // the event's link and the cached destination match.
    event.writeString("Link", kf::link::fullSignature(kFolderLink, "Folder"));
    event.writeDword("Flags", KFCNFGFLAG_STORE);
    kf::link::LinkList list;
    kf::link::LinkEntry entry{};
    entry.component = kFolderLink;
    kf::ui::Image icon(32, 32);
    icon.fill(kf::ui::RGB(0, 0, 200));
    entry.picture = kf::com::createPicture(icon.toPictureBits());
    entry.flags = 0x102;
    entry.name = "Folder";
    entry.linkType = 0xF009;
    list.links.push_back(entry);
    kf::bench::require(kf::link::writeLinkCache(list) == S_OK, "writing the link cache");
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Declared before the application, so that it is destroyed after it.
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        // The modules must be registered before CoCreateInstance can find the page host by its
        // CLSID.
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE, CONFIGURE_MODULE, VIRTUAL_SCANNER_MODULE}) == 0,
                           "registering the store, the pages and the device");
        writeWorld();
        ComPtr<IConfigureCtrl> host;
        kf::bench::require(SUCCEEDED(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigureCtrl,
                                                      host.putVoid())),
                           "the page host");
        // Old pages are cleared first, then the scanner is named, then page 0 is defined; the
        // frame below asks for the page of that same index.
        host->ResetPages();
        host->SetActiveHardware(kClass, kScanner);
        host->DefinePage(0, "Scan");

        kf::ui::PropertyFrameParams params;
        params.pages = {kf::config::buttonPageClsid(0)};
        kf::ui::PropertyFrame buttons(params);
        kf::bench::require(buttons.create() == S_OK, "the button page's frame");
        buttons.window().show(kf::ui::SW_SHOW);
        kf::ui::testing::processEvents();
        kf::ui::Window page;
        // Picks the visible child of the page area. If none is visible the window stays empty and
        // the check below stops the benchmark, before any click goes to it.
        for (const kf::ui::Window& child : buttons.pageArea().children())
            if (child.isVisible()) page = child;
        kf::bench::require(page.isWindow(), "the button page shows");

        // Takes the place of the real modal loop, so that opening the sheet runs a script instead
        // of waiting for a user.
        kf::ui::testing::ScriptedModalRunner runner;
        kf::ui::setModalRunner(&runner);
        std::vector<std::string> ourTabs;
        const auto ours = [&] {
            for (int i = 0; i < kRounds; ++i) {
                // A script is set for one modal run, so it is renewed before each click. It runs
                // while the click is being handled, and the tab list it fills is cleared first, so
                // it ends up describing the last round.
                runner.onNextRun([&](kf::ui::ModalSession& session) {
                    kf::ui::PropertyFrame* sheet = session.frame();
                    ourTabs.clear();
                    // Without a frame the loop does nothing and the tab list stays empty, which
                    // the check after the timing reports.
                    for (int tab = 0; sheet && tab < sheet->pageCount(); ++tab) {
                        sheet->selectPage(tab);
                        kf::ui::testing::processEvents();
                        ourTabs.push_back(sheet->tabTitle(tab));
                    }
                    if (sheet) sheet->pressCancel();
                });
                kf::ui::testing::click(page.child(kf::config::IDC_EDIT_CONFIG));
                kf::ui::testing::processEvents();
            }
        };
        std::vector<std::string> theirTabs;
        const auto theirs = [&] {
            // The plain sheet copies the titles our sheet showed, which works because bestTimes
            // runs ours before theirs in each round. The single fallback title only serves when
            // ours showed no tab, and then the check below fails anyway.
            for (int i = 0; i < kRounds; ++i) theirTabs = plainSheet(ourTabs.empty() ? std::vector<std::string>{"Scan Settings"} : ourTabs);
        };
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        // Three repeats of 20 rounds make 60 runs. The 3 is the repeat count passed to bestTimes
        // and must change with it; a click that opened nothing would otherwise make ours look
        // fast.
        kf::bench::require(runner.runs() == 3 * kRounds, "every Edit... opened the sheet");
        kf::bench::require(!ourTabs.empty() && ourTabs == theirTabs, "both sheets show the same tabs");
        kf::bench::report("configuration-sheet edit x20, 50 configurations, " + std::to_string(ourTabs.size()) + " page(s)", times,
                          "QDialog+QTabWidget", 3.0);
        buttons.pressCancel();
        // The runner is a local object, so the global pointer to it is cleared before it goes out
        // of scope.
        kf::ui::setModalRunner(nullptr);
    });
}
