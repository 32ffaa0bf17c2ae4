// TrayWatch: the tray program. A local server of TrayHandler in the user's session; it lives while a
// client holds a handler or a job keeps it busy.
//
// Threads: the process's first thread runs the Qt GUI loop and every window. The program's main thread
// is a plain thread: it registers TrayHandler (bus calls arrive on it), runs the job loop and, once the
// shutdown monitor ends that loop, ends the GUI loop.
#include "interfaces/IHardwareStatus.h"
#include "interfaces/IKF4Scan.h"
#include "interfaces/ITrayHandler.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "interfaces/TrayMessages.h"
#include "platform/com/Activation.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/ipc/LocalServer.h"
#include "platform/msg/Message.h"
#include "platform/service/Desktop.h"
#include "platform/ui/Application.h"
#include "shared/ResourceStrings.h"
#include "shared/LinkLog.h"
#include "shared/StoredPassword.h"
#include "tray/AgentFailureWatch.h"
#include "tray/DesktopStarts.h"
#include "tray/ExeModule.h"
#include "tray/HandedDocuments.h"
#include "tray/Switches.h"
#include "tray/TrayHandler.h"
#include "tray/TrayRegistration.h"
#include "tray/TrayWindow.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

using namespace kf::tray;

namespace {

constexpr LONG kSimulateAddress = 0x9999;
// How long the configuration asked for by the menu entry waits for the tray's window: the device service
// starts the tray's work when it reaches the program.
constexpr std::chrono::seconds kConfigureWait{60};
constexpr LONG kStandAloneAddress = 0x7777;

int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "TrayWatch: %s failed: %s (0x%08X)\n", what, kf::core::messageForHResult(hr).c_str(),
                 static_cast<unsigned>(hr));
    return 1;
}

// Opens the configuration as the tray menu's hardware command does; false while the tray has no window.
bool openConfiguration()
{
    const HWND tray = Module().trayWindow.load();
    return tray && PostMessage(tray, WM_COMMAND, kCommandShowHardware, 0);
}

// Entry steps 3 to 8 on the main thread.
int runMainThread(CExeModule& module, Switch option)
{
    CoInitialize(nullptr);
    module.setMainThreadId(kf::core::currentThreadId());
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists before anyone posts to it
    if (!module.StartMonitor()) kf::core::logError("TrayWatch: the shutdown monitor cannot be started");
    DWORD cookie = 0;
    const HRESULT hr = kf::ipc::registerClassObject(trayHandlerEntry(), kf::ipc::ClassUse::Multiple, &cookie);
    if (FAILED(hr)) {
        CoUninitialize();
        return fail("registering TrayHandler", hr);
    }

    // Once the handler answers its clients: documents handed to desktop programs days ago go.
    removeOldHandedDocuments();

    // A failed upload agent's job shows as a failure status while the tray runs.
    std::unique_ptr<AgentFailureWatch> agentFailures;
    std::filesystem::path logRoot;
    try {
        if (kf::agents::LinkLog::GetLogFolder(logRoot, true)) agentFailures = std::make_unique<AgentFailureWatch>(logRoot);
        else kf::core::logWarning("TrayWatch: no link log folder: failed agent jobs show no status");
    } catch (const std::exception& error) {
        kf::core::logWarning(std::string("TrayWatch: failed agent jobs show no status: ") + error.what());
    }

    ComPtr<CTrayHandler> handler;
    if (option == Switch::Simulate || option == Switch::StandAlone) {
        const LONG address = option == Switch::Simulate ? kSimulateAddress : kStandAloneAddress;
        handler = CTrayHandler::make();
        handler->Initialize(address);
        if (address != kStandAloneAddress) handler->RefreshHardware(address);
    }

    while (GetMessage(&msg, nullptr, 0, 0)) {
        DispatchMessage(&msg);
        if (!msg.hwnd && msg.message == WM_PROCESSJOB) module.ProcessJob(static_cast<DWORD>(msg.wParam));
    }

    kf::ipc::revokeClassObject(cookie);
    agentFailures.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    handler = nullptr;
    if (const std::size_t dropped = module.DiscardJobs())
        kf::core::logInfo("TrayWatch: " + std::to_string(dropped) + " queued jobs dropped at exit");
    module.CloseDevices();
    CoUninitialize();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const Switch option = parseSwitches(joinArguments(argc, argv));
    CExeModule module;
    registerTrayHandlerRemoting();
    registerHardwareStatusRemoting();
    kf::scan::registerKF4ScanRemoting();
    // The default profiles ask the link broker for its link cache through the settings store.
    kf::link::registerLinkBrokerRemoting();
    kf::shared::SetResourceModule("TrayWatch");

    if (option == Switch::RegServer || option == Switch::UnregServer) {
        std::error_code ec;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return fail("finding the program's path", E_FAIL);
        const HRESULT hr = option == Switch::RegServer ? registerTrayWatch(program) : unregisterTrayWatch(program);
        return FAILED(hr) ? fail(option == Switch::RegServer ? "RegServer" : "UnregServer", hr) : 0;
    }

    module.configureLog(readTrayLogSettings());
    // Started by the desktop, the tray program tells programs started outside the session (the device service
    // of a user unit) which display and desktop it runs on.
    kf::service::publishSessionEnvironment();
    kf::ui::Application application(argc, argv);
    // A start from the desktop while the session's tray program runs hands its request to that one and
    // ends; a start by activation is a client's, which the bus names sort out.
    DesktopStarts desktopStarts(openConfiguration, kConfigureWait);
    const bool fromDesktop = !isStartedByActivation(joinArguments(argc, argv));
    if (fromDesktop && (option == Switch::None || option == Switch::Configure) &&
        desktopStarts.handToRunningTray(option == Switch::Configure ? kConfigureRequest : kStartRequest))
        return 0;
    desktopStarts.listen();
    if (option == Switch::Configure) desktopStarts.configure();
    // Started by the desktop, a user is there: the password key moves into the keyring now (the keyring may
    // ask to be unlocked), never later in a job. Off the GUI thread; each keyring call is bounded.
    std::thread keyMove;
    if (fromDesktop) keyMove = std::thread([] { kf::agents::UserKey::moveKeyFileIntoKeyring(); });
    int exitCode = 0;
    std::thread mainThread([&] {
        exitCode = runMainThread(module, option);
        kf::ui::Application::quit(exitCode);
    });
    application.exec();
    mainThread.join();
    if (keyMove.joinable()) keyMove.join();
    return exitCode;
}
