#pragma once
// Dialog: a window built from a DialogTemplate whose code addresses its controls by id and reacts to
// window messages through the message-map functions below, which the kit calls on the GUI thread as the
// system would send the messages. A dialog is modeless (create), modal (doModal) or a child of another
// window (a property page: create with the page area as parent).
//
// The object and its window have separate lives: the window exists from create/doModal until
// destroyWindow, endDialog of a modal dialog, or the destruction of its parent window; the object until
// its owner deletes it. onFinalMessage is the last call after the window is gone; a dialog that deletes
// itself does it there. The destructor destroys a window that still exists without calling onDestroy
// (the derived part is gone by then): a dialog that needs onDestroy calls destroyWindow first.
#include "platform/ui/Controls.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/HostedControl.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Window.h"

#include <cstdint>
#include <memory>

namespace kf::ui {

class Frame;
class Painter;
struct DialogDispatch;

class Dialog {
public:
    explicit Dialog(DialogTemplate dialogTemplate);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Creates the window and runs onInitDialog; the window stays hidden until it is shown. A kChild
    // template needs a parent; a top-level dialog is owned by parent when one is given (it stays above
    // it). False when the window exists already or cannot be made.
    bool create(const Window& parent = {});
    // Runs the dialog modally through the modal runner (a nested event loop: other windows' timers keep
    // running) and answers the code given to endDialog; -1 when the window cannot be made or shown.
    int doModal(const Window& owner = {});
    // Ends a modal dialog with the code; a modeless one is destroyed.
    void endDialog(int result);
    void destroyWindow();
    bool isWindow() const;
    bool isModal() const;
    // The dialog's window; a null handle while it has none.
    Window window() const;
    // The window's message-layer handle (null while there is no window), readable from any thread:
    // PostMessage and SendMessage to it reach the message map below on the GUI thread. Messages from
    // WM_USER up go to onUserMessage, WM_COMMAND to onCommand, WM_TIMER to onTimer, WM_CLOSE to onClose.
    HWND hwnd() const;
    const DialogTemplate& dialogTemplate() const;
    // The dialog's pixels per dialog unit.
    DialogUnits dialogUnits() const;
    Rect mapDialogRect(const DialogRect& rect) const;

    // The control window with that id (GetDlgItem), or a null handle.
    Window item(int id) const;
    // The control objects; throws HResultError(E_INVALIDARG) when the template has no such control of
    // that kind.
    Control& control(int id);
    Edit& edit(int id);
    Button& button(int id);
    StaticControl& staticControl(int id);
    ComboBox& comboBox(int id);
    ListBox& listBox(int id);
    ListView& listView(int id);
    TreeView& treeView(int id);
    TrackBar& trackBar(int id);
    UpDown& upDown(int id);
    // The component object of a hosted control (ControlKind::Hosted) while the window lives; null when its
    // class is missing or refused, for another kind of control, and without a window.
    IHostedControl* hostedControl(int id) const;

    // Timers with 32-bit ids; setting an id that runs restarts it with the new period.
    void setTimer(std::uint32_t id, unsigned periodMs);
    bool killTimer(std::uint32_t id);
    bool isTimerRunning(std::uint32_t id) const;

    // SendMessage and PostMessage to hwnd(); 0 and false while there is no window.
    LRESULT sendMessage(unsigned message, WPARAM wParam = 0, LPARAM lParam = 0);
    bool postMessage(unsigned message, WPARAM wParam = 0, LPARAM lParam = 0);

    // The property frame this dialog is a page of (or lies inside), or nothing.
    Frame* frame() const;

protected:
    // The message map. Handlers answer true (or a result) when they handled the message.
    virtual bool onInitDialog() { return true; }              // true: the kit focuses the first tab stop
    virtual void onCommand(int id, int code);                 // default: IDOK / IDCANCEL end a modal dialog
    virtual LRESULT onNotify(int /*id*/, int /*code*/, NotifyInfo& /*info*/) { return 0; }
    virtual void onHScroll(int /*id*/, int /*code*/, int /*position*/) {}
    virtual void onVScroll(int /*id*/, int /*code*/, int /*position*/) {}
    virtual void onTimer(std::uint32_t /*id*/) {}
    virtual void onDrawItem(DrawItem& /*item*/) {}
    virtual void onMeasureItem(MeasureItem& /*item*/) {}
    virtual bool onCtlColorStatic(int /*id*/, StaticColours& /*colours*/) { return false; }
    virtual void onLButtonDown(Point /*point*/) {}            // on the dialog's surface, client coordinates
    virtual bool onMouseWheel(int /*delta*/, Point /*screenPoint*/) { return false; }
    // Right click, Shift+F10 or the menu key; from the keyboard the point is (-1, -1). id is the
    // control's (0 for the dialog's surface). false lets the control show its own menu.
    virtual bool onContextMenu(int /*id*/, Point /*screenPoint*/) { return false; }
    // F1 on a control or a click in help mode; false passes the request to the parent dialog.
    virtual bool onHelp(const HelpInfo& /*info*/) { return false; }
    virtual void onPaint(Painter& /*painter*/) {}
    virtual void onClose();                                   // default: endDialog(IDCANCEL)
    virtual void onDestroy() {}
    virtual void onFinalMessage() {}
    // Messages from WM_USER up, and any other message sent or posted to the dialog.
    virtual LRESULT onUserMessage(unsigned /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) { return 0; }
    // Key messages of a top-level dialog before the dialog's own keyboard handling; true consumes the key.
    virtual bool translateAccelerator(const KeyMessage& /*key*/) { return false; }

public:
    struct Impl; // the kit's side of the dialog

private:
    friend struct DialogDispatch;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::ui
