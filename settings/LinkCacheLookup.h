#pragma once
// Finding the link engine and its link cache for LoadLinkInfo. The engine's settings key is the subkey
// of the product key whose default value is "LINKENGINE"; its "LinkCache" names the cache file. When no
// engine has written that key yet, every class of the link-engine category is asked to write it.
#include "platform/com/Storage.h"
#include "platform/core/Guid.h"

#include <vector>

namespace kf::settings {

// Opens the link cache transacted and read-only into *storage; with refresh the engine first rebuilds
// it. linkEngines receives the classes of the category when it had to be searched. Answers the open's
// result, or E_FAIL (or the last failure of the engines asked) when no engine key can be had.
HRESULT openLinkCache(bool refresh, std::vector<CLSID>& linkEngines, IStorage** storage);

} // namespace kf::settings
