/*
 * Offers this process's classes on the bus, creates their objects on request and ends the process
 * when it has been unused for long enough. A registration claims the bus names and records the
 * factory with the calling thread; a request picks an entry, runs its factory on that thread,
 * exports the object and answers the client. Creations and leases lead to a review on the bus
 * thread, which starts or stops the idle timer. The mutex guards the class table, the name flags
 * and the count of running creations, and is not held while a factory runs.
 */
#include "platform/ipc/Classes.h"

#include "platform/core/Log.h"
#include "platform/ipc/Bus.h"
#include "platform/ipc/BusNames.h"
#include "platform/ipc/Dispatcher.h"
#include "platform/ipc/Exports.h"
#include "platform/ipc/NameClaims.h"
#include "platform/ipc/Wire.h"
#include "platform/msg/Message.h"
#include "platform/msg/ThreadCalls.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kf::ipc::detail {

std::string Classes::programName()
{
    std::error_code error;
    return busNameForProgram(std::filesystem::read_symlink("/proc/self/exe", error).string());
}

// Claiming and releasing each work the name out anew, so it has to come out the same for the whole
// life of the process.
std::string Classes::processName()
{
    // An activator passes the name it waits for; otherwise the name is made from this process's id.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto own = programName() + ".p";
    for (std::size_t start = 0; start < cmdline.size();) {
        // Arguments are separated by zero bytes; a last one without its zero byte ends at the
        // size, and the next start then ends the loop.
        const auto end = std::min(cmdline.find('\0', start), cmdline.size());
        const std::string_view argument(cmdline.data() + start, end - start);
        if (argument.starts_with(kBusNameSwitch)) {
            const auto name = argument.substr(kBusNameSwitch.size());
            // The cut is limited to the length of name, since substr throws beyond it. If own is
            // "X.p", "X.p4711" leaves "4711" and is accepted, while "X.p" and "Y.p4711" are passed
            // over.
            const auto digits = name.substr(std::min(own.size(), name.size()));
            if (name.starts_with(own) && !digits.empty() && std::all_of(digits.begin(), digits.end(), ::isdigit))
                return std::string(name);
            kf::core::logWarning("bus name on the command line ignored: " + std::string(name));
        }
        start = end + 1;
    }
    return own + std::to_string(::getpid());
}

HRESULT Classes::add(const CLSID& clsid, std::string className, InstanceFactory factory, ClassUse use, DWORD* cookie)
{
    if (!cookie || !factory || className.empty()) return E_INVALIDARG;
    *cookie = 0;
    std::lock_guard lock(m_mutex);
    // Claimed before anything is recorded, so a failure leaves the table as it was and the cookie
    // 0. The lock stays held until the entry is in, so a request that comes as soon as the name
    // shows waits in createInstance and then finds the class.
    if (const HRESULT hr = claimNamesLocked(use); FAILED(hr)) return hr;
    ClassObject entry;
    entry.cookie = m_nextCookie++;
    entry.clsid = clsid;
    entry.className = std::move(className);
    entry.factory = std::move(factory);
    entry.use = use;
    // The factory will run on the thread that registers the class, so that thread has to go on
    // serving its queue.
    entry.apartment = kf::msg::currentThreadQueueId();
    *cookie = entry.cookie;
    m_classes.push_back(std::move(entry));
    m_stopping = false;
    return S_OK;
}

HRESULT Classes::revoke(DWORD cookie)
{
    std::lock_guard lock(m_mutex);
    const auto before = m_classes.size();
    std::erase_if(m_classes, [&](const ClassObject& c) { return c.cookie == cookie; });
    if (m_classes.size() == before) return E_INVALIDARG;
    if (m_classes.empty()) releaseNamesLocked();
    return S_OK;
}

HRESULT Classes::claimNamesLocked(ClassUse use)
{
    // The well-known name comes first: an activator that sees the per-process name, or an answer from it,
    // then also sees which process serves the program's multiple-use classes.
    const bool hadProgramName = m_ownsProgramName;
    if (use == ClassUse::Multiple && claimProgramNameLocked() != NameClaim::Owned)
        kf::core::logWarning(programName() + " is served by another process; this one is reached by its own name only");
    if (!m_ownsProcessName) {
        if (claimBusName(m_bus, processName()) != NameClaim::Owned) {
            kf::core::logError("cannot own the bus name " + processName());
            // Gives back only a program name taken by this very call; one held since an earlier
            // claimProgramName stays.
            if (!hadProgramName && m_ownsProgramName) {
                releaseBusName(m_bus, programName());
                m_ownsProgramName = false;
            }
            return E_FAIL;
        }
        m_ownsProcessName = true;
    }
    return S_OK;
}

NameClaim Classes::claimProgramName()
{
    std::lock_guard lock(m_mutex);
    return claimProgramNameLocked();
}

NameClaim Classes::claimProgramNameLocked()
{
    if (m_ownsProgramName) return NameClaim::Owned;
    const auto claim = claimBusName(m_bus, programName());
    m_ownsProgramName = claim == NameClaim::Owned;
    return claim;
}

void Classes::releaseNamesLocked()
{
    if (m_ownsProgramName) releaseBusName(m_bus, programName());
    if (m_ownsProcessName) releaseBusName(m_bus, processName());
    m_ownsProgramName = m_ownsProcessName = false;
}

void Classes::createInstance(const QDBusMessage& message)
{
    const auto values = message.arguments();
    if (message.member() != QLatin1String("CreateInstance") || message.path() != QLatin1String("/") || values.size() != 3 ||
        values[2].metaType().id() != QMetaType::Bool)
        return replyWithHResult(m_bus, message, E_NOTIMPL);
    const auto clsid = GUID::parse(toStd(values[0].toString()));
    const auto iid = GUID::parse(toStd(values[1].toString()));
    // A single-use class serves only the client that started this process for it.
    const bool fromLauncher = values[2].toBool();
    if (!clsid || !iid) return replyWithHResult(m_bus, message, E_INVALIDARG);

    ClassObject chosen;
    {
        std::lock_guard lock(m_mutex);
        // The first usable entry wins when a class id is registered twice. A single-use entry
        // needs a request from the launcher and is gone after it: a second such request finds
        // nothing.
        auto it = std::find_if(m_classes.begin(), m_classes.end(), [&](const ClassObject& c) {
            return c.clsid == *clsid && !c.used && (c.use == ClassUse::Multiple || fromLauncher);
        });
        // A class not offered (any more): the client starts a server of its own.
        if (it == m_classes.end() || m_stopping) return replyWithHResult(m_bus, message, CLASS_E_CLASSNOTAVAILABLE);
        // Marked under the same lock that found it, so two requests cannot take one single-use
        // entry.
        if (it->use == ClassUse::Single) it->used = true;
        // A copy, because revoke may remove the entry while the factory is still running.
        chosen = *it;
        // Counted from here until creationDone, which keeps the idle timer from ending the process
        // before the new object is exported.
        ++m_creating;
    }
    m_bus.post([this] { reviewIdle(); });

    // The answer is sent later by create or cancel, so QtDBus must not send one of its own when
    // this method returns.
    message.setDelayedReply(true);
    const auto peer = toStd(message.service());
    const auto create = [this, message, chosen, iid = *iid, peer] {
        void* object = nullptr;
        HRESULT hr = chosen.factory(iid, &object);
        std::string path = kNullObjectPath;
        if (SUCCEEDED(hr) && !object) hr = E_UNEXPECTED;
        if (SUCCEEDED(hr)) {
            auto created = ComPtr<IUnknown>::attach(static_cast<IUnknown*>(object));
            try {
                path = m_bus.exports().add(created.get(), peer, chosen.className);
            } catch (const kf::core::HResultError& error) {
                hr = error.hresult();
            }
        }
        // Failures are answered here too, with their code and the null path: path changes only
        // once the export has succeeded.
        m_bus.send(message.createReply({QVariant::fromValue(static_cast<qint32>(hr)), QVariant::fromValue(QDBusObjectPath(toQt(path)))}));
        // Comes after the export, since a lower count before it would let reviewIdle see neither a
        // creation nor a lease.
        creationDone();
    };
    const auto cancel = [this, message] {
        replyWithHResult(m_bus, message, RPC_E_DISCONNECTED);
        creationDone();
    };
    // Exactly one of create and cancel may run for a request: each answers the client and lowers
    // m_creating, which was raised once.
    if (!kf::msg::deliverCall(chosen.apartment, create, cancel)) cancel();
}

void Classes::creationDone()
{
    {
        std::lock_guard lock(m_mutex);
        --m_creating;
    }
    m_bus.post([this] { reviewIdle(); });
}

void Classes::exitWhenUnused(DWORD idleMs, DWORD threadId)
{
    {
        std::lock_guard lock(m_mutex);
        m_idleMs = idleMs;
        m_quitThread = threadId;
    }
    // The reported count is ignored, as reviewIdle reads the current one when its turn comes. The
    // review posted below starts the idle time at once, so a server that no client ever reaches
    // ends as well.
    m_bus.exports().setLeaseObserver([this](std::size_t) { m_bus.post([this] { reviewIdle(); }); });
    m_bus.post([this] { reviewIdle(); });
}

// Belongs on the bus thread, because a QTimer may only be started and stopped on the thread it
// lives on. With 5000 ms, a client that arrives at 4000 and lets go at 9000 moves the end to
// 14000.
void Classes::reviewIdle()
{
    std::lock_guard lock(m_mutex);
    if (!m_quitThread) return;
    if (!m_idleTimer) {
        m_idleTimer = new QTimer;  // lives on the bus thread for the rest of the process
        m_idleTimer->setSingleShot(true);
        // A coarse timer may fire up to 5 % early; the idle time is a promise to clients that come back.
        m_idleTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_idleTimer, &QTimer::timeout, m_idleTimer, [this] {
            std::lock_guard lock(m_mutex);
            // Looked at again because a creation or lease may have begun while the review that
            // would stop the timer is still queued.
            if (m_creating > 0 || m_bus.exports().leaseCount() > 0 || !m_quitThread) return;
            // New clients must not reach a server that is ending: they start a fresh one instead.
            m_stopping = true;
            releaseNamesLocked();
            PostThreadMessage(m_quitThread, WM_QUIT, 0, 0);
            // Later reviews return early on the zero, so WM_QUIT is posted once for each
            // exitWhenUnused.
            m_quitThread = 0;
        });
    }
    // Any activity while unused starts the idle time again; a client holding an object stops it.
    if (m_creating == 0 && m_bus.exports().leaseCount() == 0) m_idleTimer->start(static_cast<int>(m_idleMs));
    else m_idleTimer->stop();
}

} // namespace kf::ipc::detail
