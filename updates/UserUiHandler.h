#pragma once
// CUserUiHandler: the host handler of the update page's views (class UserUiHandler). It hands the views
// the page's scripting object and allows a context menu on text edits only.
#include "interfaces/IUserHtmlExtension.h"
#include "platform/com/ComObject.h"

namespace kf::updates {

// The kinds of control a right click can land on.
enum UpdateControlKind : LONG { kControlOther = 0, kControlTextEdit = 1 };

class CUserUiHandler : public kf::com::ComObject<CUserUiHandler, IUserUiHandler> {
public:
    HRESULT ShowContextMenu(LONG controlKind, LONG* shown) override;
    HRESULT GetExternal(IUnknown** external) override;

    // The scripting object; set by the page.
    void setExternal(IUnknown* external) { m_external = external; }

private:
    ComPtr<IUnknown> m_external;
};

} // namespace kf::updates
