#pragma once
// The screen that windows are placed on.
#include "platform/ui/Geometry.h"

#include <optional>

namespace kf::ui {

// The primary screen's work area (its geometry without panels and docks), in screen coordinates; nothing
// when the process has no application object or no screen. Any thread.
std::optional<Rect> primaryWorkArea();

} // namespace kf::ui
