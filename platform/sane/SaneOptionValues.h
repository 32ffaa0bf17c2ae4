#pragma once
// SANE's option descriptors and values turned into the layer's option texts and back. For SaneDevice
// only: the one other file of the layer that reads option descriptors.
#include "platform/sane/SaneOption.h"

#include <sane/sane.h>

#include <string>
#include <string_view>
#include <vector>

namespace kf::sane {

// The option a descriptor describes, without its value.
SaneOption describeOption(const SANE_Option_Descriptor& descriptor, const std::string& group);
// The texts of a value that SANE wrote into buffer (descriptor.size bytes).
std::vector<std::string> valueTexts(const SANE_Option_Descriptor& descriptor, const void* buffer);
// The bytes SANE takes for one value given as text (descriptor.size bytes). Throws HResultError
// E_INVALIDARG naming the option and what it allows when the text is no value the option takes.
std::vector<unsigned char> valueBytes(const SANE_Option_Descriptor& descriptor, std::string_view text);

} // namespace kf::sane
