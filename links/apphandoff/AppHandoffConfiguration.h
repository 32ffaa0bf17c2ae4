#pragma once
// AppHandoffConfiguration: the send-to-application link's page of one scan configuration (dialog 108).
// A configuration whose link key names a program shows its own values; any other shows the global ones
// and takes them as its own at the next Apply (also without a change), in its link key, or in a key
// under a new name when it has none.
#include "links/apphandoff/HandoffPage.h"

namespace kf::apphandoff {

class AppHandoffConfiguration final : public HandoffPage<AppHandoffConfiguration> {
public:
    AppHandoffConfiguration();

    HRESULT Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal) override;
    HRESULT Apply() override;

    // Whether the page shows the global values.
    bool showsGlobal() const { return m_global; }

protected:
    void saved() override { m_global = false; }

private:
    // The key the page shows: the configuration's link key when it names a program, else the global key
    // (m_global set); empty when neither can be had.
    std::string shownKey();

    bool m_global = false;
};

} // namespace kf::apphandoff
