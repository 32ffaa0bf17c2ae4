/*
 * Lists the scanners present on this computer and asks a scanner's device object for what its
 * default events need: buttons, resolutions, feeder, duplex, data types and sheet size.
 * localScanners picks the units from the hardware table, and describeScanner handles one such unit
 * with a device object of its own. An object that serves several scanners must have the unit
 * selected before any other question, since its answers follow the selection. A unit that cannot
 * be described yields no value and a warning in the log.
 */
#include "tray/ScannerDescriptions.h"

#include "interfaces/IKFTDevice.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <algorithm>

namespace kf::tray {
namespace {

// Only logs; the caller still has to return the empty result itself.
void skip(const ScannerUnit& unit, const std::string& why)
{
    kf::core::logWarning("the scanner \"" + kf::core::escapeForLog(unit.name) + "\" gets no default events: " + why);
}

std::vector<int> resolutionsOf(std::string_view text)
{
    // Unusable parts are dropped without failing the rest: "200, 300, 0, 200000" gives 200 and
    // 300. The upper bound also keeps the cast to int in range.
    std::vector<int> resolutions;
    for (const auto& part : kf::core::split(text, ','))
        if (const auto dpi = kf::core::parseInteger(kf::core::trim(part)); dpi && *dpi > 0 && *dpi <= 100000)
            resolutions.push_back(static_cast<int>(*dpi));
    return resolutions;
}

} // namespace

std::vector<ScannerUnit> localScanners(const HardwareTable& table)
{
    std::vector<ScannerUnit> units;
    for (const auto& record : table)
        if ((record.flags & kHardwarePresent) && unitNumber(kf::core::fieldText(record.name)) < 500)
            units.push_back({record.clsid, kf::core::fieldText(record.name)});
    return units;
}

std::optional<kf::settings::DeviceDescription> describeScanner(const ScannerUnit& unit)
{
    ComPtr<IKFTDevice> device;
    if (FAILED(CoCreateInstance(unit.clsid, nullptr, CLSCTX_ALL, IKFTDevice::iid, device.putVoid())) || !device) {
        skip(unit, "its device object cannot be created");
        return std::nullopt;
    }
    BSTR capabilities;
    // A failed call counts as no capabilities, so the object is then treated as serving a single
    // scanner.
    if (FAILED(device->GetCapabilities(&capabilities))) capabilities.clear();
    if (capabilities.find(kf::device::Capability::MultiScanner) != std::string::npos) {
        // Every answer below is the selected unit's, and this unit must be one the object lists.
        _KFSCANINFO select{};
        select.Value = unitNumber(unit.name);
        LONG status = 0;
        BSTR names;
        // The call's result and the status it reports are separate, and both must be good before
        // the names are requested.
        if (FAILED(device->QueryValue(kf::device::SelectUnit, &select, nullptr, &status)) || status != kf::device::Status::Ok ||
            FAILED(device->GetDeviceName(&names))) {
            skip(unit, "its device object cannot select it");
            return std::nullopt;
        }
        const auto units = kf::core::split(names, ':');
        if (std::find(units.begin(), units.end(), unit.name) == units.end()) {
            skip(unit, "its device object does not list it");
            return std::nullopt;
        }
    }
    LONG channels = 0;
    // A failed call is no obstacle here: only a positive channel count rules the scanner out.
    if (SUCCEEDED(device->GetUnitNumber(&channels)) && channels > 0) {
        skip(unit, "its buttons are channels, which a template of its own must describe");
        return std::nullopt;
    }
    std::int16_t count = 0;
    BSTR names;
    // Names are requested only for a positive count, so a scanner without buttons does not fail
    // here.
    if (FAILED(device->GetButtonCount(&count)) || (count > 0 && FAILED(device->GetButtonNames(&names)))) {
        skip(unit, "its buttons cannot be read");
        return std::nullopt;
    }
    kf::settings::DeviceDescription description;
    // No buttons: the device template gives the scanner its panel event.
    if (count > 0) {
        // One button's text is its name whole, as the device service names its event.
        description.buttons = count == 1 ? std::vector<std::string>{names} : kf::core::split(names, ',');
        // Surplus names are cut, so count 2 with "A,B,C" keeps A and B; missing names are not
        // filled in.
        if (description.buttons.size() > static_cast<std::size_t>(count)) description.buttons.resize(static_cast<std::size_t>(count));
    }

    _KFSCANINFO* raw = nullptr;
    const HRESULT infoResult = device->GetScanInfo(&raw);
    // Takes ownership before the result is checked, so the early return needs no release of its
    // own.
    const kf::com::TaskMemPtr<_KFSCANINFO> info(raw);
    if (FAILED(infoResult) || !info) {
        skip(unit, "its device object tells no scan parameters");
        return std::nullopt;
    }
    BSTR resolutions;
    if (SUCCEEDED(device->GetResolutions(&resolutions))) description.resolutions = resolutionsOf(resolutions);
    // Falls back to the optical resolution when the list failed or held no usable number.
    if (description.resolutions.empty() && info->OpticalXResolution > 0) description.resolutions = {info->OpticalXResolution};
    description.hasFeeder = info->ADF > 0 || info->Sheetfed > 0;
    // An ADF value of 1 means a feeder without duplex, 2 a feeder with it; Sheetfed alone never
    // gives duplex.
    description.hasDuplex = info->ADF > 1;
    description.dataTypes = static_cast<DWORD>(info->SupportedDataTypes) & (KFSCANMODE_BITONAL | KFSCANMODE_GREY | KFSCANMODE_COLOR);
    // Both feeder dimensions must be positive, so width and height come from the same source.
    const bool feederSize = description.hasFeeder && info->ADFBedWidth > 0 && info->ADFBedHeight > 0;
    description.sourceWidth = feederSize ? info->ADFBedWidth : info->BedWidth;
    description.sourceHeight = feederSize ? info->ADFBedHeight : info->BedHeight;
    return description;
}

} // namespace kf::tray
