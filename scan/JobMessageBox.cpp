/*
 * Shows a job's message boxes, choosing owner and stacking by whether a progress dialog is open.
 */
#include "scan/JobMessageBox.h"

#include "platform/ui/MessageBox.h"
#include "scan/ProgressDialog.h"

namespace kf::scan {

int jobMessageBox(const ScanJob& job, std::string_view text, std::string_view caption, unsigned style)
{
    const auto dialog = job.progressDialog();
    const kf::ui::Window owner = dialog ? dialog->window() : kf::ui::Window();
    const unsigned toFront = owner ? 0u : kf::ui::MB_SETFOREGROUND | kf::ui::MB_TOPMOST;
    // The caller's foreground and topmost bits are dropped first, so the owner alone decides them.
    return kf::ui::messageBox(owner, text, caption, (style & ~(kf::ui::MB_SETFOREGROUND | kf::ui::MB_TOPMOST)) | toFront);
}

} // namespace kf::scan
