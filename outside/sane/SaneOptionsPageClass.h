#pragma once
// The class id of the SANE device object's configuration page: the device's own options (module
// SaneOptionsPage).
#include "platform/core/Guid.h"

namespace kf::sanedevice {

constexpr CLSID CLSID_KFSaneOptionsPage = makeGuid("827DC307-7746-4D9F-87C8-F1B71415543D");

} // namespace kf::sanedevice
