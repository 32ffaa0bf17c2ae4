#pragma once
// AppHandoffProperty: the send-to-application link's global page (dialog 103) in the link broker's frame:
// the values a configuration without its own uses. Its object is the broker.
#include "links/apphandoff/HandoffPage.h"

namespace kf::apphandoff {

class AppHandoffProperties final : public HandoffPage<AppHandoffProperties> {
public:
    AppHandoffProperties();

    HRESULT Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal) override;
    HRESULT Apply() override;

protected:
    bool onInitDialog() override;

private:
    // The global key below HKEY_CURRENT_USER from the broker's container; E_UNEXPECTED without a broker.
    HRESULT globalKey(std::string& key) const;
};

} // namespace kf::apphandoff
