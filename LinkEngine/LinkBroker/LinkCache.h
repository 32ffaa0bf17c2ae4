#pragma once
// The link cache: the link engine's settings values and "LinkCache.KF4", a compound file with the links'
// icons ("ICONS", an image list) and their records ("LINKS", one LinkCacheRecord per link, in list order).
#include "LinkEngine/LinkBroker/LinkList.h"
#include "platform/com/Variant.h"

#include <string>

namespace kf::link {

// The registry path, below HKEY_CURRENT_USER, of the link engine's settings container, as the settings
// store gives it. E_FAIL when the store cannot be created; otherwise the store's answer.
HRESULT linkEngineContainer(BSTR* container);

// Writes the engine's settings key (default value "LINKENGINE", "GUID", "LastEnum", "LinkCache") and the
// cache file for list. The file is replaced only when both streams were written and committed; a failure
// answers its HRESULT and leaves the earlier file as it was. A link whose full signature does not fit
// its field is left out, record and icon alike, with a warning.
HRESULT writeLinkCache(const LinkList& list);

// "MM/DD/YYYY" of the local date.
std::string lastEnumText();

} // namespace kf::link
