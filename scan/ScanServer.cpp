#include "scan/ScanServer.h"

#include "platform/com/ClassTable.h"
#include "platform/com/LocalServer.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/ipc/LocalServer.h"
#include "platform/msg/Message.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "scan/CKF4Scan.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace kf::scan {

namespace {

using kf::com::RegistrationScope;

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_KF4Scan,
     .progId = "JobRunner.KF4Scan.1",
     .versionIndependentProgId = "JobRunner.KF4Scan",
     .description = "KF4Scan Class"},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_JobRunner, .appName = "JobRunner"};

// A process that nobody asks for ends after this time; it covers a caller that starts the process and takes
// a moment to ask for its object. Once its one object has been made, the process ends as soon as that object
// is released: a single-use class serves no second client, so there is nobody to wait for.
constexpr DWORD kIdleMs = 3000;

struct RegistrationSwitch {
    bool doRegister;
    RegistrationScope scope;
};

std::optional<RegistrationSwitch> findRegistrationSwitch(int argc, const char* const* argv)
{
    constexpr struct {
        std::string_view name;
        RegistrationSwitch meaning;
    } kSwitches[] = {
        {"RegServer", {true, RegistrationScope::Machine}},
        {"UnregServer", {false, RegistrationScope::Machine}},
        {"RegServerPerUser", {true, RegistrationScope::User}},
        {"UnregServerPerUser", {false, RegistrationScope::User}},
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i] ? argv[i] : "";
        if (option.empty() || (option.front() != '-' && option.front() != '/')) continue;
        option.remove_prefix(1);
        for (const auto& known : kSwitches)
            if (kf::core::equalsNoCase(option, known.name)) return known.meaning;
    }
    return std::nullopt;
}

HKEY rootOf(RegistrationScope scope) { return scope == RegistrationScope::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// What the class table layer does not write: the class's type library, and an AppID that never names a
// service to run as.
HRESULT completeRegistration(RegistrationScope scope) noexcept
{
    try {
        using kf::registry::Key;
        const std::string classes = "Software\\Classes\\";
        Key::create(rootOf(scope), classes + "CLSID\\" + CLSID_KF4Scan.toString() + "\\TypeLib")
            .writeString("", LIBID_JobRunnerLib.toString());
        Key appId = Key::create(rootOf(scope), classes + "AppID\\" + APPID_JobRunner.toString());
        for (const char* value : {"LocalService", "LaunchPermission", "AccessPermission"}) appId.deleteValue(value);
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("registering the JobRunner AppID");
    }
}

HRESULT applyRegistration(const RegistrationSwitch& request, int argc, const char* const* argv)
{
    HRESULT hr = S_OK;
    if (request.scope == RegistrationScope::Machine) {
        hr = kf::com::handleRegistrationSwitch(argc, argv, kServer).value_or(E_INVALIDARG);
    } else {
        const auto program = kf::core::programFolder() / kf::core::StringTable::programName();
        hr = request.doRegister
                 ? kf::com::registerServer(kServer, program, kf::com::ServerKind::LocalServer, RegistrationScope::User)
                 : kf::com::unregisterServer(kServer, program, kf::com::ServerKind::LocalServer, RegistrationScope::User);
    }
    if (SUCCEEDED(hr) && request.doRegister) hr = completeRegistration(request.scope);
    return hr;
}

// The thread that offers the class: Scan runs here. Its loop ends once the object has been released and
// the idle time has passed; a job that is running when its caller goes finishes first, because the loop
// takes the end request only after the call has returned. The preparation runs on a thread of its own
// beside the loop, so the class is served at once; it has ended before the loop's thread quits.
void serveOneJob(JobBody body, const std::function<void()>& prepare)
{
    kf::core::setCurrentThreadName("KF4Scan");
    const auto factory = [body](const IID& iid, void** object) -> HRESULT {
        try {
            const HRESULT hr = CKF4Scan::make(body)->QueryInterface(iid, object);
            // Runs on this loop's thread, as the first call did, so that the end comes to the same loop.
            if (SUCCEEDED(hr)) kf::ipc::exitWhenUnused(0);
            return hr;
        } catch (...) {
            return kf::core::hresultFromCurrentException("creating KF4Scan");
        }
    };
    DWORD cookie = 0;
    const HRESULT hr = kf::ipc::registerClassObject(CLSID_KF4Scan, "KF4Scan", factory, kf::ipc::ClassUse::Single, &cookie);
    if (FAILED(hr)) {
        kf::core::logError("KF4Scan cannot be offered on the session bus: " + kf::core::nameForHResult(hr));
        kf::ui::Application::quit(1);
        return;
    }
    std::thread preparation;
    if (prepare) preparation = std::thread([&prepare] {
        kf::core::setCurrentThreadName("JobPreparation");
        prepare();
    });
    kf::ipc::exitWhenUnused(kIdleMs);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    if (preparation.joinable()) preparation.join();
    kf::ipc::revokeClassObject(cookie);
    kf::ui::Application::quit(0);
}

} // namespace

std::optional<HRESULT> handleScanRegistration(int argc, const char* const* argv)
{
    const auto request = findRegistrationSwitch(argc, argv);
    if (!request) return std::nullopt;
    return applyRegistration(*request, argc, argv);
}

int runScanServer(int argc, char** argv, JobBody body, std::function<void()> prepare)
{
    if (const auto hr = handleScanRegistration(argc, argv)) {
        if (SUCCEEDED(*hr)) return 0;
        std::fprintf(stderr, "%s: registration failed: 0x%08X %s\n", kf::core::StringTable::programName().c_str(),
                     static_cast<unsigned>(*hr), kf::core::messageForHResult(*hr).c_str());
        return 1;
    }
    registerKF4ScanRemoting();
    kf::ui::Application application(argc, argv);
    std::thread apartment(serveOneJob, std::move(body), std::move(prepare));
    const int exitCode = application.exec();
    apartment.join();
    if (hasStrandedWorker()) {
        kf::core::logWarning("the scan process ends with a page worker still running");
        std::_Exit(exitCode);
    }
    return exitCode;
}

} // namespace kf::scan
