#pragma once
// The job's user window: the owner of the job's message boxes and the window the conversion component
// posts its status to (WM_CONVERSION_STATUS), which it forwards to the caller's sink. Its thread is a
// JobWindowThread named "Keyfold4UserThread".
#include "platform/msg/Message.h"

namespace kf::scan {

constexpr const char* kUserThreadName = "Keyfold4UserThread";

// WM_CREATE keeps the job (the creation parameter), WM_CLOSE destroys the window, WM_CONVERSION_STATUS
// codes 1-4 go to the sink's UpdateStatus (forwardedConversionStatus) and answer 0, or the sink's answer
// for code 2; other codes answer 0 without a call.
LRESULT userWindowProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);

} // namespace kf::scan
