#pragma once
// The tray program's windows as its core uses them: the status window, the button panel, the progress
// dialog and the About box, made through one factory so the core does not know how they are drawn.
// Each window is a message-layer window (HWND); the core talks to it with messages and the few calls
// below. Windows are created by the thread that owns the tray window (the user thread).
#include "platform/core/Types.h"
#include "platform/msg/Message.h"
#include "tray/HardwareTable.h"

#include <memory>
#include <string>

namespace kf::tray {

class CTrayHandler;

// The status window: enters itself as the module's status window when created, and hides on WM_CLOSE
// (it is never destroyed). Message WM_STATUSUPDATE (code, value) as the scan process passes it.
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

// The progress dialog of the tray window.
class IProgressDialog {
public:
    virtual ~IProgressDialog() = default;
    virtual HWND Create(HWND parent) = 0;
    // Lays the dialog out from the record and answers the scale it computed.
    virtual DWORD ShowProgress(const void* record) = 0;
    virtual void SetLine(const std::string& text, bool firstLine) = 0;
    virtual void DrawLine(const std::string& text, bool firstLine, bool left) = 0;
    virtual void SetCancelled() = 0;
    virtual bool isVisible() const = 0;
    virtual void Show() = 0;
};

// The About box: the product name (string 100) and the version, shown modally.
class IAboutBox {
public:
    virtual ~IAboutBox() = default;
    virtual std::string text() const = 0;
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

// The stand-in windows of the tray program (message-layer windows that do what the core relies on).
std::unique_ptr<TrayUi> makeStandInTrayUi();

} // namespace kf::tray
