// DeskLinkStandIn: a stand-in for DeskLink's automation server, written from what the desktop link asks
// of DeskLink. "-RegServer" registers its class (with DeskLink's class id and ProgIDs), DeskLink's
// version key and a desktop entry with an icon of our own; "-UnregServer" removes exactly that. Otherwise
// it offers the application class to every client on the session bus, sets the per-user event
// "RarevEzovDoneLoadingEvent" once loaded, and keeps running after its last client (SIGTERM ends it).
// Its behaviour is scripted through an INI file (StandInScript.h).
#include "interfaces/RarevEzovAutomation.h"
#include "outside/desklink/DeskLinkStandIn.h"
#include "outside/desklink/StandInScript.h"
#include "platform/com/LocalServer.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/IniFile.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/image/Bitmap.h"
#include "platform/image/Png.h"
#include "platform/ipc/LocalServer.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"
#include "platform/registry/Registry.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The application object; a scripted "Create" fault answers instead (E_NOINTERFACE: a DeskLink whose
// interface is not to be had).
HRESULT createApplication(IUnknown* outer, const IID& iid, void** object) noexcept
{
    if (const auto fault = kf::desklink::StandInScript::nextCall("Create"); fault && fault->kind == kf::desklink::Fault::Kind::Answer) {
        kf::desklink::StandInScript::journal("Create", {iid.toString()}, fault->answer);
        return fault->answer;
    }
    return kf::desklink::StandInApplication::createInstance(outer, iid, object);
}

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_RarevEzovApplication, .progId = "DeskLink.Application.1",
     .versionIndependentProgId = "DeskLink.Application", .description = "DeskLink Application",
     .create = &createApplication},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

constexpr const char* kVersionKey = "SOFTWARE\\RuriDidi\\DeskLink\\Version";
constexpr const char* kLoadingEvent = "RarevEzovDoneLoadingEvent";

fs::path desktopEntryFile()
{
    // The data home holds the stand-in's own folder "RuriDidi/DeskLink" and the desktop's "applications".
    return kf::desklink::standInDataFolder().parent_path().parent_path() / "applications" / "rurididi-desklink.desktop";
}
fs::path iconFile() { return kf::desklink::standInDataFolder() / "desklink.png"; }

fs::path ownProgram()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

void registerExtras()
{
    auto version = kf::registry::Key::create(HKEY_LOCAL_MACHINE, kVersionKey);
    version.writeDword("DeskLinkVersion", 30);
    version.writeString("Version", "9.0");

    kf::image::Bitmap icon(32, 32, 24);
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            std::uint8_t* pixel = icon.row(y) + 3 * x;
            pixel[0] = 0x30, pixel[1] = 0x80, pixel[2] = 0xC0;  // blue, green, red
        }
    fs::create_directories(iconFile().parent_path());
    kf::image::writePng(iconFile(), icon);
    fs::create_directories(desktopEntryFile().parent_path());
    kf::core::writeFileAtomically(desktopEntryFile(), "[Desktop Entry]\nType=Application\nName=DeskLink\nExec=\"" +
                                                          ownProgram().string() + "\" %F\nIcon=" + iconFile().string() + "\n");
}

void unregisterExtras()
{
    if (auto software = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, "SOFTWARE\\RuriDidi", KEY_ALL_ACCESS)) {
        software->deleteTree("DeskLink\\Version");
        // The company's keys go only when nothing else of it is left.
        if (auto desk = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, "SOFTWARE\\RuriDidi\\DeskLink"); desk && desk->subkeyNames().empty() && desk->values().empty())
            software->deleteTree("DeskLink");
    }
    if (auto software = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, "SOFTWARE\\RuriDidi"); software && software->subkeyNames().empty() && software->values().empty())
        kf::registry::Key::open(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_ALL_ACCESS).deleteTree("RuriDidi");
    std::error_code ec;
    fs::remove(desktopEntryFile(), ec);
    fs::remove(iconFile(), ec);
}

// The registration switches; nothing when neither is given.
std::optional<int> handleRegistration(int argc, char** argv)
{
    const auto hr = kf::com::handleRegistrationSwitch(argc, argv, kServer);
    if (!hr) return std::nullopt;
    if (FAILED(*hr)) return 1;
    bool doRegister = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (argument.size() > 1 && (argument[0] == '-' || argument[0] == '/') && kf::core::equalsNoCase(argument.substr(1), "RegServer"))
            doRegister = true;
    }
    try {
        doRegister ? registerExtras() : unregisterExtras();
        return 0;
    } catch (const kf::core::HResultError& error) {
        kf::core::logError(std::string("DeskLinkStandIn: ") + error.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = handleRegistration(argc, argv)) return *status;
    if (kf::core::IniFile::read(kf::desklink::standInScriptFile(), kf::desklink::kFaultSection, "Start") == "exit") {
        kf::desklink::StandInScript::journal("Start", {}, "exit before registering");
        return 3;
    }
    kf::desklink::registerRarevEzovRemoting();
    HANDLE loaded = CreateEvent(nullptr, TRUE, FALSE, kLoadingEvent);
    if (!loaded) {
        kf::core::logError("DeskLinkStandIn: the loading event cannot be made");
        return 1;
    }
    DWORD cookie = 0;
    if (const HRESULT hr = kf::ipc::registerClassObject(kClasses[0], kf::ipc::ClassUse::Multiple, &cookie); FAILED(hr)) {
        kf::core::logError("DeskLinkStandIn cannot offer its class on the bus (" + kf::core::nameForHResult(hr) + ")");
        return 1;
    }
    kf::desklink::StandInScript::journal("Start", {}, S_OK);
    const std::string loading = kf::desklink::StandInScript::value("Loading");
    if (loading.empty() || loading == "now") {
        SetEvent(loaded);
    } else if (const auto delayMs = kf::core::parseInteger(loading); delayMs && *delayMs >= 0) {
        std::thread([loaded, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(*delayMs));
            SetEvent(loaded);
        }).detach();
    }
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    kf::ipc::revokeClassObject(cookie);
    CloseHandle(loaded);
    return 0;
}
