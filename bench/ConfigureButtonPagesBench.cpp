// The button configuration frame opening from the panel with the real button pages, offscreen:
// ConfigureButton on a seven-button virtual scanner through the real page host, 60 scan configurations
// in the store and 30 destinations in the link cache, 2 opens, each until the first page is painted and
// then every tab painted. Anchor, in the same run: a plain QDialog with a QTabWidget of seven tabs, each
// with QListWidgets holding the same 30 link rows with icons, 5 format cells and 60 two-line
// configuration rows with icons, every tab shown and painted. Each side's best of three runs, so that one
// run slowed by a loaded machine does not decide. The store's share is the time the same store calls take
// on their own.
#include "BenchSupport.h"

#include "LinkEngine/LinkBroker/LinkCache.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/PictureObject.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/ModalRunner.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldPanel.h"
#include "tray/TrayHandler.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

namespace fs = std::filesystem;
using namespace kf::tray;

const std::string kClass = "{C0000000-0000-0000-0000-0000000000D8}";
const std::string kScanner = "Seven Button";
constexpr int kOpens = 2;
// Must equal the number of names in the Buttons line of the device file that main writes; the
// panel's entries are checked against it.
constexpr int kButtons = 7;
constexpr int kConfigurations = 60;
constexpr int kLinks = 30;

// Stores the configurations through the settings store's own interface, so the store's module must
// already be registered. The link cache is then written in one piece.
void prepareStoreAndCache()
{
    ComPtr<IKeyfoldConfig> store;
    kf::bench::require(SUCCEEDED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid())),
                       "the settings store");
    for (int i = 0; i < kConfigurations; ++i) {
        _KFCONFIG config{};
        // The key and the display name are separate fields: Config7 is shown as "Configuration 7".
        kf::core::copyToField(config.keyname, "Config" + std::to_string(i));
        kf::core::copyToField(config.name, "Configuration " + std::to_string(i));
        // The three modes take turns: 0 is bitonal, 1 grey, 2 colour, 3 bitonal again. Sixty
        // configurations give twenty of each.
        config.DataType = i % 3 == 0 ? KFCNFGMODE_BITONAL : i % 3 == 1 ? KFCNFGMODE_GREY : KFCNFGMODE_COLOR;
        config.flags = KFCNFGFLAG_ALL;
        config.Xresolution = config.Yresolution = 300;
        config.Intensity = config.Contrast = 50;
        config.PageWidth = 8500;
        config.PageHeight = 11000;
        kf::bench::require(SUCCEEDED(store->StoreConfigInfo(kScanner, &config)), "storing a configuration");
    }
    kf::link::LinkList list;
    for (int i = 0; i < kLinks; ++i) {
        kf::link::LinkEntry entry{};
        char clsid[64];
        // The last group of the identifier is the link's number plus one in twelve hexadecimal
        // digits, so every destination gets its own: link 9 ends in 00000000000A and link 29 in
        // 00000000001E. The text is always well formed, so the parsed value can be used directly.
        std::snprintf(clsid, sizeof clsid, "{A0000000-0000-0000-0000-%012X}", i + 1);
        entry.component = *GUID::parse(clsid);
        kf::ui::Image icon(32, 32);
        // Red grows by 8 a link and reaches 232 at the last of the 30, still within a byte; more
        // than 32 links would overflow it.
        icon.fill(kf::ui::RGB(8 * i, 0, 200));
        entry.picture = kf::com::createPicture(icon.toPictureBits());
        entry.flags = 0x2;
        entry.name = "Destination " + std::to_string(i);
        entry.linkType = 0xF009;
        list.links.push_back(entry);
    }
    kf::bench::require(kf::link::writeLinkCache(list) == S_OK, "writing the link cache");
}

// What the seven pages ask of the store when they open, on its own.
void storeWork()
{
    for (int page = 0; page < kButtons; ++page) {
        // A new store object for each page, so that nothing loaded for one page is at hand for the
        // next.
        ComPtr<IKeyfoldConfig> store;
        CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid());
        LONG count = 0;
        store->LoadEventInfo(kScanner, &count);
        for (LONG i = 0; i < count; ++i) {
            _KFEVENT event{};
            store->GetEvent(i, &event);
        }
        // Reuses count: from here on it is the number of configurations, no longer of events.
        store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count);
        for (LONG i = 0; i < count; ++i) {
            _KFCONFIG config{};
            store->GetConfig(i, &config);
            _KFCONFIG* active = nullptr;
            // The configuration is made active before the active one is asked for; swapping the
            // calls would ask about the previous one.
            store->SetActiveConfig(i);
            store->GetActiveConfig(&active);
            BSTR value;
            store->GetConfigRegistryString("LucentaConfig", &value);
        }
        ComPtr<IStorage> cache;
        store->LoadLinkInfo(1, cache.put());
    }
}

// Makes a list whose rows share one plain picture, 32 pixels square in icon mode and 16 otherwise.
// The list has no parent yet; the layout it is added to hands it to its page.
QListWidget* iconList(int rows, bool twoLines, QListView::ViewMode mode)
{
    auto* list = new QListWidget;
    list->setViewMode(mode);
    QPixmap picture(mode == QListView::IconMode ? 32 : 16, mode == QListView::IconMode ? 32 : 16);
    picture.fill(Qt::blue);
    for (int i = 0; i < rows; ++i)
        list->addItem(new QListWidgetItem(QIcon(picture), twoLines ? QString("Configuration %1\n- Mode: Color @ 300 dpi").arg(i)
                                                                   : QString("Destination %1").arg(i)));
    return list;
}

// Builds the anchor's frame once, with one identical page per title, and returns the titles of the
// tabs it showed. The dialog is on the stack, so building and tearing down are both inside the
// measured time.
std::vector<std::string> buildPlainFrame(const std::vector<std::string>& titles)
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget;
    for (const std::string& title : titles) {
        auto* page = new QWidget;
        auto* columns = new QHBoxLayout(page);
        columns->addWidget(iconList(kLinks, false, QListView::ListMode));
        auto* right = new QVBoxLayout;
        right->addWidget(iconList(5, false, QListView::IconMode));
        right->addWidget(iconList(kConfigurations, true, QListView::ListMode));
        columns->addLayout(right);
        tabs->addTab(page, QString::fromStdString(title));
    }
    layout->addWidget(tabs);
    layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply |
                                           QDialogButtonBox::Help));
    dialog.show();
    std::vector<std::string> shown;
    for (int i = 0; i < tabs->count(); ++i) {
        // Changing the tab only schedules work; the events that follow do the layout, and the grab
        // renders the whole dialog, so each page is really painted before the next is chosen.
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        dialog.grab();
        shown.push_back(tabs->tabText(i).toStdString());
    }
    return shown;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before the application is built, because Qt chooses its platform plugin at that moment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Each page's set-up asks the TWAIN manager, which lists the SANE devices: only the test backend, so
    // that the machine's network backends probing the LAN do not count as the pages' time.
    setenv("SANE_CONFIG_DIR", KF_BENCH_SANE_CONFIG, 1);
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        kf::core::writeFileAtomically(scanners / "Seven.ini", "[Device]\nClassId=" + kClass + "\nName=" + kScanner +
                                                                  "\nShortName=Seven\nButtons=One,Two,Three,Four,Five,Six,Seven\n");
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE, VIRTUAL_SCANNER_MODULE, CONFIGURE_MODULE}) == 0,
                           "registering the store, the device and the button pages");
        // Has to follow the registration above, since it creates the store by its CLSID.
        prepareStoreAndCache();

        CExeModule module;
        kf::shared::SetResourceModule("TrayWatch");
        kf::ui::testing::ScriptedModalRunner runner;
        // From here on a modal frame runs the script set for it instead of blocking.
        kf::ui::setModalRunner(&runner);
        auto handler = CTrayHandler::make();
        // Describes the same device as the file above: the identifier and the name must match it.
        // The record starts zeroed and each copy leaves out the last byte, so both names stay
        // terminated even if they were too long.
        HardwareRecord scanner{};
        scanner.clsid = *GUID::parse(kClass);
        std::strncpy(scanner.name, kScanner.c_str(), sizeof scanner.name - 1);
        std::strncpy(scanner.shortName, "Seven", sizeof scanner.shortName - 1);
        scanner.flags = 0;
        PanelEnvironment env = defaultPanelEnvironment(handler.get());
        env.workArea = [] { return std::optional<kf::ui::Rect>(); };
        auto* panel = new CKeyfoldPanel(std::make_shared<const HardwareTable>(HardwareTable{scanner}), handler.get(), env);
        kf::bench::require(panel->Show({}), "the panel opens");
        // Checked before the clock starts: with fewer buttons the frame would have fewer pages and
        // the comparison would mean nothing.
        kf::bench::require(panel->buttonEntries().size() == kButtons, "the scanner has seven buttons");

        std::vector<std::string> ourTabs;
        int configurationRows = 0;
        const auto ours = [&] {
            for (int i = 0; i < kOpens; ++i) {
                // Set anew for every open, as a script covers one modal run. It walks all the
                // pages, records their titles and the rows of the configuration list, and ends the
                // frame with Cancel.
                runner.onNextRun([&](kf::ui::ModalSession& session) {
                    kf::ui::PropertyFrame* frame = session.frame();
                    ourTabs.clear();
                    // The frame's last page is the options page: the rows are counted on each button page.
                    for (int page = 0; frame && page < frame->pageCount(); ++page) {
                        frame->selectPage(page);
                        kf::ui::testing::processEvents();
                        // Painted as the anchor's tabs are: grabbed into a pixmap, no conversion.
                        kf::ui::testing::widgetOf(frame->window())->grab();
                        ourTabs.push_back(frame->tabTitle(page));
                        for (const kf::ui::Window& shown : frame->pageArea().children()) {
                            // Hidden pages and pages without a child 207 are passed over, so a
                            // page without this list leaves the last count as it was.
                            if (!shown.isVisible() || !shown.child(207).isWindow()) continue;
                            kf::ui::ListBox list;
                            list.bind(shown.child(207));
                            // Only rows whose item data carries the bit 0x10000 are counted; any
                            // other row in the list does not add to the number. Each button page
                            // overwrites the result, so the check after the timing sees the last
                            // one.
                            int real = 0;
                            for (int row = 0; row < list.getCount(); ++row)
                                if (list.getItemData(row) & 0x10000) ++real;
                            configurationRows = real;
                        }
                    }
                    if (frame) frame->pressCancel();
                });
                // The frame opens inside this call and the script runs there, so the call returns
                // with the frame already cancelled.
                panel->ConfigureButton();
            }
        };
        std::vector<std::string> theirTabs;
        const auto theirs = [&] {
            // Ours runs first in each round, so its titles are normally there to copy. If it
            // showed no page, seven tabs named "Button" stand in, and the comparison below fails.
            for (int i = 0; i < kOpens; ++i) theirTabs = buildPlainFrame(ourTabs.empty() ? std::vector<std::string>(kButtons, "Button") : ourTabs);
        };
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        // Three repeats of two opens make six runs; the 3 must follow the repeat count given to
        // bestTimes.
        kf::bench::require(runner.runs() == 3 * kOpens, "every open showed its frame");
        kf::bench::require(configurationRows == kConfigurations, "the pages list every configuration");
        // Seven buttons and the options page make eight titles. As the anchor copies them, it
        // builds eight full pages, the options tab included.
        kf::bench::require(ourTabs.size() == kButtons + 1 && ourTabs == theirTabs, "both frames show the same seven button tabs and the options tab");
        // A start value above any real time; the best of three is kept, as for the two sides, so
        // that the share compares like with like.
        double store = 1e9;
        for (int i = 0; i < 3; ++i) store = std::min(store, kf::bench::secondsOf([] {
            // As many opens as one timed run of ours has: 2 opens of 7 pages make 14 passes over
            // the store, each reading all 60 configurations, 840 reads in all.
            for (int open = 0; open < kOpens; ++open) storeWork();
        }));
        kf::bench::report("configure-frame-open button pages 7 x60 configurations x30 links x2", times, "QDialog+QTabWidget", 3.0);
        // For information only, with no target: 0.3 s of store calls against 1.2 s for ours prints
        // 25 %.
        std::printf("store calls alone %.3f s, %.0f %% of ours\n", store, 100.0 * store / times.ours);
        // The panel's window is taken down while the handler and the module it was made with still
        // exist, and the runner is unhooked before it goes out of scope.
        panel->destroyWindow();
        kf::ui::setModalRunner(nullptr);
    });
}
