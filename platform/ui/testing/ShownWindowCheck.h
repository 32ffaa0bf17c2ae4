#pragma once
// Every window a UI test opens is checked as drawingProblems checks it, once it is shown and laid out: a
// modeless window or a property frame when the event loop first runs after it was shown (or a page of it
// appeared), a modal window as its script starts. Each problem fails the running test once, with the
// window's title, the control and the rule.
#include "platform/ui/Window.h"

#include <string_view>

class QWidget;

namespace kf::ui::testing {

// Starts watching the windows the application shows (the UI test environment calls it once).
void checkWindowsAsTheyAreShown();

// Checks the window the widget belongs to now, unless it was checked since it was last shown.
void checkShownWindow(const Window& window);

// Checks now every window shown and not checked since: a test that drives a window by its timers or by
// input, without running the event loop, acts on a window that is shown and laid out.
void checkWaitingWindows();

// Fails the running test with each problem of the window not reported in this test yet, each headed by
// the given name (a window's title, a picture's name); withoutTimers as drawingProblemsWithoutTimers.
void reportDrawingProblems(QWidget* top, std::string_view name, bool withoutTimers = false);

// Forgets what was reported and what waits for its check (the environment calls it after every test).
void forgetShownWindows();

// While it lives, windows are not checked as they are shown: for the tests of the check itself, whose
// windows break its rules on purpose and which read the problems themselves. The reason is required.
class UncheckedWindows {
public:
    explicit UncheckedWindows(std::string_view reason);
    ~UncheckedWindows();
    UncheckedWindows(const UncheckedWindows&) = delete;
    UncheckedWindows& operator=(const UncheckedWindows&) = delete;
};

} // namespace kf::ui::testing
