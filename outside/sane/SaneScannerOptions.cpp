// The SANE device object's own options: read from the device for its options page, changed there, kept
// with the unit and set again at the start of every job.
#include "outside/sane/SaneOptionsPageClass.h"
#include "outside/sane/SaneScanner.h"

#include "interfaces/IKFTDevice.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <algorithm>

using kf::core::HResultError;
using kf::devicekit::DeviceOption;

namespace kf::sanedevice {
namespace {

// Longer than a poll period: a poller in another process lets the device go within one.
constexpr auto kOptionsLockWait = std::chrono::milliseconds(5000);
// Spent in the open, after the lock is already held, so the two waits follow each other.
constexpr auto kOptionsBusyWait = std::chrono::milliseconds(2000);

// Text leaves the switch by break and shares the last return with a kind that has no case here, so
// a new kind shows as text until it gets a case.
DeviceOption::Kind kindOf(kf::sane::OptionKind kind)
{
    switch (kind) {
    case kf::sane::OptionKind::Switch: return DeviceOption::Kind::Switch;
    case kf::sane::OptionKind::Integer: return DeviceOption::Kind::Integer;
    case kf::sane::OptionKind::Decimal: return DeviceOption::Kind::Decimal;
    case kf::sane::OptionKind::Action: return DeviceOption::Kind::Action;
    case kf::sane::OptionKind::Text: break;
    }
    return DeviceOption::Kind::Text;
}

// What the page may change: a single value the device takes from a frontend and the scan does not set.
bool isChangeable(const kf::sane::SaneOption& option)
{
    // All four conditions must hold: a settable number option with a count of 3 is still listed,
    // but not as changeable.
    return option.settable && option.count == 1 && option.kind != kf::sane::OptionKind::Action && !kf::sane::isScanOption(option.name);
}

// Options that cannot be changed stay in the list; changeable and setByScan are kept apart so that
// the page can tell the reason.
std::vector<DeviceOption> deviceOptions(const std::vector<kf::sane::SaneOption>& options)
{
    std::vector<DeviceOption> answer;
    for (const auto& option : options) {
        DeviceOption o;
        o.name = option.name;
        o.title = option.title;
        o.description = option.description;
        o.group = option.group;
        o.unit = option.unit;
        o.kind = kindOf(option.kind);
        o.count = option.count;
        o.active = option.active;
        o.changeable = isChangeable(option);
        o.setByScan = kf::sane::isScanOption(option.name);
        o.minimum = option.minimum;
        o.maximum = option.maximum;
        o.step = option.step;
        o.choices = option.choices;
        o.values = option.values;
        answer.push_back(std::move(o));
    }
    return answer;
}

} // namespace

std::optional<CLSID> SaneScanner::configurationPage()
{
    return CLSID_KFSaneOptionsPage;
}

// The caller holds m_mutex and owns the hold, which has to outlive the returned device so that the
// device is closed before its lock is given up.
std::unique_ptr<SaneDevice> SaneScanner::openForOptions(const SaneUnit& unit, NamedDeviceHold& hold)
{
    // Tested before the lock, so that a scan running in this object is answered at once and not
    // after the five seconds.
    if (m_job.device) throw HResultError(HRESULT_FROM_WIN32(ERROR_BUSY), unit.unitName() + " is scanning");
    if (!hold.acquire(kOptionsLockWait))
        throw HResultError(HRESULT_FROM_WIN32(ERROR_BUSY), unit.unitName() + " is in use by another program");
    auto device = SaneDevice::open(m_library, unit.saneName, kOptionsBusyWait);
    // The kept values go on first, so that options read from this device afterwards show them and
    // not the state it opened with.
    setKeptOptions(*device, unit);
    return device;
}

void SaneScanner::setKeptOptions(SaneDevice& device, const SaneUnit& unit)
{
    // The try is inside the loop, so one refused value does not keep the ones after it from being
    // set.
    for (const auto& [name, value] : unit.options) {
        try {
            device.setOption(name, value);
        } catch (const std::exception& error) {
            kf::core::logWarning("SANE device " + unit.saneName + ": the kept value of " + name + " is not set: " + error.what());
        }
    }
}

std::vector<DeviceOption> SaneScanner::readOptions()
{
    std::lock_guard lock(m_mutex);
    ensureUnits();
    const SaneUnit* unit = selectedUnit();
    if (!unit) throw HResultError(kf::device::Status::NotFound, "no SANE device is selected");
    // Declared before the device is opened: the temporary device below is gone at the end of its
    // statement, the hold at the end of the method.
    NamedDeviceHold hold(unit->saneName);
    return deviceOptions(openForOptions(*unit, hold)->options());
}

std::vector<DeviceOption> SaneScanner::writeOptions(const std::map<std::string, std::string>& values)
{
    std::lock_guard lock(m_mutex);
    ensureUnits();
    // Searched here and not through selectedUnit, which answers a const unit, because the new
    // values are written into it below.
    const auto selected = std::find_if(m_units.begin(), m_units.end(), [&](const SaneUnit& u) { return u.number == m_unit; });
    if (selected == m_units.end()) throw HResultError(kf::device::Status::NotFound, "no SANE device is selected");
    SaneUnit& unit = *selected;
    NamedDeviceHold hold(unit.saneName);
    const auto device = openForOptions(unit, hold);
    // Every value is set before any is kept: a refused one keeps nothing of the others either.
    std::map<std::string, std::string> kept = unit.options;
    for (const auto& value : values) {
        const std::string& name = value.first;
        // Read anew for every value, since setting one SANE option can change which others are
        // active or settable.
        const auto options = device->options();
        const auto option = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.name == name; });
        // A name the device does not list passes this test and is left to setOption.
        if (option != options.end() && !isChangeable(*option))
            throw HResultError(E_INVALIDARG, option->title + (kf::sane::isScanOption(name) ? " is set by each button's scan configuration"
                                                                                          : " cannot be set here"));
        // What setOption answers is kept, not the text that was asked for.
        kept[name] = device->setOption(name, value.second);
    }
    // The table comes before the unit in memory: if storing throws, the unit still has its former
    // values.
    SaneUnitTable::storeOptions(unit.saneName, kept);
    unit.options = kept;
    return deviceOptions(device->options());
}

} // namespace kf::sanedevice
