/*
 * Builds the list of programs for a type in two passes, the default entry first and then the
 * entries that list the type. Both passes go through handlerOf, which drops an entry that is
 * unavailable or has no program to start.
 */
#include "platform/shell/TypeHandlers.h"

#include "platform/shell/DefaultHandler.h"

#include <optional>
#include <string>

namespace kf::shell {
namespace {

constexpr std::size_t kLongestEntryId = 255; // a file name

std::optional<TypeHandler> handlerOf(DesktopEntry entry, bool isDefault)
{
    if (!entry.available()) return std::nullopt;
    auto program = desktopEntryProgram(entry.file);
    if (!program) return std::nullopt;
    return TypeHandler{std::move(entry), std::move(*program), isDefault};
}

} // namespace

std::vector<TypeHandler> typeHandlers(std::string_view mimeType)
{
    std::vector<TypeHandler> handlers;
    const auto defaultId = defaultTypeHandlerId(mimeType, kLongestEntryId);
    if (defaultId) {
        if (auto entry = DesktopEntry::find(*defaultId)) {
            if (auto handler = handlerOf(std::move(*entry), true)) handlers.push_back(std::move(*handler));
        }
    }
    for (auto& entry : DesktopEntry::entriesFor(mimeType)) {
        // The default's id is skipped even when handlerOf refused it above, so it cannot come back
        // as an ordinary handler.
        if (defaultId && entry.file.filename() == *defaultId) continue;
        if (auto handler = handlerOf(std::move(entry), false)) handlers.push_back(std::move(*handler));
    }
    return handlers;
}

} // namespace kf::shell
