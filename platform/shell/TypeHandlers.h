#pragma once
// The programs the desktop has for a file type ("application/pdf"): its default program first, then every
// other installed program whose desktop entry says it opens the type.
#include "platform/shell/DesktopEntry.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace kf::shell {

struct TypeHandler {
    DesktopEntry entry;            // the program's desktop entry; starting it goes through its Exec line
    std::filesystem::path program; // the program its Exec line starts, an executable file
    bool isDefault = false;        // the desktop's default program for the type
};

// The default handler of mimeType as xdg-mime names it (also when its entry does not list the type), then
// the available entries that list the type, in the order of DesktopEntry::entriesFor, each id once. An
// entry that is missing, hidden or whose program is not an executable file is left out.
std::vector<TypeHandler> typeHandlers(std::string_view mimeType);

} // namespace kf::shell
