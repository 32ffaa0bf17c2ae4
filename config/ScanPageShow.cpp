/*
 * Prepares the frame around a scan configuration page before passing the show command on to the
 * page's own window.
 */
#include "config/ScanPageShow.h"

#include "platform/core/StringTable.h"
#include "platform/ui/Frame.h"

namespace kf::config {

namespace {
constexpr unsigned kScanConfigurationCaption = 317;
}

HRESULT ShowScanConfigPage(kf::ui::Dialog& page, unsigned command)
{
    if (!page.isWindow()) return E_UNEXPECTED;
    if (command == kf::ui::SW_SHOWNORMAL || command == kf::ui::SW_SHOW) {
        if (kf::ui::Frame* frame = page.frame()) {
            frame->setContextHelp(true);
            // A missing string leaves the caption empty here, unlike moduleText, which would give
            // "NULL".
            frame->setCaption(kf::core::StringTable::forModule("Configure").text(kScanConfigurationCaption).value_or(std::string()));
        }
    }
    page.window().show(static_cast<int>(command));
    return S_OK;
}

} // namespace kf::config
