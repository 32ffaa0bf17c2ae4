#pragma once
// The SharePoint agent's texts: its string table's entries with their message-style inserts filled.
#include "platform/core/Format.h"
#include "shared/ResourceStrings.h"

#include <string>
#include <vector>

namespace kf::agents {

inline std::string portalText(unsigned id, const std::vector<kf::core::FormatArg>& args = {})
{
    return kf::core::formatMessage(kf::shared::LoadResourceString(id), args);
}

} // namespace kf::agents
