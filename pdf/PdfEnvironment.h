#pragma once
// What a document takes from the system when it is made: the clock, fresh GUIDs, the user's name and the
// local offset from UTC. Tests pass fixed answers so that saved files are the same byte for byte.
#include "platform/core/Guid.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kf::pdf {

struct PdfEnvironment {
    std::function<std::int64_t()> now;                           // seconds since 1970 UTC
    std::function<std::optional<GUID>()> newGuid;                // empty when none can be made
    std::function<std::string()> userName;                       // empty when unknown
    std::function<std::optional<int>(std::int64_t)> utcOffset;   // seconds ahead of UTC at that moment

    // The system's clock, random GUIDs, the process's user and the TZ zone.
    static PdfEnvironment system();
};

} // namespace kf::pdf
