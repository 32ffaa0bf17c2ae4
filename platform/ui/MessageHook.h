#pragma once
// Mouse message hooks: a hook sees every mouse message (move, left and right button down and up) that
// reaches a window of the process before the window handles it, as a message hook of the GUI thread
// does. Hooks are called on the GUI thread in the order they were installed.
#include "platform/ui/Notifications.h"

#include <functional>

namespace kf::ui {

using MouseHook = std::function<void(const MouseMessage&)>;

// Answers an id for removeMouseHook.
int installMouseHook(MouseHook hook);
void removeMouseHook(int id);

} // namespace kf::ui
