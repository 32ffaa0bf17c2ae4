#pragma once
// Thread messages that reach a thread fed by its Qt event loop. Private to this layer.
#include "platform/msg/Message.h"

namespace kf::msg::detail {

// Gives msg to the handler the thread installed; without one, WM_QUIT ends the Qt loop.
void handleThreadMessage(MSG& msg);

} // namespace kf::msg::detail
