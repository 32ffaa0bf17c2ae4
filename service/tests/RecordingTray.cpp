// A tray program for the device service's tests: serves TrayHandler and writes every call it gets as one
// line to "recording-tray.log" below KEYFOLD_ROOT. "-RegServer" registers it as the TrayHandler class.
// With RECORDING_TRAY_HANGS_IN set, a call whose line begins with that text is recorded and never answered.
#include "interfaces/ITrayHandler.h"
#include "platform/com/ComObject.h"
#include "platform/com/LocalServer.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/ipc/LocalServer.h"
#include "platform/msg/Message.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Opens, appends and closes for each line, so a test polling the log sees a call as soon as it is
// recorded, even when that call then hangs. The mutex keeps threads of this process apart, and the
// leading process id tells the lines of several trays apart.
void record(const std::string& line)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const auto file = kf::core::keyfoldRoot() / "recording-tray.log";
    // Mode "a" keeps what earlier trays wrote, and "e" sets close-on-exec so a child program does
    // not inherit the handle.
    if (std::FILE* out = std::fopen(file.c_str(), "ae")) {
        std::fprintf(out, "%d %s\n", kf::core::currentProcessId(), line.c_str());
        std::fclose(out);
    }
}

// Negative values print as their unsigned bit pattern: -1 becomes 0xFFFFFFFF, ten characters,
// which fits the buffer.
std::string hex(LONG value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

class RecordingTray final : public kf::com::ComObject<RecordingTray, ITrayHandler> {
public:
    // The cast logs the address unsigned, so -1 reads 4294967295 instead of a negative number.
    HRESULT Initialize(LONG Address) override { return note("Initialize " + std::to_string(static_cast<std::uint32_t>(Address))); }
    HRESULT UnInitialize() override { return note("UnInitialize"); }
    HRESULT RefreshHardware(LONG DeviceCount) override { return note("RefreshHardware " + std::to_string(DeviceCount)); }
    HRESULT EventNotification(const BSTR& eventstr, LONG* handled) override
    {
        // handled is only read, so the caller's value stays as it was; a null pointer is logged as
        // 0xFFFFFFFF.
        return note("EventNotification " + eventstr + " " + hex(handled ? *handled : -1));
    }
    HRESULT SetActiveEvent(LONG event) override { return note("SetActiveEvent " + std::to_string(event)); }
    HRESULT RefreshEventConfig(LONG event) override { return note("RefreshEventConfig " + std::to_string(event)); }
    HRESULT HardwareLock(const BSTR& hw, const BSTR& usr, DWORD cookie, LONG Address) override
    {
        return note("HardwareLock " + hw + " | " + usr + " | " + std::to_string(cookie) + " " + std::to_string(Address));
    }
    HRESULT HardwareRelease(const BSTR& hw) override { return note("HardwareRelease " + hw); }
    HRESULT LocalHardwareLock(const BSTR& hw, const BSTR& usr) override { return note("LocalHardwareLock " + hw + " | " + usr); }
    HRESULT LocalHardwareRelease(const BSTR& hw) override { return note("LocalHardwareRelease " + hw); }
    HRESULT GetHardwareInfo(LONG index, BSTR*, LONG* flags) override
    {
        if (flags) *flags = 1;
        return note("GetHardwareInfo " + std::to_string(index));
    }
    HRESULT GetCount(LONG* count) override
    {
        if (count) *count = 0;
        return note("GetCount");
    }
    HRESULT GetActiveHardware(HWND, LONG* index) override
    {
        if (index) *index = -1;
        return note("GetActiveHardware");
    }
    HRESULT ScanQ60Target(HWND, LONG, LONG, LONG, LONG) override { return note("ScanQ60Target"); }
    HRESULT GetInteractiveUserSID(BSTR* iSID) override
    {
        if (iSID) *iSID = kf::core::userSidText();
        return note("GetInteractiveUserSID");
    }

private:
    // Records before it checks for the hang, because a test waits for the line to know that the
    // call has arrived. The match is on the start of the line: "Initialize" stops Initialize but
    // not UnInitialize.
    static HRESULT note(const std::string& line)
    {
        record(line);
        const char* hangsIn = std::getenv("RECORDING_TRAY_HANGS_IN");
        // Every line starts with the empty text, so without the *hangsIn check an empty variable
        // would hang every call.
        if (hangsIn && *hangsIn && line.starts_with(hangsIn))
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        return S_OK;
    }
};

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_TrayHandler, .progId = "TrvKF4.TrayHandler.1", .versionIndependentProgId = "TrvKF4.TrayHandler",
     .description = "TrayHandler Class", .create = &RecordingTray::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

int main(int argc, char** argv)
{
    // An empty result means no registration switch was given, and the program goes on to serve.
    if (const auto hr = kf::com::handleRegistrationSwitch(argc, argv, kServer)) return SUCCEEDED(*hr) ? 0 : 1;
    registerTrayHandlerRemoting();
    DWORD cookie = 0;
    if (FAILED(kf::ipc::registerClassObject(kClasses[0], kf::ipc::ClassUse::Multiple, &cookie))) return 1;
    // Written only after registration succeeded, and through record instead of note, so the hang
    // setting cannot stop the start.
    record("started");
    kf::ipc::exitWhenUnused(3000);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    // Reached once GetMessage returns 0 for WM_QUIT.
    kf::ipc::revokeClassObject(cookie);
    return 0;
}
