#pragma once
// What the drawn check finds in a window of a real program, in the form .ci/gallery-real reads: each window
// judged is named on a line "drawn check judged: <window>", each problem on a line
// "drawn check: <window>: <problem>", and each problem fails the running test.
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/Window.h"

#include <string>

namespace kf::e2e {

// Judges the window as it is drawn now; answers whether it was drawn whole.
bool reportDrawnProblems(const std::string& windowName, const kf::ui::Window& window);
// Judges every tab of a property frame in turn, each named "<frameName>, tab "<title>"", then cancels the
// frame; answers how many tabs were judged.
int reportDrawnProblemsOfEveryTab(const std::string& frameName, kf::ui::PropertyFrame& frame);

} // namespace kf::e2e
