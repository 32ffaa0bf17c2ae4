/*
 * Binds the environment's hooks to the real clock, GUID source, user name and time zone; each is
 * asked anew whenever its hook is called.
 */
#include "pdf/PdfEnvironment.h"

#include "platform/core/Process.h"
#include "platform/core/Time.h"

#include <chrono>

namespace kf::pdf {

PdfEnvironment PdfEnvironment::system()
{
    PdfEnvironment environment;
    environment.now = [] {
        using namespace std::chrono;
        return static_cast<std::int64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
    };
    environment.newGuid = []() -> std::optional<GUID> {
        // An exception here would end the making of the document, so a failure becomes an empty
        // answer instead.
        try {
            return GUID::create();
        } catch (...) {
            return std::nullopt;   // the identifiers stay empty and the trailer has no /ID
        }
    };
    environment.userName = [] { return kf::core::userName(); };
    environment.utcOffset = [](std::int64_t when) { return kf::core::utcOffsetSeconds(when); };
    return environment;
}

} // namespace kf::pdf
