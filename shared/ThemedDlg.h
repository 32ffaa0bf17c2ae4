#pragma once
// CThemedDlg: the base through which dialogs and property pages get the tab page's background when the
// desktop draws with a visual style. It reaches the UI kit's theme support only when that support is
// there, so the dialogs work unchanged without it; they then keep the plain dialog background.
#include "platform/core/HResult.h"
#include "platform/ui/Window.h"

class CThemedDlg {
public:
    // Takes hold of the theme support when the program has it (an application object exists).
    CThemedDlg();
    ~CThemedDlg();
    CThemedDlg(const CThemedDlg&) = delete;
    CThemedDlg& operator=(const CThemedDlg&) = delete;

    // Gives the window the tab page's background (flags ETDT_ENABLETAB). Answers 1 at once without theme
    // support or when the application is not themed (asked on every call); otherwise the theme support's
    // own answer.
    HRESULT EnableThemeDialogTexture(const kf::ui::Window& window, DWORD flags);

private:
    bool m_themeSupport = false;
};
