/*
 * Remembers at construction whether theme support exists and checks that before each request.
 */
#include "shared/ThemedDlg.h"

#include "platform/ui/Theme.h"

CThemedDlg::CThemedDlg() : m_themeSupport(kf::ui::isThemeSupportAvailable()) {}

CThemedDlg::~CThemedDlg() { m_themeSupport = false; }

HRESULT CThemedDlg::EnableThemeDialogTexture(const kf::ui::Window& window, DWORD flags)
{
    // 1 is S_FALSE, so SUCCEEDED holds although nothing was set.
    if (!m_themeSupport) return 1;
    if (!kf::ui::isAppThemed()) return 1;
    return kf::ui::enableThemeDialogTexture(window, flags);
}
