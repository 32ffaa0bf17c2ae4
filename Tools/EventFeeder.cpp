// EventFeeder: starts a button job of the running tray program on a job file or on image files instead of
// a scan. It builds the injected event string from its command line and hands it to the tray program's
// handler on the caller's own session bus, after a quiet refresh of the tray's device table.
//
// Exit codes (a process sees them modulo 256): 0 delivered, -1 (255) the tray program does not run,
// -2 (254) usage shown (the short usage on standard error when no argument is given), no file named or a
// value refused, -3 (253) the tray handler cannot be created,
// -5 (251) a call of the device service or the tray handler failed, -7 (249) HardwareStatus cannot be created.
#include "Tools/InjectedEvent.h"
#include "interfaces/IHardwareStatus.h"
#include "interfaces/ITrayHandler.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Log.h"
#include "platform/ipc/Activation.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kDelivered = 0;
constexpr int kTrayNotRunning = -1;
constexpr int kUsage = -2;
constexpr int kNoTrayHandler = -3;
constexpr int kCallFailed = -5;
constexpr int kNoHardwareStatus = -7;

constexpr const char* kUsageText =
    "Usage:\r\n"
    "EventFeeder [-s \"Scanner Friendly Name\"] [-b \"Button Name\"] [-n \"Button Number\"] (-f \"absolute job file name\" | -i \"absolute filename\" [\"absolute filename\" [...]])\r\n"
    "\r\n"
    "Where:\r\n"
    "-s     Scanner friendly name. If only 1 scanner is installed this is not required\r\n"
    "-b     Scanner button name to scan to, as seen in KF4. If not specified, uses the first button\r\n"
    "-n     Scanner button number to scan to in Trevalon format (ex: F01)\r\n"
    "-f     Absolute path to job file that has 1 image per line\r\n"
    "-i     Absolute path to an image on disk, any number of images can be added here as long as they are space separated\r\n";

// Without any argument: what to type, on standard error, for the user at a terminal or the script's log.
constexpr const char* kShortUsage =
    "usage: EventFeeder [-s SCANNER] [-b EVENT | -n NUMBER] (-f JOBFILE | -i IMAGE [IMAGE ...])\n"
    "  -s SCANNER  the scanner's name as the panel shows it (not needed with one scanner)\n"
    "  -b EVENT    the event's name as the button's page shows it; without -b the scanner's first event\n"
    "  -n NUMBER   the button's number (F01)\n"
    "  -f JOBFILE  absolute path of a job file holding one image path a line\n"
    "  -i IMAGE    absolute paths of images; -i takes every argument after it\n"
    "  -h          the full usage\n"
    "exit codes: 0 the tray program took the event, 255 no tray program runs in your session,\n"
    "  254 usage (no file named, or a value refused), 253 the tray program's handler cannot be reached,\n"
    "  251 the tray program refused the event or a call failed, 249 the device service does not answer\n"
    "example: /usr/lib/keyfold4/EventFeeder -s \"Keyfold Virtual Scanner\" -b \"Scan to folder\" -i \"$HOME/page1.jpg\"\n";

bool hasDisplay()
{
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// The box where the user has a display; standard output otherwise (started from a script, nobody could
// close the box).
int showUsage(int& argc, char** argv)
{
    if (hasDisplay()) {
        kf::ui::Application application(argc, argv);
        kf::ui::messageBox(kf::ui::Window(), kUsageText, "Usage", kf::ui::MB_OK);
    } else {
        std::fputs(kUsageText, stdout);
    }
    return kUsage;
}

bool trayIsRunning()
{
    const HANDLE active = OpenEvent(SYNCHRONIZE, FALSE, "KF4Active");
    if (!active) return false;
    CloseHandle(active);
    return true;
}

int deliver(const std::string& eventString)
{
    registerHardwareStatusRemoting();
    registerTrayHandlerRemoting();

    LONG count = 0;
    {
        ComPtr<IHardwareStatus> status;
        if (FAILED(CoCreateInstance(CLSID_HardwareStatus, nullptr, CLSCTX_LOCAL_SERVER, IID_IHardwareStatus, status.putVoid())))
            return kNoHardwareStatus;
        if (FAILED(status->Count(&count))) return kCallFailed;
    }

    // Only the tray of this user's own session bus is reached.
    const std::string moniker = "Session:Console!clsid:" + CLSID_TrayHandler.toString().substr(1, 36);
    ComPtr<IClassFactory> factory;
    ComPtr<ITrayHandler> tray;
    if (FAILED(CoGetObject(moniker.c_str(), nullptr, IID_IClassFactory, factory.putVoid())) ||
        FAILED(factory->CreateInstance(nullptr, IID_ITrayHandler, tray.putVoid())))
        return kNoTrayHandler;

    if (FAILED(tray->RefreshHardware(-count))) return kCallFailed;
    LONG handled = 0;
    if (FAILED(tray->EventNotification(eventString, &handled))) return kCallFailed;
    return kDelivered;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(kShortUsage, stderr);
        return kUsage;
    }
    const std::vector<std::string> arguments(argv, argv + argc);
    if (kf::tools::asksForUsage(arguments)) return showUsage(argc, argv);
    if (!trayIsRunning()) return kTrayNotRunning;

    const auto event = kf::tools::buildInjectedEvent(arguments);
    if (!event.text) {
        if (event.error == kf::tools::InjectedEventError::UnsafeValue)
            kf::core::logWarning("EventFeeder: refused a value that would change the event's meaning: " + event.refused);
        return kUsage;
    }
    return deliver(*event.text);
}
