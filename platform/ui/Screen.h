#pragma once
// The screen that windows are placed on.
#include "platform/ui/Geometry.h"

#include <optional>

namespace kf::ui {

// The primary screen's work area (its geometry without panels and docks), in screen coordinates; nothing
// when the process has no application object or no screen. Any thread.
std::optional<Rect> primaryWorkArea();

// The strip of the screen the desktop reserves for its panel (the screen less its work area, on the side
// where they differ), in screen coordinates. A desktop that reserves nothing, or does not say what it
// reserves (offscreen, Wayland), gets a zero-height strip along the work area's bottom edge.
Rect reservedStrip(const Rect& screen, const Rect& workArea);
// The primary screen's reserved strip; nothing when the process has no application object or no screen.
// Any thread.
std::optional<Rect> primaryTaskbarRect();

// Where the mouse pointer is, in screen coordinates (GetCursorPos); the origin when the process has no
// application object. Any thread.
Point cursorPosition();

// The face colour of buttons (COLOR_BTNFACE) in the application's palette; light grey without one.
// Any thread.
COLORREF buttonFaceColour();

} // namespace kf::ui
