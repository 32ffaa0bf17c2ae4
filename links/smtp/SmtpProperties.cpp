/*
 * Supplies the layout and the button action of the SMTP link's global page. LinkLogPage takes both
 * through SmtpLogPageTraits; the page only explains itself and starts the log viewer.
 */
#include "links/smtp/SmtpProperties.h"

#include "platform/core/SpecialFolders.h"
#include "platform/shell/Launch.h"
#include "platform/ui/MessageBox.h"

namespace kf::links {

using namespace kf::ui;

DialogTemplate SmtpLogPageTraits::dialogTemplate()
{
    DialogTemplate t;
    t.id = 103;
    t.cx = 216;
    t.cy = 120;
    t.style = kChild;
    t.controls.push_back({kf::links::pages::kLogPageIcon, ControlKind::Icon, "", {7, 6, 20, 20}});
    t.controls.push_back({-1, ControlKind::Static, "Scans sent to this destination will be transferred by Email through an SMTP server.",
                          {32, 7, 177, 18}, kMultiLine});
    t.controls.push_back({-1, ControlKind::Static,
                          "This link has no global configuration properties. Please configure the destination server "
                          "settings using the Scan Configuration Properties window.",
                          {32, 30, 177, 34}, kMultiLine});
    // Its id is also viewLogButton in the traits, which ties the button to the page template.
    t.controls.push_back({IDC_SMTP_VIEW_LOG, ControlKind::PushButton, "View log file", {7, 70, 70, 14}, kTabStop});
    return t;
}

void SmtpLogPageTraits::viewLog(Dialog& page)
{
    const std::filesystem::path folder = kf::core::programFolder();
    // The empty test comes first, because without a program folder the path would be relative. Any
    // result but S_OK counts as not started and brings up the box.
    const bool started = !folder.empty() && kf::shell::startDetached({(folder / "Links" / "LogBrowser").string()}) == S_OK;
    if (!started) messageBox(page.window(), "Keyfold 4 Log Viewer Not Found on System", "Keyfold 4 Link Failure", MB_OK);
}

} // namespace kf::links
