// The redaction page on 500 areas, offscreen over the real store: activated in a frame (the text parsed,
// 2,500 cells shown) and applied (the text composed again), 20 rounds. Anchor, in the same run: a plain
// QTableWidget filled with the same 2,500 cell texts and read back into the same text, 20 times.
#include "BenchSupport.h"

#include "config/ConfigureState.h"
#include "config/KeyfoldRedaction.h"
#include "config/RedactionList.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QTableWidget>

namespace {

namespace fs = std::filesystem;
using namespace kf::config;

// The same name goes into the device's ini file, the registry path of its profile and the calls on
// the store, so all of these have to agree.
const std::string kScanner = "Bench Scanner";
const std::string kClass = "{6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C72}";
constexpr int kRounds = 20;
constexpr int kAreas = 500;

std::string areaText()
{
    RedactionList list;
    list.enabled = true;
    list.colour = 0x0000FF;
    // Apart from the side, which cycles through 0, 1 and 2, each number is a multiple of 10: area
    // 7 gets 1, 70, 140, 1070 and 460.
    for (int i = 0; i < kAreas; ++i)
        list.areas.push_back({i % 3, 10 * i, 20 * i, 1000 + 10 * i, 250 + 30 * i}); // whole hundredths: cells keep them
    return ComposeRedactionText(list);
}

// The anchor: the same cells in a plain table, read back and composed as the page composes them.
std::string plainTable(const RedactionList& list)
{
    QTableWidget table(static_cast<int>(list.areas.size()), 5);
    table.show();
    // Indexed by the area's side, so a side must be 0, 1 or 2; areaText keeps to that with i % 3.
    const char* sides[] = {"Front", "Back", "Both"};
    for (int r = 0; r < table.rowCount(); ++r) {
        const RedactionArea& a = list.areas[static_cast<std::size_t>(r)];
        table.setItem(r, 0, new QTableWidgetItem(sides[a.side]));
        const LONG values[] = {a.left, a.top, a.width, a.height};
        for (int c = 0; c < 4; ++c)
            table.setItem(r, c + 1, new QTableWidgetItem(QString::fromStdString(RedactionCellText(values[c], false))));
    }
    // Lets Qt handle the pending show and paint events, so the table's display is part of the
    // anchor's time, as the frame's is of the page's.
    QApplication::processEvents();
    RedactionList back;
    back.enabled = list.enabled;
    back.colour = list.colour;
    for (int r = 0; r < table.rowCount(); ++r) {
        const std::string side = table.item(r, 0)->text().toStdString();
        RedactionArea a;
        // Text other than "Back" or "Both" counts as front; a label that failed to survive the
        // table would therefore show up only in the final text comparison.
        a.side = side == "Back" ? kRedactBack : side == "Both" ? kRedactBoth : kRedactFront;
        // Same order as values above, so column c + 1 goes back into the field it was filled from.
        LONG* fields[] = {&a.left, &a.top, &a.width, &a.height};
        for (int c = 0; c < 4; ++c) *fields[c] = ReadRedactionCell(table.item(r, c + 1)->text().toStdString(), false).value;
        back.areas.push_back(a);
    }
    return ComposeRedactionText(back);
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the Application is built, because Qt picks its platform plugin at that
    // point; the last argument overrides a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE}) == 0, "registering the store");
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        // The ini file is in place before the scanner module is registered, and carries the class
        // id that SetActiveHardware is given below.
        kf::core::writeFileAtomically(scanners / "Bench.ini", "[Device]\nClassId=" + kClass + "\nName=" + kScanner + "\nCapabilities=DUPLEX\n");
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, VIRTUAL_SCANNER_MODULE}) == 0, "registering the scanner");
        // Written before LoadConfigInfo runs, so that the scanner has a profile and
        // SetActiveConfig(0) has an entry to select.
        kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\ScanProfiles\\Office")
            .writeString("Name", "Office");
        ComPtr<IKeyfoldConfig> store;
        kf::bench::require(SUCCEEDED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid())),
                           "the settings store");
        store->SetActiveHardware(GUID::parse(kClass).value(), kScanner.c_str());
        LONG count = 0;
        store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count);
        store->SetActiveConfig(0);
        _KFCONFIG* config = nullptr;
        kf::bench::require(store->GetActiveConfig(&config) == S_OK && config, "the configuration");
        // The page size and flag are set through the pointer the store handed out, once, before
        // the timed rounds.
        config->PageWidth = 8500;
        config->PageHeight = 11000;
        config->flags |= KFCNFGFLAG_RETRY; // Apply writes the text even untouched
        // The frame takes its objects as IUnknown, so the store is asked for that interface once,
        // outside the timing.
        ComPtr<IUnknown> identity;
        store->QueryInterface(IUnknown::iid, identity.putVoid());

        const std::string text = areaText();
        // The anchor starts from this parsed list, so parsing is not in its time, whereas the page
        // parses the text anew in every round.
        const RedactionList list = ParseRedactionText(text);
        std::string ourText;
        const auto ours = [&] {
            for (int i = 0; i < kRounds; ++i) {
                // The page takes its text from this shared state, so it has to be set before the
                // frame is created.
                configureState().RedactionSetting = text;
                kf::ui::PropertyFrameParams params;
                params.objects = {identity};
                params.pages = {CLSID_KeyfoldRedaction};
                kf::ui::PropertyFrame frame(params, [](const CLSID&, ComPtr<kf::ui::IPropertyPage>& made) {
                    made = CKeyfoldRedaction::make();
                    return S_OK;
                });
                kf::bench::require(frame.create() == S_OK, "the redaction page's frame");
                frame.window().show(kf::ui::SW_SHOW);
                kf::ui::testing::processEvents();
                // Emptied once the page is showing, so text found here after Apply must have been
                // written by Apply and cannot be the input left over.
                configureState().RedactionSetting.clear();
                kf::bench::require(frame.apply(), "Apply");
                ourText = configureState().RedactionSetting;
            }
        };
        std::string theirText;
        const auto theirs = [&] {
            for (int i = 0; i < kRounds; ++i) theirText = plainTable(list);
        };
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        // Compared after the timing, on the text of the last round of each side: both must match
        // the input exactly, or the times would compare unequal work.
        kf::bench::require(ourText == text, "the page writes back the text it read");
        kf::bench::require(theirText == text, "the table gives the same text");
        kf::bench::report("redaction page x20, 500 areas (2,500 cells), activate and apply", times, "QTableWidget", 2.0);
    });
}
