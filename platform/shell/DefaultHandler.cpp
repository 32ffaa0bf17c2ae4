#include "platform/shell/DefaultHandler.h"

#include "platform/shell/DesktopEntry.h"
#include "platform/shell/Run.h"

namespace kf::shell {
namespace {

std::optional<std::filesystem::path> programOf(const DesktopEntry& entry)
{
    if (entry.hidden) return std::nullopt;
    const auto arguments = entry.commandLine();
    if (arguments.empty()) return std::nullopt;
    return findProgram(arguments.front());
}

} // namespace

std::optional<std::filesystem::path> desktopEntryProgram(const std::filesystem::path& entry)
{
    const auto read = DesktopEntry::read(entry);
    return read ? programOf(*read) : std::nullopt;
}

std::optional<std::filesystem::path> defaultSchemeHandler(std::string_view scheme)
{
    const auto entry = defaultSchemeHandlerEntry(scheme);
    return entry ? programOf(*entry) : std::nullopt;
}

} // namespace kf::shell
