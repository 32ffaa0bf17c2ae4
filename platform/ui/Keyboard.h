#pragma once
// The keyboard state as dialog code asks for it (GetAsyncKeyState).
namespace kf::ui {

// Whether VK_SHIFT, VK_CONTROL or VK_MENU (Alt) is held, as of the input event being handled.
bool isKeyDown(unsigned virtualKey);

} // namespace kf::ui
