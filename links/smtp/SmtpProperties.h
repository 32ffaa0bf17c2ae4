#pragma once
// SmtpProperty: the SMTP link's global page (dialog 103) in the link broker's frame. The link keeps no
// global values; the page names the frame and starts the log viewer itself.
#include "links/framework/pages/LinkLogPage.h"

namespace kf::links {

constexpr CLSID CLSID_SmtpProperty = makeGuid("DA77304A-DC87-472C-AAC9-D8D09A070FCB");
constexpr int IDC_SMTP_VIEW_LOG = 201;

struct SmtpLogPageTraits {
    static kf::ui::DialogTemplate dialogTemplate();
    static constexpr kf::ui::PageResources resources{104, 105, 106, 0};
    static constexpr const char* resourceModule = "SMTP";
    static constexpr unsigned captionString = 1000;
    static constexpr const char* anchor = "#smtp_link_log_viewer.htm";
    static constexpr int viewLogButton = IDC_SMTP_VIEW_LOG;
    static constexpr const char* subkey = nullptr;
    // Starts "<programs>/Links/LogBrowser"; a failure is told in a box owned by the page.
    static void viewLog(kf::ui::Dialog& page);
};

using SmtpProperties = kf::links::pages::LinkLogPage<SmtpLogPageTraits>;

} // namespace kf::links
