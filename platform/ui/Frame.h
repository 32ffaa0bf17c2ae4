#pragma once
// Frame: what a property page reaches of the property frame it is shown in (Dialog::frame()).
#include "platform/ui/Messages.h"
#include "platform/ui/Window.h"

#include <string>
#include <string_view>

namespace kf::ui {

class Frame {
public:
    // Applies every activated page as the Apply button does (PSM_APPLY); false when a page failed. A call
    // while an apply is running does nothing and answers false.
    virtual bool apply() = 0;
    // Enables or disables the OK button (control IDOK of the frame).
    virtual void enableOk(bool enabled) = 0;
    // Enables or disables the Cancel button (control IDCANCEL of the frame); a disabled Cancel ends nothing.
    virtual void enableCancel(bool enabled) = 0;
    virtual void enableTabs(bool enabled) = 0;
    virtual std::string caption() const = 0;
    virtual void setCaption(std::string_view caption) = 0;
    // Moves the frame to the middle of the desktop's work area, keeping its size.
    virtual void centreOnWorkArea() = 0;
    // Shows the frame's context-help button (the extended style WS_EX_CONTEXTHELP).
    virtual void setContextHelp(bool shown) = 0;
    // Sends the message synchronously to every page window and the dialogs inside it, in tab order and
    // depth first, the sender included ("every descendant window of the frame"). Pages not activated
    // yet have no window and get nothing.
    virtual void broadcast(unsigned message, WPARAM wParam, LPARAM lParam) = 0;
    // Ends the frame as its OK (IDOK) or Cancel (IDCANCEL) button would, without applying.
    virtual void close(int result) = 0;
    virtual Window window() const = 0;

protected:
    ~Frame() = default;
};

} // namespace kf::ui
