#pragma once
// The Show that the scan configuration pages share: shown with SW_SHOWNORMAL or SW_SHOW, the page gives
// its frame the context-help button and the caption "Scan Configuration Properties" (string 317), then
// shows or hides its window with the command. E_UNEXPECTED when the page has no window.
#include "platform/core/Types.h"
#include "platform/ui/Dialog.h"

namespace kf::config {

HRESULT ShowScanConfigPage(kf::ui::Dialog& page, unsigned command);

} // namespace kf::config
