// The hardware page in this process over a bus proxy of TrayWatch's tray handler, as another program opens
// it: DeviceService (stand-alone) and TrayWatch (offscreen) run on the private bus over virtual scanners,
// one of them a scanner of three units, one of them a workgroup unit. The page is created through the
// class table from the registered Configure module.
#include "interfaces/UserNoticeNames.h"
#include "interfaces/ITrayHandler.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"
#include "platform/service/testing/ForegroundService.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kf::ui;
using namespace kf::ui::testing;

// The ids tie the tests to the scanner files written in SetUp; kPlain is also the id that the lock
// test passes to the handler.
const std::string kPlain = "{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F11}";
const std::string kUnits = "{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F12}";
const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";
// The page is known here only by its class id, which the registered Configure module has to
// provide.
constexpr CLSID kHardwarePage = makeGuid("9ED9A564-66F6-4CC0-B00E-22F8820953C5");
// Control ids in the page's window, by which openPage and clickRefresh find the tree and the
// button.
constexpr int kScannerTree = 211;
constexpr int kRefreshButton = 214;

// Polls the condition every 20 ms, handling the GUI thread's events, for up to 20 s.
bool waitFor(const std::function<bool()>& condition)
{
    // A steady clock, so setting the system time can't shorten or lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The condition is tried before any waiting, so one that already holds returns at once. It may
    // do work of its own: with count() each try also refreshes the table.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Waits and handles events in one step; a plain sleep would hold up whatever the GUI
        // thread has to deliver.
        processEvents(20ms);
    }
    return true;
}

// SetUp brings up a complete system for each test, and its order counts: scanner files,
// registrations and log settings first, then the service, then the handler object, which needs the
// running tray.
class HardwarePageOverTheBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // After a skip TearDown still runs, with no frame, no handler and m_service at 0.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        // Set before any program is started, so the service and the tray inherit it and need no
        // display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The files must be in place before the service starts, as the scanners they describe are
        // expected in its first table.
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        kf::core::writeFileAtomically(scanners / "Plain.ini",
                                      "[Device]\nClassId=" + kPlain + "\nName=Plain One\nShortName=One\nButtons=Scan\n");
        // One device with three units. Units 1 and 2 are listed by the device's name and their
        // number, and unit 500 by its own label, Front Desk. With Plain One and the demo scanner
        // that makes the five rows awaited below.
        kf::core::writeFileAtomically(scanners / "Units.ini", "[Device]\nClassId=" + kUnits +
                                                                  "\nName=Front Office\nShortName=Office\nUnits=1,2,500\n"
                                                                  "Buttons=Scan\n[Unit 500]\nLabel=Front Desk\n");
        // The modules are loaded by class id later on, both here and in the started programs, so
        // they are registered first; a failure names its module.
        for (const char* module : {KF_REGISTRY_MODULE, VIRTUAL_SCANNER_MODULE, CONFIGURE_MODULE})
            ASSERT_EQ(kf::com::runRegistrar({module}), 0) << module;
        // The two programs register themselves, each with a switch of its own.
        ASSERT_EQ(kf::testing::runProgram({TRAYWATCH, "-RegServer"}), 0);
        ASSERT_EQ(kf::testing::runProgram({DEVICE_SERVICE, "-RegComServer"}), 0);
        // The log has to be switched on before the tray starts, because its text is how this test
        // learns that the tray is ready.
        auto tray = kf::registry::Key::create(HKEY_LOCAL_MACHINE, kProducts + "TrayWatch");
        tray.writeDword("LogEnabled", 1);
        tray.writeString("LogFile", logFile.string());

        // A result above 0 is kept for TearDown, which ends the service with it.
        m_service = kf::service::testing::startForegroundService({DEVICE_SERVICE, "-StandAlone"}, "keyfold4-monitor.service");
        ASSERT_GT(m_service, 0) << "the service did not come up";
        // A started service doesn't mean a filled table: the wait ends when the tray has logged
        // its first finished refresh.
        ASSERT_TRUE(waitFor([&] { return log().find("CTrayHandler::RefreshHardware FINISHED") != std::string::npos; }))
            << "the tray did not start";

        // The handler lives in the tray's process. Its remoting is registered here first, so that
        // the creation below can hand out a proxy for it.
        registerTrayHandlerRemoting();
        ASSERT_EQ(CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, ITrayHandler::iid, handler.putVoid()), S_OK);
        // A client's handler object reads the service's table when asked, quietly. Beside the test's
        // scanners the installation's demo scanner is always there.
        ASSERT_TRUE(waitFor([&] { return count() == 5; })) << "the tray's table has " << count() << " rows";
    }
    void TearDown() override
    {
        // The page goes before the handler it works on, and the handler before the service behind
        // it. In the opposite order the page or the proxy would outlive the process it talks to.
        if (frame) frame->close(IDCANCEL);
        frame.reset();
        // Lets events still queued for the closed frame run while the handler exists.
        processEvents();
        handler = nullptr;
        kf::service::testing::endForegroundService(m_service);
    }

    std::string log() const
    {
        // With the error code exists doesn't throw. A log that isn't there yet reads as empty
        // text, so the wait for the tray simply goes on.
        std::error_code error;
        return fs::exists(logFile, error) ? kf::core::readFile(logFile) : std::string();
    }
    // The rows of the proxy's table after it has read the service's table again.
    LONG count()
    {
        // Asks for the refresh first, since the count comes from the proxy's table and that
        // changes only when it is read again.
        handler->RefreshHardware(-1);
        // A failed call returns -1, which no awaited count equals, so waitFor keeps trying.
        LONG rows = -1;
        return handler->GetCount(&rows) == S_OK ? rows : -1;
    }

    // The page in a frame of this process, its one object the proxy.
    void openPage()
    {
        PropertyFrameParams params;
        params.caption = "Hardware";
        // The page receives the proxy just as any object a frame is opened for, through IUnknown.
        params.objects = {ComPtr<IUnknown>(static_cast<IUnknown*>(handler.get()))};
        params.pages = {kHardwarePage};
        frame = std::make_unique<PropertyFrame>(params);
        ASSERT_EQ(frame->create(), S_OK);
        // The frame has to make the page from its class id; a count of 0 would mean that this
        // failed although create succeeded.
        ASSERT_EQ(frame->pageCount(), 1) << "the page class is registered";
        frame->window().show(SW_SHOW);
        processEvents();
        // The page's window is the single child of the page area. Its controls are then reached by
        // their ids, as the test has no access to the page's class.
        const std::vector<Window> pages = frame->pageArea().children();
        ASSERT_EQ(pages.size(), 1u);
        page = pages[0];
        scannerTree.bind(page.child(kScannerTree));
    }
    void clickRefresh()
    {
        click(page.child(kRefreshButton));
        processEvents();
    }
    // The scanner tree as lines: two blanks per level, the text and the image in brackets.
    std::vector<std::string> treeLines() const
    {
        std::vector<std::string> lines;
        // Goes through siblings in a loop and through children by calling itself, so each item is
        // followed by its subtree. It is a std::function because a lambda can't call itself by
        // name. An item of 0 ends a level; depth 2 gives four blanks, as in the line of a lock's
        // holder.
        std::function<void(TreeItem, int)> walk = [&](TreeItem item, int depth) {
            for (; item != 0; item = scannerTree.getNextSibling(item)) {
                lines.push_back(std::string(2 * static_cast<std::size_t>(depth), ' ') + scannerTree.getItemText(item) + " [" +
                                std::to_string(scannerTree.getItemImage(item)) + "]");
                walk(scannerTree.getChild(item), depth + 1);
            }
        };
        walk(scannerTree.getRoot(), 0);
        return lines;
    }
    // The scanner lines, without the host line.
    std::vector<std::string> scannerLines() const
    {
        // The first line is the host, whose text depends on the machine; without it the rest can
        // be compared exactly. An empty tree stays an empty list.
        std::vector<std::string> lines = treeLines();
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }

    // Declared first on purpose: members are initialised in this order, and logFile asks for the
    // root's path. It is also destroyed last, after the frame and the handler.
    kf::testing::TempRoot m_root;
    fs::path logFile = kf::core::keyfoldRoot() / "TrayWatch.log";
    int m_service = 0;
    ComPtr<ITrayHandler> handler;
    std::unique_ptr<PropertyFrame> frame;
    Window page;
    TreeView scannerTree;
};

TEST_F(HardwarePageOverTheBus, ListsEveryUnitAndTheWorkgroupUnitAsAWorkgroupScanner)
{
    openPage();
    const std::vector<std::string> lines = treeLines();
    ASSERT_FALSE(lines.empty());
    // Only the beginning and the end are compared, since the text in the brackets differs from
    // machine to machine.
    EXPECT_EQ(lines[0].rfind("Local Host (", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(") [0]")) << lines[0];
    // The images tell the kinds apart: the local scanners have 1 and unit 500 has 2. The units
    // follow each other in the order of the Units line.
    EXPECT_EQ(scannerLines(), (std::vector<std::string>{
                                  "  Keyfold Virtual Scanner [1]",
                                  "  Plain One [1]",
                                  "  Front Office #1 [1]",
                                  "  Front Office #2 [1]",
                                  "  Front Desk [2]",
                              }));
}

TEST_F(HardwarePageOverTheBus, AVanishedUnitLeavesTheTreeOnRefresh)
{
    openPage();
    ASSERT_EQ(scannerLines().size(), 5u);
    // Takes unit 1 away while the system runs; its two sister units must remain.
    ASSERT_EQ(kf::testing::runProgram({KFSCANNER, "fault", "Front Office #1", "vanish"}), 0);
    // Signals the change by its named object, as a real change of devices would be announced.
    ASSERT_EQ(kf::testing::runProgram({KFOBJ, "set", kNetDeviceStatusChangedName}), 0);
    // The change reaches the table through other processes, so it is awaited and not checked once.
    ASSERT_TRUE(waitFor([&] { return count() == 4; })) << "the proxy's table keeps " << count() << " rows";
    // The table already has 4 rows while the tree still shows 5: the page reads the table only
    // when it is filled or refreshed.
    EXPECT_EQ(scannerLines().size(), 5u) << "a page behind a proxy hears of no change";

    clickRefresh();
    EXPECT_EQ(scannerLines(), (std::vector<std::string>{
                                  "  Keyfold Virtual Scanner [1]",
                                  "  Plain One [1]",
                                  "  Front Office #2 [1]",
                                  "  Front Desk [2]",
                              }));
}

TEST_F(HardwarePageOverTheBus, ALocalLockShowsItsHolderAfterRefresh)
{
    openPage();
    // The lock names the scanner by its class id and the user by a text; "TWAIN" is shown in the
    // tree as "using Twain".
    ASSERT_EQ(handler->LocalHardwareLock(kPlain, "TWAIN"), S_OK);
    clickRefresh();
    const std::string account = kf::core::userName();
    // With an empty name the expected line would check nothing about the holder.
    ASSERT_FALSE(account.empty());
    // The holder is one level below its scanner, and the other scanners keep their lines
    // unchanged.
    EXPECT_EQ(scannerLines(), (std::vector<std::string>{
                                  "  Keyfold Virtual Scanner [1]",
                                  "  Plain One [1]",
                                  "    " + account + " using Twain [9]",
                                  "  Front Office #1 [1]",
                                  "  Front Office #2 [1]",
                                  "  Front Desk [2]",
                              }));
}

} // namespace
