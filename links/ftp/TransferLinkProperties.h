#pragma once
// TransferLinkProperty: the secure FTP link's global page (dialog 103) in the link broker's frame. The link
// keeps no global values; the page starts the log viewer itself.
#include "links/framework/pages/LinkLogPage.h"

namespace kf::links {

constexpr CLSID CLSID_TransferLinkProperty = makeGuid("0E260DD0-DF41-4CEE-B48D-1AD848D0A324");
constexpr int IDC_FTP_VIEW_LOG = 210;

struct TransferLogPageTraits {
    static kf::ui::DialogTemplate dialogTemplate();
    static constexpr kf::ui::PageResources resources{1000, 105, 106, 0};
    static constexpr const char* resourceModule = "TransferLink";
    static constexpr const char* anchor = "#ftp_link_log_viewer.htm";
    static constexpr int viewLogButton = IDC_FTP_VIEW_LOG;
    static constexpr const char* subkey = nullptr;
    // Starts "<programs>/Links/LogBrowser"; a failure is told in a box owned by the page.
    static void viewLog(kf::ui::Dialog& page);
};

using TransferLinkProperties = kf::links::pages::LinkLogPage<TransferLogPageTraits>;

} // namespace kf::links
