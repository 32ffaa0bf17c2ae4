#pragma once
// PortalLinkProperty: the SharePoint link's global page (dialog 103) in the link broker's frame. The link
// keeps no global values; the page opens the link log's viewer.
#include "links/framework/pages/LinkLogPage.h"

namespace kf::links {

constexpr CLSID CLSID_PortalLinkProperty = makeGuid("A6E1748E-DEF2-4FDA-88C1-72752D0492E8");
constexpr int IDC_SP_VIEW_LOG = 209;

struct PortalLogPageTraits {
    static kf::ui::DialogTemplate dialogTemplate();
    static constexpr kf::ui::PageResources resources{109, 105, 106, 0};
    static constexpr const char* resourceModule = "PortalLink";
    static constexpr const char* anchor = "#sharepoint_link_log_viewer.htm";
    static constexpr int viewLogButton = IDC_SP_VIEW_LOG;
    static constexpr const char* subkey = "\\SharePoint";
    // Makes sure the log folder and its readme exist, then starts the viewer beside the programs.
    static void viewLog(kf::ui::Dialog& page);
};

using PortalLinkProperties = kf::links::pages::LinkLogPage<PortalLogPageTraits>;

} // namespace kf::links
