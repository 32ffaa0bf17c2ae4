#pragma once
// CKeyfoldWorkGroup: the workgroup page. It shows the workgroup options of a workstation (sharing and
// showing workgroup scanners, TWAIN and WIA scanning from them, lock notices, the two ways of working
// with a Document Routing Form) as the template states them, and keeps nothing: it reads and writes no
// setting, ticking marks nothing dirty, and "Create DRF" has no effect. No program opens it; it is
// registered so that any frame can show it. It may be created aggregated.
#include "platform/core/Guid.h"
#include "platform/ui/PropertyPageBase.h"
#include "shared/ThemedDlg.h"

namespace kf::config {

// Control ids of the workgroup page.
enum WorkGroupPageControl : int {
    IDC_WG_SHARE = 230,
    IDC_WG_SHOW = 231,
    IDC_WG_NOTIFY = 233,
    IDC_WG_TWAIN = 234,
    IDC_WG_WIA = 235,
    IDC_WG_INBOX = 210,
    IDC_WG_MARKUP = 211,
    IDC_WG_CREATE_DRF = 217,
};

inline constexpr CLSID CLSID_KeyfoldWorkGroup = makeGuid("9F3B1DE9-D2CF-4232-80C9-8C2F522135EB");

class CKeyfoldWorkGroup : public kf::ui::PropertyPageBase<CKeyfoldWorkGroup, true>, public CThemedDlg {
public:
    CKeyfoldWorkGroup();

    // IPropertyPage: the scan configuration pages' Show; Apply stores nothing.
    HRESULT Show(unsigned command) override;
    HRESULT Apply() override;

protected:
    void onCommand(int id, int code) override;
    // The page's texts come from Configure's string table, in whichever program the page runs.
    std::string pageString(unsigned id) const override;
};

} // namespace kf::config
