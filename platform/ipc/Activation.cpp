#include "platform/ipc/Activation.h"

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "platform/ipc/Bus.h"
#include "platform/ipc/BusDaemon.h"
#include "platform/ipc/BusNames.h"
#include "platform/ipc/CallChannel.h"
#include "platform/ipc/Launcher.h"
#include "platform/ipc/NameClaims.h"
#include "platform/ipc/Remotes.h"
#include "platform/ipc/Wire.h"
#include "platform/msg/ThreadCalls.h"

#include <QDBusObjectPath>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>

#include <sys/syscall.h>
#include <unistd.h>

namespace kf::ipc {

namespace {

using Clock = std::chrono::steady_clock;
// How often a starting server is asked whether it is ready.
constexpr DWORD kPollMs = 10;

// The unique name that owns name now, or empty.
std::string ownerOf(detail::Bus& bus, const std::string& name) { return detail::nameOwner(bus, name); }

// Asks the server owner for an object of clsid; its answer, or the failure of the channel. Only the client
// that started a server may have its single-use classes.
HRESULT requestInstance(detail::Bus& bus, const std::string& owner, const CLSID& clsid, const IID& iid, void** object,
                        int timeoutMs, bool launchedByUs)
{
    auto call = QDBusMessage::createMethodCall(detail::toQt(owner), QStringLiteral("/"), detail::kServerInterface,
                                               QStringLiteral("CreateInstance"));
    call.setArguments({detail::toQt(clsid.toString()), detail::toQt(iid.toString()), launchedByUs});
    call.setAutoStartService(false);
    const auto outcome = detail::callAndWait(bus, call, timeoutMs);
    if (FAILED(outcome.channel)) return outcome.channel;
    // The answer is the HRESULT and the object's path; a refusal is the HRESULT alone.
    const auto values = outcome.reply.arguments();
    if (values.isEmpty() || values.size() > 2 || values[0].metaType().id() != QMetaType::Int) return RPC_E_INVALID_DATA;
    const HRESULT hr = values[0].toInt();
    if (FAILED(hr)) return hr;
    if (values.size() != 2 || values[1].metaType().id() != qMetaTypeId<QDBusObjectPath>()) return RPC_E_INVALID_DATA;
    const auto path = values[1].value<QDBusObjectPath>().path();
    *object = bus.remotes().unmarshal(owner, detail::toStd(path), iid);
    return *object ? hr : E_NOINTERFACE;
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 1));
}

// The answer of the server that serves the program's multiple-use classes; nothing when none runs or it
// does not offer the class (any more).
std::optional<HRESULT> askRunningServer(detail::Bus& bus, const std::string& programName, const CLSID& clsid,
                                        const IID& iid, void** object, Clock::time_point deadline)
{
    const auto owner = ownerOf(bus, programName);
    if (owner.empty()) return std::nullopt;
    const HRESULT hr = requestInstance(bus, owner, clsid, iid, object, remainingMs(deadline), false);
    if (hr == CLASS_E_CLASSNOTAVAILABLE || hr == RPC_E_DISCONNECTED) return std::nullopt;
    return hr;
}

// Ends a process started here that has not answered, named by its pid and start time so that a later
// process given the same pid is never hit.
void endLaunched(const detail::Launched& launched, std::optional<std::uint64_t> startTime)
{
    if (!startTime) return;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, launched.pid, 0));
    if (pidfd < 0) return;
    if (kf::core::isProcessAlive(launched.pid, *startTime)) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    ::close(pidfd);
}

// How often one activation starts the program again after a start that ended before it registered: such a
// start may only have lost the program's name to another caller's server that ended just then, but a
// program that cannot run at all is not started again and again until the time is up.
constexpr int kMaxEndedStarts = 3;

// Starts the program and asks it for the object once it has registered the class. Nothing when the
// program ended before registering (the caller asks the name's owner again or starts it again, up to
// kMaxEndedStarts starts), or left the bus before it answered (the caller starts it again);
// CO_E_SERVER_EXEC_FAILURE when it cannot start, keeps ending, or does not register or answer in time (it is
// ended then).
std::optional<HRESULT> startServer(detail::Bus& bus, const detail::ServerCommand& command, const std::string& programName,
                                   const CLSID& clsid, const IID& iid, void** object, Clock::time_point deadline,
                                   kf::msg::AnswerWait& pause, int& endedStarts)
{
    const auto launched = detail::launchServer(command, programName);
    if (!launched) return CO_E_SERVER_EXEC_FAILURE;
    const auto startTime = kf::core::processStartTime(launched->pid);
    while (Clock::now() < deadline) {
        if (const auto owner = ownerOf(bus, launched->busName); !owner.empty()) {
            const HRESULT hr = requestInstance(bus, owner, clsid, iid, object, remainingMs(deadline), true);
            // The server left the bus before it answered: its idle time may have run out before this request
            // reached it, on a machine too busy to let the request come in time. Started again while time is left.
            if (hr == RPC_E_DISCONNECTED) return std::nullopt;
            if (hr == RPC_E_TIMEOUT) break;
            if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
        } else if (!startTime || !kf::core::isProcessAlive(launched->pid, *startTime)) {
            if (!ownerOf(bus, programName).empty()) return std::nullopt;
            // Nobody owns the name at this instant, yet another caller's server may be starting or have just
            // ended idle, which this start may have yielded to.
            if (++endedStarts < kMaxEndedStarts) {
                kf::core::logDebug(command.program + " ended before it registered its class; asked again");
                return std::nullopt;
            }
            kf::core::logError(command.program + " ended before it registered its class");
            return CO_E_SERVER_EXEC_FAILURE;
        }
        pause.wait(kPollMs);
    }
    endLaunched(*launched, startTime);
    kf::core::logError(command.program + " did not register its class or answer in time and was ended");
    return CO_E_SERVER_EXEC_FAILURE;
}

} // namespace

std::string programBusNameFor(const std::string& command)
{
    const auto parsed = detail::parseServerCommand(command);
    return parsed ? detail::busNameForProgram(parsed->program) : std::string();
}

bool busNameHasOwner(const std::string& name)
{
    if (name.empty()) return false;
    auto* bus = detail::Bus::get();
    return bus && !ownerOf(*bus, name).empty();
}

bool isServerConnected(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IUnknown> identity;
    if (FAILED(object->QueryInterface(IID_IUnknown, identity.putVoid())) || !identity) return false;
    const auto* remote = dynamic_cast<const detail::RemoteObject*>(identity.get());
    if (!remote) return true;
    auto* bus = detail::Bus::get();
    return bus && !ownerOf(*bus, remote->peer()).empty();
}

HRESULT checkServerAnswers(IUnknown* object, int timeoutMs)
{
    if (!object) return E_POINTER;
    ComPtr<IUnknown> identity;
    if (FAILED(object->QueryInterface(IID_IUnknown, identity.putVoid())) || !identity) return E_NOINTERFACE;
    auto* remote = dynamic_cast<detail::RemoteObject*>(identity.get());
    return remote ? remote->ping(timeoutMs) : S_OK;
}

HRESULT checkServerProcessAnswers(IUnknown* object, int timeoutMs)
{
    if (!object) return E_POINTER;
    ComPtr<IUnknown> identity;
    if (FAILED(object->QueryInterface(IID_IUnknown, identity.putVoid())) || !identity) return E_NOINTERFACE;
    const auto* remote = dynamic_cast<const detail::RemoteObject*>(identity.get());
    auto* bus = detail::Bus::get();
    if (!remote) return S_OK;
    if (!bus) return RPC_E_DISCONNECTED;
    // The peer interface is answered by the bus library of the process itself, on no thread of ours.
    auto call = QDBusMessage::createMethodCall(detail::toQt(remote->peer()), QStringLiteral("/"),
                                               QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    call.setAutoStartService(false);
    return detail::callAndWait(*bus, call, timeoutMs).channel;
}

bool endServerProcess(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IUnknown> identity;
    if (FAILED(object->QueryInterface(IID_IUnknown, identity.putVoid())) || !identity) return false;
    const auto* remote = dynamic_cast<const detail::RemoteObject*>(identity.get());
    auto* bus = detail::Bus::get();
    if (!remote || !bus) return false;
    const QString peer = detail::toQt(remote->peer());
    const auto ask = [&](const char* method) {
        return detail::numberAnswered(detail::askBusDaemon(*bus, QLatin1String(method), {peer}));
    };
    const auto uid = ask("GetConnectionUnixUser");
    const auto pid = ask("GetConnectionUnixProcessID");
    if (!uid || !pid || *uid != ::getuid() || *pid == 0) return false;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(*pid), 0));
    if (pidfd < 0) return false;
    // The connection is still on the bus after the descriptor was opened: the pid still names its process.
    const auto again = ask("GetConnectionUnixProcessID");
    const bool ended = again && *again == *pid && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    ::close(pidfd);
    if (ended) kf::core::logWarning("ended server process " + std::to_string(*pid) + ", which did not answer");
    return ended;
}

HRESULT createLocalServerInstance(const CLSID& clsid, const IID& iid, void** object, const std::string& command,
                                  DWORD activationTimeoutMs)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!findInterface(iid)) {
        kf::core::logError("no remoting registered for interface " + iid.toString());
        return E_NOINTERFACE;
    }
    const auto parsed = detail::parseServerCommand(command);
    auto* bus = detail::Bus::get();
    if (!parsed || !bus) return CO_E_SERVER_EXEC_FAILURE;
    const auto bound = std::chrono::milliseconds(activationTimeoutMs);
    const auto deadline = Clock::now() + bound;
    const auto programName = detail::busNameForProgram(parsed->program);
    auto pause = kf::msg::AnswerWait::create();  // never completed: a wait that keeps serving this thread
    int endedStarts = 0;
    while (Clock::now() < deadline) {
        if (const auto answer = askRunningServer(*bus, programName, clsid, iid, object, deadline)) return *answer;
        // One caller on the bus starts the program; the others wait for the server it starts, and start
        // one themselves only when it does not offer the class (a single-use class) or never comes.
        detail::StartClaim claim(*bus, programName);
        if (!claim.isHeld()) {
            pause->wait(kPollMs);
            continue;
        }
        // A server another caller started may have registered between the question and the claim.
        if (const auto answer = askRunningServer(*bus, programName, clsid, iid, object, deadline)) return *answer;
        // The start has its whole bound, however long the wait for another caller's start took: a start that
        // never came (a program stopped or stuck before it registered) holds the claim until its own time is
        // up, and a server started after it must not be ended for the time that start took.
        const auto startDeadline = Clock::now() + bound;
        if (const auto answer = startServer(*bus, *parsed, programName, clsid, iid, object, startDeadline, *pause, endedStarts))
            return *answer;
    }
    kf::core::logError(parsed->program + " did not register its class in time");
    return CO_E_SERVER_EXEC_FAILURE;
}

} // namespace kf::ipc

namespace {

// The layer's activator in the component layer. The linker keeps this file in every program that links
// the layer (the layer's link options name the anchor below); the component layer is a shared library
// and so is set up before this runs.
struct ActivatorInstaller {
    ActivatorInstaller()
    {
        kf::com::setLocalServerActivator([](const CLSID& clsid, const IID& iid, void** object) {
            const auto command = kf::com::localServerCommand(clsid);
            if (!command) return REGDB_E_CLASSNOTREG;
            return kf::ipc::createLocalServerInstance(clsid, iid, object, *command);
        });
    }
};
const ActivatorInstaller g_activatorInstaller;

} // namespace

extern "C" {
extern const char kf_ipc_activator_anchor;
const char kf_ipc_activator_anchor = 0;
}

HRESULT CoGetObject(const char* name, void*, const IID& iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!name) return MK_E_SYNTAX;
    // "Session:" <"Console" or a session number> "!clsid:" <class id>
    std::string_view text(name);
    constexpr std::string_view kSession = "Session:";
    constexpr std::string_view kClsid = "!clsid:";
    if (!kf::core::startsWithNoCase(text, kSession)) return MK_E_SYNTAX;
    text.remove_prefix(kSession.size());
    const auto bang = text.find('!');
    if (bang == std::string_view::npos) return MK_E_SYNTAX;
    const auto session = text.substr(0, bang);
    const bool isConsole = kf::core::equalsNoCase(session, "Console");
    const bool isNumber = !session.empty() && std::all_of(session.begin(), session.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!isConsole && !isNumber) return MK_E_SYNTAX;
    text.remove_prefix(bang);
    if (!kf::core::startsWithNoCase(text, kClsid)) return MK_E_SYNTAX;
    const auto clsid = GUID::parse(text.substr(kClsid.size()));
    if (!clsid) return MK_E_SYNTAX;
    // Every session of the user meets on the user's session bus.
    return CoGetClassObject(*clsid, CLSCTX_LOCAL_SERVER, nullptr, iid, object);
}
