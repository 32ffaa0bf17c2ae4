#pragma once
// The upload agents' message box: a box where the user has a display, a line on standard error otherwise
// (an agent started from a service or a test has nobody to close the box).
#include <string_view>

namespace kf::agents {

void showAgentBox(int& argc, char** argv, std::string_view text, std::string_view caption);

} // namespace kf::agents
