// The folder command's button menu: from process start to the menu shown (offscreen), with 4 devices of
// 100 event keys each, 10 of them folder buttons, and the device service running on the private bus (it
// also lists the installation's demo device, which has no folder button and shows greyed). Ours: a
// fresh process creates Kf4FolderVerb through the class table, prepares it for a folder (device table and
// registry) and shows the buttons submenu through the dialog kit, as FolderVerbAction does. Anchor, in the
// same run: a fresh plain Qt process showing a QMenu of the same device submenus with the same 40 texts.
#include "BenchSupport.h"

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "platform/ui/Menu.h"
#include "settings/ProductKey.h"
#include "shellext/Kf4FolderVerb.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Files.h"
#include "platform/service/testing/ForegroundService.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int kDevices = 4;
constexpr int kEvents = 100;
constexpr int kButtons = 10;
const std::string kFolderLink = "{9EF5673A-1BA9-434D-9D2D-0245F979F705}";

std::string deviceName(int d) { return "Bench Desk " + std::to_string(d); }
std::string eventKey(int e) { return "E" + std::to_string(100 + e); }
bool isFolderButton(int e) { return e % (kEvents / kButtons) == 0; }
std::string buttonText(int e) { return "Button " + std::to_string(e) + " (" + eventKey(e) + " Button)"; }

const std::string kDemoDevice = "Keyfold Virtual Scanner";

// The settings and devices; answers the running device service's pid.
int prepareWorld()
{
    const auto scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
    std::filesystem::create_directories(scanners);
    for (int d = 0; d < kDevices; ++d) {
        kf::core::writeFileAtomically(scanners / ("Bench" + std::to_string(d) + ".ini"),
                                      "[Device]\nClassId={5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F0" + std::to_string(d) + "}\nName=" +
                                          deviceName(d) + "\nButtons=Scan\n");
        for (int e = 0; e < kEvents; ++e) {
            auto key = kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath(deviceName(d), "EventProfiles", eventKey(e)));
            key.writeString("Link", isFolderButton(e) ? kFolderLink : "{11111111-2222-3333-4444-555555555555}");
            key.writeString("Name", "Button " + std::to_string(e));
            key.writeString("ScanConfig", "*CONFIG*");
        }
    }
    kf::bench::runOrThrow({KF_REGSVR, FOLDERVERB_MODULE, VIRTUAL_SCANNER_MODULE});
    kf::bench::runOrThrow({DEVICE_SERVICE, "-RegComServer"});
    const int service = kf::service::testing::startForegroundService({DEVICE_SERVICE, "-StandAlone"}, "keyfold4-monitor.service");
    kf::bench::require(service > 0, "the device service runs");
    return service;
}

// Child side: tells the parent that the menu is up, then ends at once.
int reportShownAndEnd()
{
    const bool shown = QApplication::activePopupWidget() != nullptr;
    const char byte = shown ? 'S' : 'F';
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, &byte, 1);
    ::_exit(shown ? 0 : 1);
}

int runOurs(int argc, char** argv)
{
    kf::ui::Application application(argc, argv);
    ComPtr<IShellExtInit> init;
    if (FAILED(CoCreateInstance(CLSID_Kf4FolderVerb, nullptr, CLSCTX_INPROC_SERVER, IShellExtInit::iid, init.putVoid()))) return 1;
    if (FAILED(init->Initialize({"/srv/scans"}))) return 1;
    ComPtr<IContextMenu> menu;
    if (FAILED(init->QueryInterface(IContextMenu::iid, menu.putVoid()))) return 1;
    kf::ui::Menu top = kf::ui::Menu::createPopup();
    menu->QueryContextMenu(top, 0, 1, 0xFFFF, 0);
    const kf::ui::Menu buttons = top.subMenu(1).subMenu(2);
    // The menu must hold the same texts as the anchor's before its time counts.
    int texts = 0;
    for (int d = 0; d < buttons.itemCount(); ++d) {
        const kf::ui::Menu device = buttons.subMenu(d);
        for (int b = 0; b < device.itemCount(); ++b)
            if (device.itemText(static_cast<unsigned>(b), kf::ui::MF_BYPOSITION) == buttonText(b * (kEvents / kButtons))) ++texts;
    }
    if (texts != kDevices * kButtons) return 1;
    QTimer::singleShot(0, [] { reportShownAndEnd(); });
    kf::ui::trackPopupMenu(buttons, kf::ui::TPM_RETURNCMD, {10, 10}, kf::ui::Window());
    return 1;
}

int runPlain(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMenu menu;
    for (int d = 0; d < kDevices; ++d) {
        QMenu* device = menu.addMenu(QString::fromStdString(deviceName(d)));
        for (int e = 0; e < kEvents; ++e)
            if (isFolderButton(e)) device->addAction(QString::fromStdString(buttonText(e)));
    }
    menu.addAction(QString::fromStdString(kDemoDevice))->setEnabled(false);
    QTimer::singleShot(0, [] { reportShownAndEnd(); });
    menu.exec(QPoint(10, 10));
    return 1;
}

// Starts this program in the given role and waits for its menu.
void showMenuInChild(const char* role)
{
    int output[2];
    kf::bench::require(::pipe(output) == 0, "pipe");
    const int pid = kf::testing::startProgram({"/proc/self/exe", role}, -1, output[1]);
    ::close(output[1]);
    char byte = 0;
    const bool read = ::read(output[0], &byte, 1) == 1;
    ::close(output[0]);
    const int status = kf::testing::waitProgram(pid);
    kf::bench::require(read && byte == 'S' && status == 0, std::string(role) + " showed its menu");
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc == 2 && std::strcmp(argv[1], "--ours") == 0) return runOurs(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--plain") == 0) return runPlain(argc, argv);
    return kf::bench::runBenchmark([] {
        if (!kf::testing::hasPrivateBus()) throw std::runtime_error("needs the dbus_session fixture (run through ctest)");
        kf::testing::TempRoot root;
        const int service = prepareWorld();
        try {
            const auto times = kf::bench::bestTimes(5, [] { showMenuInChild("--ours"); }, [] { showMenuInChild("--plain"); });
            kf::bench::report("folderverb-menu 4 devices x 10 buttons of 100 events", times, "QMenu", 2.5);
        } catch (...) {
            kf::service::testing::endForegroundService(service);
            throw;
        }
        kf::service::testing::endForegroundService(service);
    });
}
