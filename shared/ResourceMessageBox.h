#pragma once
// A message box whose text and caption are string ids of the calling module.
#include "platform/ui/Window.h"

namespace kf::shared {

// Shows the box with LoadResourceString(textId) and LoadResourceString(captionId) and the MB_* style;
// answers the button pressed (IDYES, IDRETRY, IDCANCEL ...).
int ShowResourceMessageBox(const kf::ui::Window& owner, unsigned textId, unsigned captionId, unsigned style);

} // namespace kf::shared
