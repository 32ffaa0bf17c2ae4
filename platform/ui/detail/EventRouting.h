#pragma once
// Private to the kit: routing of input that the system's message loop does for dialogs and frames.
//
// Each copy of the kit (one per module that links it) installs one application event filter that acts
// only for windows its own copy made, so that no module's code runs for another module's windows and a
// module can be unloaded without leaving a filter behind.
#include "platform/ui/Geometry.h"
#include "platform/ui/Messages.h"

#include <QPointer>
#include <QWidget>

class QKeyEvent;

namespace kf::ui::detail {

// A top-level window that sees key messages before its focus widget does (a dialog's
// translateAccelerator, a frame's page TranslateAccelerator).
class KeyRouter {
public:
    // True consumes the key.
    virtual bool routeKey(QWidget* focus, const KeyMessage& key) = 0;

protected:
    ~KeyRouter() = default;
};

// The token of this copy of the kit.
const void* kitCopy();
// Marks a widget as made by this copy.
void markOwnWidget(QWidget* widget);
bool isOwnWidget(const QWidget* widget);
void setKeyRouter(QWidget* topLevel, KeyRouter* router);
// Installs this copy's event filter on the application, once. The filter also passes changes of the
// screens on to this copy's top-level dialogs as WM_DISPLAYCHANGE.
void ensureEventRouting();

// The message form of a key event.
KeyMessage keyMessageOf(const QKeyEvent& event, bool press);
// Sends WM_HELP for the control that has the focus (or the widget given) to its dialog, and on up the
// chain of parent dialogs until one handles it.
void sendHelpRequest(QWidget* control, QPoint screenPosition);
// Sends WM_CONTEXTMENU for a control (or a dialog's surface) to its dialog; true when handled.
bool sendContextMenu(QWidget* target, QPoint screenPosition, bool fromKeyboard);

// Packs a screen point into the lParam of WM_CONTEXTMENU and back (-1, -1 for the keyboard).
LPARAM packPoint(int x, int y);
Point unpackPoint(LPARAM value);

} // namespace kf::ui::detail
