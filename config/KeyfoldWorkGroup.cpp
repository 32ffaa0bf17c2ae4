/*
 * Builds a dialog from a fixed template and gives the frame the few answers a property page owes
 * it. Showing is handed to the function shared with the scan configuration pages, applying only
 * clears the dirty mark, and control commands end here. No state passes between the methods, so
 * they need no particular order.
 */
#include "config/KeyfoldWorkGroup.h"

#include "config/ScanPageShow.h"
#include "platform/core/StringTable.h"

namespace kf::config {

using namespace kf::ui;

namespace {

// The check boxes and radio buttons carry kAutoCheck, so they change their own marks although
// onCommand does nothing.
DialogTemplate makeTemplate()
{
    DialogTemplate t;
    t.id = 116;
    t.cx = 300;
    t.cy = 200;
    t.style = kChild;
    auto& c = t.controls;
    c.push_back({-1, ControlKind::GroupBox, "Workgroup Options", {7, 7, 286, 186}});
    c.push_back({IDC_WG_SHARE, ControlKind::CheckBox,
                 "Share the scanning hardware attached to this machine with other workgroup users. If unchecked the "
                 "hardware will not be visible across the workgroup",
                 {14, 19, 272, 26}, kTabStop | kAutoCheck | kMultiLine});
    c.push_back({IDC_WG_SHOW, ControlKind::CheckBox, "Show scanning hardware available within the workgroup", {14, 48, 272, 10},
                 kTabStop | kAutoCheck});
    c.push_back({IDC_WG_TWAIN, ControlKind::CheckBox, "Enable TWAIN Scanning form a workgroup scanner", {26, 61, 260, 10},
                 kTabStop | kAutoCheck});
    c.push_back({IDC_WG_WIA, ControlKind::CheckBox, "Enable WIA Scanning form a workgroup scanner", {26, 74, 260, 10},
                 kTabStop | kAutoCheck});
    c.push_back({IDC_WG_NOTIFY, ControlKind::CheckBox, "Show notification if a workgroup user locks the hardware", {14, 87, 272, 10},
                 kTabStop | kAutoCheck});
    c.push_back({-1, ControlKind::EtchedLine, "", {14, 102, 272, 1}});
    c.push_back({-1, ControlKind::Static,
                 "Select 'Create DRF' to print a Document Routing Form for this workstation with the following options:",
                 {14, 108, 272, 16}, kMultiLine});
    // kGroup starts a new group here, which keeps the two radio buttons exclusive of each other
    // and apart from the check boxes above.
    c.push_back({IDC_WG_INBOX, ControlKind::RadioButton,
                 "Always send the document to the keyfold inbox as a Black&&White document.", {14, 128, 272, 18},
                 kAutoCheck | kMultiLine | kGroup});
    c.push_back({IDC_WG_MARKUP, ControlKind::RadioButton,
                 "Allow selection of the scan destination by marking up the Document Routing Form", {14, 150, 272, 18},
                 kAutoCheck | kMultiLine});
    c.push_back({IDC_WG_CREATE_DRF, ControlKind::PushButton, "Create DRF", {226, 172, 60, 14}, kTabStop});
    return t;
}

} // namespace

CKeyfoldWorkGroup::CKeyfoldWorkGroup() : PropertyPageBase(makeTemplate(), PageResources{112, 0, 114, 0}) {}

// An id missing from the table gives an empty string, so a caller cannot tell it from a text that
// is empty.
std::string CKeyfoldWorkGroup::pageString(unsigned id) const
{
    return kf::core::StringTable::forModule("Configure").text(id).value_or(std::string());
}

HRESULT CKeyfoldWorkGroup::Show(unsigned command) { return ShowScanConfigPage(*this, command); }

// Succeeds in every case, so this page never holds up a frame that applies several pages in turn.
HRESULT CKeyfoldWorkGroup::Apply()
{
    setDirty(false);
    return S_OK;
}

// The base class is not called either, so ticking a box does not make the page dirty.
void CKeyfoldWorkGroup::onCommand(int /*id*/, int /*code*/)
{
    // "Create DRF" and the options have no effect: nothing is printed or stored.
}

} // namespace kf::config
