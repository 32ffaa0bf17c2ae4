#include "platform/ipc/NameClaims.h"

#include "platform/ipc/Bus.h"
#include "platform/ipc/BusDaemon.h"
#include "platform/ipc/Wire.h"

#include <mutex>
#include <set>

namespace kf::ipc::detail {

namespace {

// The bus hands a name to a connection, not to a thread: the start claims this process's threads hold.
std::mutex g_claimsMutex;
std::set<std::string> g_heldHere;

// RequestName's flag and answers, as the bus daemon numbers them.
constexpr uint kDoNotQueue = 4;
constexpr uint kPrimaryOwner = 1;
constexpr uint kAlreadyOwner = 4;

} // namespace

NameClaim claimBusName(Bus& bus, const std::string& name)
{
    // Neither queued behind the owner nor given up to a later claimant.
    const auto answer = numberAnswered(askBusDaemon(bus, QStringLiteral("RequestName"), {toQt(name), kDoNotQueue}));
    if (!answer) return NameClaim::NoBus;
    return *answer == kPrimaryOwner || *answer == kAlreadyOwner ? NameClaim::Owned : NameClaim::OwnedByAnother;
}

void releaseBusName(Bus& bus, const std::string& name)
{
    askBusDaemon(bus, QStringLiteral("ReleaseName"), {toQt(name)});
}

StartClaim::StartClaim(Bus& bus, std::string programName) : m_bus(bus), m_name(std::move(programName) + ".Starting")
{
    std::lock_guard lock(g_claimsMutex);
    if (!g_heldHere.insert(m_name).second) return;  // another thread of this process is starting it
    m_held = claimBusName(m_bus, m_name) == NameClaim::Owned;
    if (!m_held) g_heldHere.erase(m_name);
}

StartClaim::~StartClaim()
{
    if (!m_held) return;
    std::lock_guard lock(g_claimsMutex);
    releaseBusName(m_bus, m_name);
    g_heldHere.erase(m_name);
}

} // namespace kf::ipc::detail
