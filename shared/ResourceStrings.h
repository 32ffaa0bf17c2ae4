#pragma once
// The calling module's string table, as the shared helpers read it.
#include <string>
#include <string_view>

namespace kf::shared {

// Names the module whose string table LoadResourceString reads ("Configure", "TrayWatch" ...); the
// module's host sets it once, as it would set the module handle. Without it the program's name is used.
// Each plug-in module links its own copy of the helpers, so the name is the module's own.
void SetResourceModule(std::string_view moduleName);

// The text of the id in the module's string table, at most 259 bytes (cut at a whole UTF-8 character);
// the text "NULL" when the table has no such id.
std::string LoadResourceString(unsigned id);

} // namespace kf::shared
