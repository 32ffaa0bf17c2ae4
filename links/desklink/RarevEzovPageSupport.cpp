#include "links/desklink/RarevEzovPage.h"

#include "platform/core/StringTable.h"
#include "platform/shell/DesktopEntry.h"

namespace kf::desklink {

std::string deskLinkString(unsigned id)
{
    return kf::core::StringTable::forModule("DeskLink").text(id).value_or(std::string());
}

kf::ui::Image programIcon(const std::string& executablePath)
{
    // The desktop shows a program by the icon of its desktop entry.
    const auto entry = kf::shell::DesktopEntry::forProgram(executablePath);
    if (!entry || entry->icon.empty()) return {};
    return kf::ui::Image::themeIcon(entry->icon, 32);
}

} // namespace kf::desklink
