/*
 * Translates between Qt's keyboard model and the virtual-key codes used by dialog code. One part
 * reads held modifiers, one maps a Qt key to its virtual key, and one goes the other way, sending
 * a synthetic press and release to a widget. While that pair is being delivered, a flag shared
 * within the file is up, so code handling the events can ask whether the key is a replacement.
 */
#include "platform/ui/Keyboard.h"

#include "platform/ui/Messages.h"
#include "platform/ui/detail/ControlWidgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kf::ui {

bool isKeyDown(unsigned virtualKey)
{
    // Qt's modifier state belongs to the GUI thread, so the query runs there. Keys other than
    // these three report false even while held.
    return onGuiThread([virtualKey] {
        const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
        switch (virtualKey) {
        case VK_SHIFT: return modifiers.testFlag(Qt::ShiftModifier);
        case VK_CONTROL: return modifiers.testFlag(Qt::ControlModifier);
        case VK_MENU: return modifiers.testFlag(Qt::AltModifier);
        default: return false;
        }
    });
}

namespace detail {

// Answers 0 for a key without a mapping, so callers must treat 0 as "no virtual key".
unsigned virtualKeyOf(int qtKey)
{
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return static_cast<unsigned>(qtKey); // the same ASCII codes
    // Both ranges are contiguous, so the offset carries over: Key_F5 is 4 past Key_F1 and gives
    // VK_F1 + 4.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return VK_F1 + static_cast<unsigned>(qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Key_Backtab; both are the same virtual key, and Shift is found in
    // the modifiers.
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_Comma: return VK_OEM_COMMA;
    case Qt::Key_Period: return VK_OEM_PERIOD;
    default: return 0;
    }
}

namespace {
bool typingReplacement = false;
}

bool isTypingReplacement() { return typingReplacement; }

void typeReplacementKey(QWidget* focus, unsigned virtualKey)
{
    // Without a focus widget, or for a key outside the cases below, nothing is sent and the flag
    // stays down.
    if (!focus) return;
    int qtKey = 0;
    QString text;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z')) {
        qtKey = static_cast<int>(virtualKey);
        // Letters are typed in lower case, as without Shift: 'A' (65) becomes 65 - 65 + 97 = 'a'.
        text = QChar(static_cast<char16_t>(virtualKey >= 'A' ? virtualKey - 'A' + 'a' : virtualKey));
    } else if (virtualKey == VK_OEM_COMMA) {
        qtKey = Qt::Key_Comma;
        text = QStringLiteral(",");
    } else if (virtualKey == VK_OEM_PERIOD || virtualKey == VK_DECIMAL) {
        qtKey = Qt::Key_Period;
        text = QStringLiteral(".");
        if (virtualKey == VK_DECIMAL) modifiers = Qt::KeypadModifier;
    } else {
        return;
    }
    // The typed key is not offered to the key handlers again.
    typingReplacement = true;
    // sendEvent delivers before it returns, so the events can live on the stack and the flag
    // covers their whole handling. Posting them instead would run the handlers after the flag is
    // down.
    QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
    QApplication::sendEvent(focus, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text);
    QApplication::sendEvent(focus, &release);
    typingReplacement = false;
}

} // namespace detail

} // namespace kf::ui
