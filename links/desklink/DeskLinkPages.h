#pragma once
// The desktop link's two pages: the per-configuration page (CRarevEzovConfig, dialog 203) and the link's
// properties page (CRarevEzovProps, dialog 103). Both host DeskLink's folder pane and share its
// preparation, the polling of its selection, the check box and the help (RarevEzovPage.h).
#include "platform/core/Types.h"
#include "platform/ui/DialogTemplate.h"

#include <cstdint>

// The pages' class ids are the link's (RarevEzovLink.h: CLSID_RarevEzovConfig, CLSID_RarevEzovProps).

namespace kf::desklink {

enum DeskLinkPageControl : int {
    IDC_DESKLINK_ICON = 201,
    IDC_FOLDER_PANE = 202,
    IDC_FOLDER_LABEL = 203,
    IDC_SCAN_TO_CURRENT = 204,
};
// A help request anywhere in the folder pane arrives as one for this id.
constexpr int kFolderPaneHelpId = 1;

// The string ids of the pages.
enum DeskLinkPageString : unsigned {
    IDS_DESKLINK_TITLE = 104,
    IDS_DESKLINK_HELPFILE = 105,
    IDS_DESKLINK_DOCSTRING = 106,
    IDS_LINK_PROPERTIES_CAPTION = 1000,
};
constexpr unsigned kDeskLinkIconId = 201;

// The selection poll.
constexpr std::uint32_t kPollTimer = 0x9999;
constexpr unsigned kPollPeriodMs = 100;

kf::ui::DialogTemplate configPageTemplate();      // 203
kf::ui::DialogTemplate propertiesPageTemplate();  // 103

} // namespace kf::desklink
