#pragma once
// Folder creation and the temporary-space check that components share.
#include "platform/core/HResult.h"

#include <cstdint>
#include <string_view>

namespace kf::shared {

// Creates the folder and, when its parent is missing, the parents first; true when the folder exists
// afterwards. Gives up after 261 levels.
bool CreateDirectoryPath(std::string_view path);
// One step of CreateDirectoryPath: true when the path exists or was made; on a missing parent, makes the
// parent (the text before the last "/") and tries again. Each call of the calling thread counts towards
// the 261-step limit, which CreateDirectoryPath resets.
bool CreateDirectoryRecursive(std::string_view path);

// E_OUTOFMEMORY when the file system of the temporary folder has fewer bytes free for this user than
// asked, S_OK otherwise (also when the free space cannot be read).
HRESULT CheckTempDiskSpace(std::uint64_t bytes);

} // namespace kf::shared
