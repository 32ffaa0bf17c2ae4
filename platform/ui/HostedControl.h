#pragma once
// A control that another component provides: a template row of kind ControlKind::Hosted names the class,
// and the kit creates it in-process (CoCreateInstance with CLSCTX_INPROC_SERVER) while it builds the
// dialog, before onInitDialog. The kit makes an empty child window in the row's rectangle and hands it to
// the control, which makes its own windows inside it. The dialog keeps the object while its window lives
// and answers it through Dialog::hostedControl; a class that is missing, or refuses IHostedControl or
// its window, leaves the place empty and hostedControl null.
#include "platform/com/Unknown.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"

namespace kf::ui {

struct IHostedControl : IUnknown {
    static constexpr IID iid = makeGuid("005FD5F7-FBE3-47FE-951C-FC0D84DA806A");

    // Makes the control's windows as children of parent, filling area (parent's client coordinates).
    // Runs on the GUI thread.
    virtual HRESULT CreateControlWindow(const Window& parent, const Rect& area) = 0;
    // The window the control made is about to go: the control lets go of it (GUI thread).
    virtual HRESULT DestroyControlWindow() = 0;

protected:
    ~IHostedControl() = default;
};

} // namespace kf::ui
