#include "shared/ResourceStrings.h"

#include "platform/core/StringTable.h"
#include "platform/core/Text.h"

namespace kf::shared {

void SetResourceModule(std::string_view moduleName) { kf::core::StringTable::setThisModuleName(moduleName); }

std::string LoadResourceString(unsigned id)
{
    const auto text = kf::core::StringTable::forThisModule().text(id);
    if (!text) return "NULL";
    // The system's texts come through a buffer of 260 characters with its terminator.
    char buffer[260];
    kf::core::copyToFieldTruncated(buffer, sizeof buffer, *text);
    return kf::core::fieldText(buffer);
}

} // namespace kf::shared
