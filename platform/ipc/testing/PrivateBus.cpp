/*
 * Compares the session bus address with the built-in KF_DBUS_ADDRESS; an unset variable gives
 * false.
 */
#include "platform/ipc/testing/PrivateBus.h"

#include <cstdlib>
#include <string_view>

namespace kf::testing {

bool hasPrivateBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && std::string_view(address) == KF_DBUS_ADDRESS;
}

} // namespace kf::testing
