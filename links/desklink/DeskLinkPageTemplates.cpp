/*
 * Builds the dialog templates of the two pages from one control list. The public functions supply
 * only the id, the size and six rectangles; pageTemplate adds the texts, styles and control ids,
 * so a control added there appears on both pages.
 */
#include "links/desklink/DeskLinkPages.h"

#include "interfaces/RarevEzovAutomation.h"
#include "platform/ui/Messages.h"

namespace kf::desklink {

using namespace kf::ui;

namespace {

constexpr const char* kPreferences = "Please select your preferences for Ridedi's DeskLink from the options below.";
constexpr const char* kSelectFolder = "Select the destination folder for Scanned Documents:";
constexpr const char* kScanToCurrent = "Scan to the current DeskLink folder";

// Filled by position: two swapped rectangles would still compile and misplace their controls.
struct Layout {
    int id;
    int cx, cy;
    DialogRect icon, preferences, selectFolder, pane, label, box;
};

DialogTemplate pageTemplate(const Layout& l)
{
    DialogTemplate t;
    t.id = l.id;
    t.cx = l.cx;
    t.cy = l.cy;
    t.style = kChild;
    // The label starts empty, and kNoPrefix keeps an ampersand in a folder name from being read as
    // a shortcut mark.
    t.controls = {
        {IDC_DESKLINK_ICON, ControlKind::Icon, "#201", l.icon},
        {IDC_STATIC, ControlKind::Static, kPreferences, l.preferences},
        {IDC_STATIC, ControlKind::Static, kSelectFolder, l.selectFolder},
        {IDC_FOLDER_PANE, ControlKind::Hosted, "", l.pane, kTabStop, CLSID_RarevEzovFolderControl},
        {IDC_FOLDER_LABEL, ControlKind::Static, "", l.label, kSunken | kPathEllipsis | kNoPrefix},
        {IDC_SCAN_TO_CURRENT, ControlKind::CheckBox, kScanToCurrent, l.box, kAutoCheck | kTabStop},
    };
    return t;
}

} // namespace

// Rectangles are x, y, width, height: the pane ends at 40 + 81 = 121, just above the label at 123.
DialogTemplate configPageTemplate()
{
    return pageTemplate({203, 250, 149, {13, 7, 20, 20}, {49, 9, 193, 17}, {7, 30, 236, 8}, {7, 40, 236, 81}, {7, 123, 236, 11},
                         {7, 136, 236, 10}});
}

DialogTemplate propertiesPageTemplate()
{
    // The welcome text ends where the next line begins, not two units into it.
    return pageTemplate({103, 216, 200, {7, 7, 20, 20}, {41, 6, 168, 25}, {7, 31, 202, 8}, {7, 41, 202, 131}, {7, 174, 202, 11},
                         {7, 187, 202, 10}});
}

} // namespace kf::desklink
