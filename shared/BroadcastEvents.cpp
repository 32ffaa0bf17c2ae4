/*
 * Signals events that another program owns, after checking a machine-wide registry option on each
 * call; when the option is off or the event is missing, the caller simply carries on.
 */
#include "shared/BroadcastEvents.h"

#include "platform/core/HResult.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"

namespace kf::shared {

namespace {
constexpr const char* kBroadcastOptionKey = "Software\\Trevalon\\Keyfold 4.0\\Global\\BroadcastMessage";
} // namespace

bool IsBroadcastEnabled()
{
    try {
        const auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kBroadcastOptionKey, KEY_READ);
        // A missing value is an empty optional, which does not equal 1, so it counts as off.
        return key && key->readDword("Enabled") == 1u;
    } catch (...) {
        // A registry error also counts as off instead of reaching the job being signalled.
        kf::core::hresultFromCurrentException("reading the broadcast option");
        return false;
    }
}

void SignalBroadcastEvent(const char* name)
{
    if (!IsBroadcastEnabled()) return;
    // Opens without creating, and asks only for the right that SetEvent needs.
    const HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, name);
    if (!event) return;  // the desktop program does not run
    SetEvent(event);
    CloseHandle(event);
}

} // namespace kf::shared
