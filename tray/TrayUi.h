#pragma once
// The tray program's windows as its core uses them: the status window, the button panel, the progress
// dialog and the About box, made through one factory so the core does not know how they are drawn.
// Each window is a message-layer window (HWND); the core talks to it with messages and the few calls
// below. Windows are created by the thread that owns the tray window (the user thread).
#include "platform/core/Types.h"
#include "platform/msg/Message.h"
#include "tray/HardwareTable.h"

#include <memory>
#include <optional>
#include <string>

namespace kf::tray {

class CTrayHandler;

// One status update: the kind, its value, and for the text kinds the line to show.
struct StatusUpdate {
    WPARAM code = 0;
    LPARAM value = 0;
    std::optional<std::string> text;
};

// The status window: enters itself as the module's status window when created, and hides on WM_CLOSE
// (it is never destroyed). Message WM_STATUSUPDATE (code, value) as the scan process passes it (numbers
// only); WM_STATUSTEXT (0, const StatusUpdate*) sent within the process carries a line of text.
class IStatusWindow {
public:
    virtual ~IStatusWindow() = default;
    // Creates the window with parent; null when it cannot be made.
    virtual HWND Create(HWND parent) = 0;
    virtual bool isVisible() const = 0;
};

// The button panel: a copy of the hardware table; WM_UPDATEHARDWARE replaces it, WM_CONFIGUREEVENT selects
// a device and event, WM_COMMAND IDCANCEL closes the panel. It enters itself as the module's panel window
// and clears that entry when destroyed.
class IButtonPanel {
public:
    virtual ~IButtonPanel() = default;
    virtual HWND Create(HWND parent) = 0;
};

// The progress dialog of the tray window. The dialog may end by itself (its OK command); the tray window
// holds this only as a weak handle and asks isAlive.
class IProgressDialog {
public:
    virtual ~IProgressDialog() = default;
    // Checks the record (a _KFSCANINFO), creates and lays out the dialog; answers its Factor, or 0 when no
    // dialog could be shown.
    virtual DWORD ShowProgress(HWND owner, const void* record) = 0;
    // The dialog object's address while its window exists, else null.
    virtual void* object() const = 0;
    bool isAlive() const { return object() != nullptr; }
    virtual void SetLine(const std::string& text, bool front) = 0;
    virtual void DrawLine(const std::string& text, bool front, bool indent) = 0;
    virtual void SetBottomUp() = 0;
    virtual void Show() = 0;
};

// The About box, shown modally on the GUI thread; DoModal returns at once.
class IAboutBox {
public:
    virtual ~IAboutBox() = default;
    virtual void DoModal() = 0;
};

class TrayUi {
public:
    virtual ~TrayUi() = default;
    virtual std::unique_ptr<IStatusWindow> makeStatusWindow() = 0;
    virtual std::unique_ptr<IButtonPanel> makePanel(HardwareSnapshot table, CTrayHandler* handler) = 0;
    virtual std::unique_ptr<IProgressDialog> makeProgressDialog() = 0;
    virtual std::unique_ptr<IAboutBox> makeAboutBox() = 0;
    // Shows a message box with an OK button and returns at once (it never waits on the caller's thread).
    virtual void showError(const std::string& text, const std::string& caption) = 0;
};

// The tray program's windows.
std::unique_ptr<TrayUi> makeTrayUi();

} // namespace kf::tray
