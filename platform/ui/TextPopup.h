#pragma once
// A short text in a small framed pop-up (the context-help pop-up). It closes on the next click or key.
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Window.h"

#include <string_view>

namespace kf::ui {

// Shows the text with its top-left corner at the screen point, inside the given margins (left, top,
// right, bottom in pixels); closes a pop-up that is still open. Answers the pop-up's window.
Window showTextPopup(std::string_view text, Point screenPoint, const FontSpec& font, const Rect& margins);
// The pop-up that is open, or a null handle.
Window currentTextPopup();

} // namespace kf::ui
