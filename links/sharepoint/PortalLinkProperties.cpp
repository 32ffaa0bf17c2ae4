/*
 * Supplies what the shared log page leaves to each link, namely the dialog's layout and the action
 * of its button; LinkLogPage takes both from the traits class as its template argument.
 */
#include "links/sharepoint/PortalLinkProperties.h"

#include "shared/LinkLog.h"

namespace kf::links {

using namespace kf::ui;

DialogTemplate PortalLogPageTraits::dialogTemplate()
{
    DialogTemplate t;
    t.id = 103;
    t.cx = 216;
    t.cy = 120;
    t.style = kChild;
    t.controls.push_back({kf::links::pages::kLogPageIcon, ControlKind::Icon, "", {7, 6, 20, 20}});
    t.controls.push_back({-1, ControlKind::Static, "Scans sent to this destination will be saved on a remote server",
                          {32, 7, 177, 18}, kMultiLine});
    t.controls.push_back({-1, ControlKind::Static,
                          "This link has no global configuration properties. Please configure the destination server "
                          "settings using the Scan Configuration Properties window.",
                          {32, 30, 177, 34}, kMultiLine});
    // The id has to stay equal to viewLogButton in the traits, which names this button to the
    // shared page.
    t.controls.push_back({IDC_SP_VIEW_LOG, ControlKind::PushButton, "View log file", {7, 70, 70, 14}, kTabStop});
    return t;
}

void PortalLogPageTraits::viewLog(Dialog& /*page*/)
{
    // Never read again: it is made for what its construction does to the log folder, so it must
    // come before the launch.
    const kf::agents::LinkLog log;
    kf::agents::LaunchLogBrowser("Links/LogBrowser");
}

} // namespace kf::links
