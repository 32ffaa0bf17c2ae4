// The button page's scanner set-up: the limits and TWAIN source of the active scanner, the scan side
// of the event, and the fixed TWAIN configuration the configuration list's fill adds because of them.
#include "config/KeyfoldEvent.h"

#include "config/ConfigureState.h"
#include "config/ScannerSetup.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "shared/OptionFlags.h"
#include "shared/ScannerDevice.h"

namespace kf::config {

namespace {

constexpr unsigned kConfigureBeforeScan = 321;
// The fixed "Configure Before Scan" configuration: locked, fixed, every category.
constexpr DWORD kFixedConfiguration = 0x2000000;
constexpr DWORD kDefaultTwainFlags = KFCNFGFLAG_LOCK | kFixedConfiguration | 0xFF;

std::optional<_KFSCANINFO> scanInfo(const kf::shared::ScannerDevice& device)
{
    try {
        return device.GetScanInfo();
    } catch (const kf::core::HResultError& error) {
        // Nothing to read the scanner from: the page goes on as without a device.
        kf::core::logWarning(std::string("the scanner's information cannot be read: ") + error.what());
        return std::nullopt;
    }
}

} // namespace

void CKeyfoldEvent::readScannerLimits(const kf::shared::ScannerDevice& device)
{
    ConfigureState& state = configureState();
    state.TwainAvailable = IsTwainSourcePresent();
    auto info = scanInfo(device);
    if (!info) return;
    std::optional<LONG> minimumLength;
    try {
        if (device.QueryValue(kf::device::MinimumPageLength, *info) == 0) minimumLength = info->Value;
    } catch (const kf::core::HResultError&) {
        // No answer: the height comes from the record and the machine's limit alone.
    }
    // The limits belong to the scanner the pages are set up for; the machine's limit is kept under the
    // device's own name.
    const std::string deviceName = device.GetDeviceName();
    state.MaximumPage = readPageLimits(state.ActiveHardwareName, *info, minimumLength, state.MaximumPage,
                                       [&deviceName](std::string_view, unsigned length) {
                                           return kf::shared::GetMaxPageLength(deviceName, length);
                                       });
}

TwainAnswer CKeyfoldEvent::IsTwainSourcePresent()
{
    HWND parent = window().hwnd();
    return findTwainSource(configureState().ActiveHardwareName, &parent);
}

void CKeyfoldEvent::setUpScannerSide(const kf::shared::ScannerDevice& device)
{
    const auto info = scanInfo(device);
    if (!info) return;
    const ScannerSide side = scannerSide(*info, m_event.flags);
    m_event.flags = side.flags;
    const auto set = [this](int id, const SideBox& box) {
        button(id).setCheck(box.checked ? kf::ui::BST_CHECKED : kf::ui::BST_UNCHECKED);
        item(id).enable(box.enabled);
    };
    set(IDC_USE_FEEDER, side.feeder);
    set(IDC_USE_FLATBED, side.flatbed);
}

bool CKeyfoldEvent::addDefaultTwainConfiguration(DWORD flags, LONG& count)
{
    const ConfigureState& state = configureState();
    if (count != 0 || state.TwainAvailable != TwainAnswer::Yes) return true;
    _KFCONFIG config{};
    kf::core::copyToFieldTruncated(
        config.name, sizeof config.name,
        kf::core::StringTable::forModule("Configure").text(kConfigureBeforeScan).value_or(""));
    config.DataType = KFCNFGMODE_TWAIN;
    config.flags = kDefaultTwainFlags;
    const HRESULT hr = m_store->StoreConfigInfo(state.ActiveHardwareName, &config);
    if (FAILED(hr))
        kf::core::logWarning("the default TWAIN configuration cannot be stored: " + kf::core::messageForHResult(hr));
    return SUCCEEDED(m_store->LoadConfigInfo(state.ActiveHardwareName, flags, &count));
}

} // namespace kf::config
