#pragma once
// The per-configuration link key: every link of one scan configuration keeps its values in one key below
// the store's link profile path, named by the configuration's LinkConfig text, a GUID whose braces are
// asterisks ("*0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0*").
#include "interfaces/KeyfoldRecords.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"

#include <string>
#include <string_view>
#include <vector>

namespace kf::links::pages {

// A fresh key name: a new GUID's registry text with "{" and "}" made "*" (38 characters).
std::string NewConfigurationKeyName();

// Whether text has the key name's form: "*", 8-4-4-4-12 hexadecimal digits joined by hyphens, "*".
bool IsConfigurationKeyName(std::string_view text);

// What GetConfigurationKey found: the key's path below HKEY_CURRENT_USER (empty when no object gave one)
// and the store's active configuration record it came from (null then).
struct ConfigurationKey {
    std::string path;
    _KFCONFIG* configuration = nullptr;
    bool empty() const { return path.empty(); }
};

// Asks every object in turn for IKeyfoldConfig, its active configuration and its link profile path; the
// last object that gives a key wins. A configuration with link settings of its own (HasLinkConfig 1)
// names its key by LinkConfig, which must have the key name's form (else no key, logged); one without (0)
// gets a fresh name written into LinkConfig (HasLinkConfig stays 0 until the settings are saved); any
// other HasLinkConfig gives no key. Objects without the
// interface, or whose store fails, are passed over.
ConfigurationKey GetConfigurationKey(const std::vector<ComPtr<IUnknown>>& objects);

} // namespace kf::links::pages
