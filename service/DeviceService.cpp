// DeviceService: the device daemon of the user's session. It finds the scanners, offers the device table
// as HardwareStatus on the session bus, creates the button events and hands presses to the tray program.
//
// Switches (after "-" or "/", any case):
//   RegServer      register the class and AppID, install the user unit, and add the service values
//   RegComServer   register the class and AppID and install the user unit, without the service values
//   Service        as RegComServer, plus the service values ("LocalService", "ServiceParameters", event source)
//   RegService     install the user unit only
//   UnregService   stop the unit and delete its file
//   UnregServer    as UnregService, and remove the class and the AppID
//   StandAlone     keep running when the last client has gone; go on reading the command line
// Without a registering switch the program runs: as the service when the AppID has "LocalService" (the
// unit's ExecStart), else as a local server (started by activation with -Embedding, or by hand).
#include "platform/com/ClassTable.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "platform/net/Address.h"
#include "platform/registry/Registry.h"
#include "platform/service/DeviceWatch.h"
#include "platform/service/EventLog.h"
#include "platform/service/Runner.h"
#include "platform/service/SessionWatch.h"
#include "platform/service/UserUnit.h"
#include "service/ServiceModule.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

using namespace kf::deviceservice;

namespace {

const std::string kProductKey = "SOFTWARE\\Trevalon\\Keyfold 4.0";
const std::string kAppIdKey = "AppID\\" + kDeviceServiceAppId.toString();
const std::string kEventSourceKey = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + kServiceName;

std::atomic<bool> g_stopRequested{false};

enum class Switch { None, UnregServer, RegServer, RegComServer, Service, RegService, UnregService };

std::filesystem::path programPath()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

// The messages for the person who installs; texts of the string table.
int failWith(const char* text)
{
    std::fprintf(stderr, "%s: %s\n", kServiceName, text);
    return 1;
}

void removeServiceValues()
{
    if (auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + kAppIdKey, KEY_ALL_ACCESS)) key->deleteValue("LocalService");
}

int installService(kf::service::EventLog& log)
{
    try {
        if (kf::service::installUserUnit({kUnitName, kServiceName, programPath().string()}))
            log.write(Entry::Installed, entryText(Entry::Installed, kServiceName));
        return 0;
    } catch (const std::exception& error) {
        kf::core::logError(error.what());
        return failWith("Couldn't create service");
    }
}

int removeService(kf::service::EventLog& log)
{
    try {
        kf::service::removeUserUnit(kUnitName);
        log.write(Entry::Removed, entryText(Entry::Removed, kServiceName));
        return 0;
    } catch (const std::exception& error) {
        kf::core::logError(error.what());
        log.write(Entry::NotRemoved, entryText(Entry::NotRemoved, kServiceName));
        return failWith("Service could not be deleted");
    }
}

int registerClasses()
{
    removeServiceValues();
    const HRESULT hr = kf::com::registerServer(deviceServiceServerTable(), programPath(), kf::com::ServerKind::LocalServer);
    if (FAILED(hr)) {
        kf::core::logError("the class cannot be registered: " + kf::core::nameForHResult(hr));
        return 1;
    }
    return 0;
}

int addServiceValues()
{
    try {
        auto appId = kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + kAppIdKey);
        appId.writeString("LocalService", kServiceName);
        appId.writeString("ServiceParameters", "-Service");
        auto source = kf::registry::Key::create(HKEY_LOCAL_MACHINE, kEventSourceKey);
        source.writeString("EventMessageFile", programPath().string());
        source.writeDword("TypesSupported", 7);
        return 0;
    } catch (const std::exception& error) {
        kf::core::logError(error.what());
        return 1;
    }
}

int runSwitch(Switch which, kf::service::EventLog& log)
{
    switch (which) {
    case Switch::UnregServer: {
        const int removed = removeService(log);
        const HRESULT hr = kf::com::unregisterServer(deviceServiceServerTable(), programPath(), kf::com::ServerKind::LocalServer);
        return removed != 0 || FAILED(hr) ? 1 : 0;
    }
    case Switch::RegServer:
    case Switch::Service:
        if (const int failed = registerClasses()) return failed;
        if (const int failed = installService(log)) return failed;
        return addServiceValues();
    case Switch::RegComServer:
        if (const int failed = registerClasses()) return failed;
        return installService(log);
    case Switch::RegService: return installService(log);
    case Switch::UnregService: return removeService(log);
    case Switch::None: break;
    }
    return 0;
}

// This machine's name and the address peers reach it by; "LocalHost" (entry 112) without one.
HostIdentity findHost(ServiceContext& context)
{
    std::optional<std::string> configured;
    if (auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kProductKey)) configured = key->readString("HostAddress");
    const auto address = kf::net::hostAddress(configured ? std::optional<std::string_view>(*configured) : std::nullopt);
    if (!address) {
        context.entry(Entry::NoListener, "no network address");
        return {"LocalHost", 0};
    }
    return {kf::core::computerName(), static_cast<LONG>(*address)};
}

bool isTracingOn()
{
    const auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kProductKey);
    return key && key->readDword("DeviceServiceLog").value_or(0) != 0;
}

// Runs the service (or local server) until it is asked to stop; its exit status.
int serve(kf::service::EventLog& log, bool standAlone)
{
    const auto appId = kf::registry::Key::tryOpen(HKEY_CLASSES_ROOT, kAppIdKey);
    if (!appId) {
        kf::core::logError("DeviceService is not registered (run it with -RegServer or -RegComServer)");
        return static_cast<int>(ERROR_FILE_NOT_FOUND);
    }
    const bool serviceMode = appId->readString("LocalService").has_value();
    log.setTracing(isTracingOn());

    ServiceModule module(log);
    module.context().setServiceMode(serviceMode);
    module.context().setHost(findHost(module.context()));
    if (g_stopRequested) module.requestStop();
    kf::service::DeviceWatch devices([&module](kf::service::DeviceChange change) {
        if (change == kf::service::DeviceChange::Arrival) module.onDeviceArrival();
        else module.onDeviceRemoval();
    });
    if (!devices.isWatching()) module.context().entry(Entry::NoDeviceNotices);
    kf::service::SessionWatch sessions([&module](kf::service::SessionChange change) {
        using kf::service::SessionChange;
        switch (change) {
        case SessionChange::Logon: module.onSessionLogon(); break;
        case SessionChange::Logoff: module.onSessionLogoff(); break;
        case SessionChange::ConsoleConnect: module.onConsoleConnect(); break;
        case SessionChange::ConsoleDisconnect: module.onConsoleDisconnect(); break;
        case SessionChange::Lock: module.context().trace("WTS_SESSION_LOCK"); break;
        case SessionChange::Unlock: module.context().trace("WTS_SESSION_UNLOCK"); break;
        case SessionChange::Shutdown: module.onShutdown(); break;
        case SessionChange::ShutdownCancelled: module.onShutdownCancelled(); break;
        }
    });
    return module.run(serviceMode, standAlone);
}

} // namespace

int main(int argc, char** argv)
{
    // First, before any thread starts: SIGTERM and SIGINT become a stop of the main loop.
    kf::service::StopSignals stopSignals([](int) {
        g_stopRequested = true;
        if (auto* module = ServiceModule::instance()) module->requestStop();
    });

    Switch which = Switch::None;
    bool standAlone = false;
    for (int i = 1; i < argc && which == Switch::None; ++i) {
        std::string_view option = argv[i];
        if (option.size() < 2 || (option.front() != '-' && option.front() != '/')) continue;
        option.remove_prefix(1);
        using kf::core::equalsNoCase;
        if (equalsNoCase(option, "UnregServer")) which = Switch::UnregServer;
        else if (equalsNoCase(option, "RegServer")) which = Switch::RegServer;
        else if (equalsNoCase(option, "RegComServer")) which = Switch::RegComServer;
        else if (equalsNoCase(option, "Service")) which = Switch::Service;
        else if (equalsNoCase(option, "RegService")) which = Switch::RegService;
        else if (equalsNoCase(option, "UnregService")) which = Switch::UnregService;
        else if (equalsNoCase(option, "StandAlone")) standAlone = true;
    }
    kf::service::EventLog log(kServiceName);
    try {
        if (which != Switch::None) return runSwitch(which, log);
        return serve(log, standAlone);
    } catch (...) {
        // Whatever stops a switch or the start (a store that cannot be read, a thread the system refuses)
        // ends the program with its reason logged and a failure status, never with an abort.
        const HRESULT hr = kf::core::hresultFromCurrentException("DeviceService start");
        log.write(Entry::InitFailed, entryText(Entry::InitFailed, kf::core::nameForHResult(hr)));
        return 1;
    }
}
