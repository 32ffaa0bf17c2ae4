#pragma once
// Visual styles: whether the application draws with a style, and the tab-page background of property
// pages (EnableThemeDialogTexture).
#include "platform/core/HResult.h"
#include "platform/ui/Window.h"

namespace kf::ui {

// Whether the kit's theme support is there at all: true once the application object exists.
bool isThemeSupportAvailable();
// Whether the application draws with a visual style (any style but the plain, unthemed "Windows" one).
bool isAppThemed();
// ETDT_ENABLETAB gives the dialog the tab page's background (it shows the frame's tab pane through);
// ETDT_DISABLE gives it back the plain dialog background. E_HANDLE when the window does not exist.
HRESULT enableThemeDialogTexture(const Window& dialog, DWORD flags);
// Whether the dialog shows the tab page's background.
bool hasThemeDialogTexture(const Window& dialog);

} // namespace kf::ui
