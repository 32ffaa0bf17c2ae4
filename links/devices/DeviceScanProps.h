#pragma once
// CDeviceScanProps: the print options of a button whose destination is a printer or fax: placement,
// copies and collation, the printer and fax destinations of the configuration, saved in the button's
// link profile key.
#include "interfaces/IKeyfoldConfig.h"
#include "shared/ConfigurePage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kf::links::devices {

enum DevicePageControl : int {
    IDC_DEVICE_FIT = 201,
    IDC_DEVICE_ACTUAL = 202,
    IDC_DEVICE_CENTER = 203,
    IDC_DEVICE_ASPECT = 204,
    IDC_DEVICE_COLLATE = 205,
    IDC_DEVICE_ADVANCED = 206,
    IDC_DEVICE_COPIES = 207,
    IDC_DEVICE_AUTOROTATE = 208,
    IDC_DEVICE_LIST = 209,
};

// The page's dialog template (109).
kf::ui::DialogTemplate deviceScanPropsTemplate();

// The printer and fax destinations among signatures (separated by 0x03) whose link name holds the
// upper-cased name of one of queues, each once, in signature order.
std::vector<std::string> printerDestinations(std::string_view signatures, const std::vector<std::string>& queues);

class CDeviceScanProps : public kf::config::ConfigurePage<CDeviceScanProps> {
public:
    // Its registration lets an outer object aggregate it.
    static constexpr bool kMayBeAggregated = true;
    CDeviceScanProps();

    HRESULT Help(std::string_view helpDirectory) override;
    const std::vector<std::uint8_t>& devMode() const { return m_devMode; }

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    bool onHelp(const kf::ui::HelpInfo& info) override;
    bool translateAccelerator(const kf::ui::KeyMessage& key) override;
    unsigned helpTopic(int controlId) const override;
    std::string pageString(unsigned id) const override;

private:
    void loadPrintOptions(const std::string& keyPath);
    // "Advanced...": the printer's own settings, kept as a new blob on OK.
    void printerSetup();
    void check(int id, bool on);
    bool checked(int id);

    _KFCONFIG* m_config = nullptr;
    std::vector<std::uint8_t> m_devMode;
    bool m_f1 = false;
    bool m_loading = false;
};

} // namespace kf::links::devices
