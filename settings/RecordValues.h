#pragma once
// The registry values of the settings records: which field is stored under which value name and type,
// in the order the store writes them. Fields that are never stored (hwguid, LinkSignature, keyname)
// do not appear here.
#include "interfaces/KeyfoldRecords.h"
#include "platform/registry/Registry.h"

#include <vector>

namespace kf::settings {

// The values of a configuration key, in write order: strings as REG_SZ, numbers as REG_DWORD.
std::vector<kf::registry::Value> configValues(const _KFCONFIG& config);
// The values of an event key, in write order.
std::vector<kf::registry::Value> eventValues(const _KFEVENT& event);

// Fill the stored fields from a key's values. A missing value, a number that is not a REG_DWORD and a
// text that is not REG_SZ or REG_EXPAND_SZ leave their field as it was; a text that does not fit its
// field with its terminating zero leaves the field empty.
void readConfigValues(const std::vector<kf::registry::Value>& values, _KFCONFIG& config);
void readEventValues(const std::vector<kf::registry::Value>& values, _KFEVENT& event);

} // namespace kf::settings
