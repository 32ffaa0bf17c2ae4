#pragma once
// Writes below HKEY_CURRENT_USER that other processes see whole or not at all. Each registry write is its
// own transaction, so a record written value by value could be read half old and half new; these
// functions build the change in a private staging key and merge it into place with one tree copy, which
// is a single transaction. Staging keys lie below the store's bookkeeping key and are removed afterwards.
// Failures throw HResultError.
#include "platform/registry/Registry.h"

#include <string_view>
#include <vector>

namespace kf::settings {

// Writes the values into parentPath\name as one change (parentPath is created first). Values of the key
// that are not in the list stay as they are.
void writeKeyAtomically(std::string_view parentPath, std::string_view name,
                        const std::vector<kf::registry::Value>& values);

// Copies the tree below sourcePath into destParentPath\destName as one change, creating destName when it
// is missing; what exists only in the destination stays. Answers true when the copy was the only write
// (the destination existed), false when the destination had to be made in further steps.
bool copyTreeAtomically(std::string_view sourcePath, std::string_view destParentPath, std::string_view destName);

} // namespace kf::settings
