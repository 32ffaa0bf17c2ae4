#pragma once
// What the button page's source files share: the module's texts and the machine's profile locking.
#include <string>
#include <string_view>
#include <vector>

namespace kf::config {

// A text of the module's string table; empty for a missing id.
std::string text(unsigned id);

// The machine's profile locking: its SupportedLinks texts and SupportNativeExt, when locking is on.
struct ProfileLocking {
    bool enabled = false;
    std::vector<std::string> supportedLinks;
    std::string nativeExtensions;
};
ProfileLocking profileLocking();

} // namespace kf::config
