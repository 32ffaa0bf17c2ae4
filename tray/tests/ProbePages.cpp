// Probe pages: configuration pages of another module, registered under the pages' ProgIDs, built on
// config/ConfigurePage.h alone. Each shows 25 controls; the first page shown names the frame after its
// own title and centres it, as the configuration pages do.
#include "platform/com/Module.h"
#include "shared/ConfigurePage.h"

#include <string>

namespace {

using namespace kf::ui;

DialogTemplate probeTemplate()
{
    DialogTemplate t;
    t.id = 500;
    t.cx = 300;   // wide enough for the tabs of eight pages
    t.cy = 150;
    t.style = kChild;
    // Five rows of a label, an edit, a check box, a combo box and a button.
    for (int row = 0; row < 5; ++row) {
        const int y = 7 + row * 26;
        const int id = 1000 + row * 10;
        t.controls.push_back({id, ControlKind::Static, "Value " + std::to_string(row + 1) + ":", {7, y + 2, 40, 8}});
        t.controls.push_back({id + 1, ControlKind::Edit, "", {50, y, 60, 12}, kTabStop | kBorder});
        t.controls.push_back({id + 2, ControlKind::CheckBox, "On", {116, y + 1, 30, 10}, kTabStop});
        t.controls.push_back({id + 3, ControlKind::ComboBox, "", {150, y, 80, 60}, kTabStop});
        t.controls.push_back({id + 4, ControlKind::PushButton, "...", {240, y, 28, 13}, kTabStop});
    }
    return t;
}

template <int N> class CProbePage final : public kf::config::ConfigurePage<CProbePage<N>> {
public:
    CProbePage() : kf::config::ConfigurePage<CProbePage<N>>(probeTemplate(), PageResources{}, "probe" + std::to_string(N)) {}

    HRESULT GetPageInfo(PROPPAGEINFO* info) override
    {
        const HRESULT hr = kf::config::ConfigurePage<CProbePage<N>>::GetPageInfo(info);
        if (SUCCEEDED(hr)) info->pszTitle = "Probe " + std::to_string(N);
        return hr;
    }
    HRESULT Show(unsigned command) override
    {
        if (Frame* f = this->frame(); f && (command == SW_SHOWNORMAL || command == SW_SHOW) && !m_named) {
            m_named = true;
            f->setCaption("Probe " + std::to_string(N) + " Properties");
            f->centreOnWorkArea();
        }
        return kf::config::ConfigurePage<CProbePage<N>>::Show(command);
    }

private:
    bool m_named = false;
};

#define KF_PROBE_PAGE(digit, name, n)                                                                      \
    {.clsid = makeGuid("D0000000-0000-0000-0000-0000000000" digit), .progId = "TrvKF4." name ".1",       \
     .versionIndependentProgId = "TrvKF4." name, .description = name " probe page",                      \
     .threadingModel = "Apartment", .create = &CProbePage<n>::createInstance}

constexpr kf::com::ClassEntry kClasses[] = {
    KF_PROBE_PAGE("E0", "KeyfoldEvent0", 0), KF_PROBE_PAGE("E1", "KeyfoldEvent1", 1), KF_PROBE_PAGE("E2", "KeyfoldEvent2", 2),
    KF_PROBE_PAGE("E3", "KeyfoldEvent3", 3), KF_PROBE_PAGE("E4", "KeyfoldEvent4", 4), KF_PROBE_PAGE("E5", "KeyfoldEvent5", 5),
    KF_PROBE_PAGE("E6", "KeyfoldEvent6", 6), KF_PROBE_PAGE("EF", "KeyfoldMFEvent", 7), KF_PROBE_PAGE("A0", "KeyfoldProps", 8),
    KF_PROBE_PAGE("A1", "Q60Calibrate", 9),  KF_PROBE_PAGE("A2", "WorkgroupHdrw", 10),
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
