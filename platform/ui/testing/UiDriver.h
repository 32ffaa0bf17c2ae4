#pragma once
// Test helpers that act as the user on real widgets (offscreen): clicks, typing, keys, item selection,
// timers, pixels, screenshots and layout checks. Tests may use Qt directly through widgetOf.
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Image.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/Window.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace kf::ui::testing {

// Modifier keys held during an action.
enum Modifiers : unsigned { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 4 };

QWidget* widgetOf(const Window& window);
// A handle to any widget (a Qt dialog the test found, say).
Window windowOf(QWidget* widget);

// Mouse actions at a point of the window's client area (its centre by default). For list and tree
// views the point is in the control's client coordinates and the click lands on the item there.
void click(const Window& window, std::optional<Point> at = std::nullopt, unsigned modifiers = kNone);
void rightClick(const Window& window, std::optional<Point> at = std::nullopt);
void doubleClick(const Window& window, std::optional<Point> at = std::nullopt);
void mouseMove(const Window& window, Point at);

// Keyboard actions on the window (it gets the focus first).
void typeText(const Window& window, std::string_view text);
void pressKey(const Window& window, unsigned virtualKey, unsigned modifiers = kNone);
void keyDown(const Window& window, unsigned virtualKey, unsigned modifiers = kNone);
void keyUp(const Window& window, unsigned virtualKey, unsigned modifiers = kNone);

// Selections as the user makes them: a click on the row of a list box, list view or the item of a
// drop-down list.
void selectRow(ListBox& list, int row);
void selectRow(ListView& list, int row);
// Clicks the row's check box in a list view with LVS_EX_CHECKBOXES; false when the row shows none.
bool clickCheckBox(ListView& list, int row);
void selectItem(ComboBox& combo, int index);

// Clicks the index-th link (from 0) of the page a page dialog shows, as the user would with the mouse;
// false when the page has no such link.
bool clickPageLink(const Window& pageDialog, int index = 0);
// The page window the frame shows now (none while it shows no page).
Window shownPage(PropertyFrame& frame);

// Runs the event loop for a while, or until the condition holds (false when it never did). The bound only
// decides when a wait counts as stuck: a progress dialog under the address sanitizer at scale 2 beside a CPU
// load of twice the cores took over 5 s to draw a page.
void processEvents(std::chrono::milliseconds time = std::chrono::milliseconds(0));
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Fires a running timer of the dialog at once, as its period ending would; false when it does not run.
bool fireTimer(Dialog& dialog, std::uint32_t id);

// The window as drawn, and one pixel of it (client coordinates).
Image grab(const Window& window);
COLORREF pixel(const Window& window, Point at);
// Saves the window as "<name>.png" in the build tree's screenshot folder ("<name>@2x.png" at scale 2),
// with "<name>.txt" beside it holding the window's title and scale; answers the file. The window is
// checked as drawingProblems does, and each problem not reported in this test yet fails it with the
// picture's name.
std::filesystem::path saveScreenshot(const Window& window, std::string_view name);

// What a user would see as broken in a window: visible sibling controls that overlap (group boxes and size
// grips aside) and texts that do not fit their control. Empty when the layout is sound.
std::vector<std::string> layoutProblems(const Window& window);

// What a user would see as broken in a window as drawn: the layout problems above, and visible list and
// tree items (at every open level) whose text is clipped, whose text lies past the view's edge with no
// scrolling to it, or that overlap one another, scroll bars in icon views or with nothing
// to scroll, controls outside their window, enabled text below 4.5:1 contrast against what is drawn
// behind it, and empty pictures drawn in items. Each problem names the control and the rule. Every window a
// test opens gets this check as it is shown (ShownWindowCheck.h).
std::vector<std::string> drawingProblems(const Window& window);
// As drawingProblems, but delivering only the events already posted (layouts, closes) instead of running the
// event loop: no timer fires during the check, for a window a test drives by its timers.
std::vector<std::string> drawingProblemsWithoutTimers(const Window& window);

} // namespace kf::ui::testing
