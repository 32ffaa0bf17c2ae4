/*
 * Takes presses and state changes from a scanner's button sink and acts on them through the
 * module's device list. The sink methods only queue a job; ButtonJob then sends SIMPLEX and DUPLEX
 * to SignalChannel, which wakes the device service through named kernel objects, and UP and DOWN
 * to the LCD scrolling. The list, m_devices, is shared and read or changed under deviceLock.
 * AddDevice must have listed a device before a job can reach it: a job for an unlisted name does
 * nothing.
 */
#include "tray/ButtonChannels.h"

#include "interfaces/ButtonObjectNames.h"
#include "platform/com/Activation.h"
#include "platform/core/Text.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "tray/ExeModule.h"

#include <cstdio>
#include <cstring>

namespace kf::tray {

namespace {

// The position is the channel number: it is queued with the press, must agree with ButtonChannel,
// and ends the channel event's name, so the order is fixed.
constexpr const char* kChannelNames[] = {"SIMPLEX", "DUPLEX", "UP", "DOWN"};
// Profile indexes count from 0, so 8 is the ninth profile, in line with the record's default
// profileCount of 9.
constexpr LONG kLastProfileIndex = 8;

// Each job runs under the device lock, on the main thread.
using DeviceLock = std::lock_guard<std::recursive_mutex>;

} // namespace

HRESULT CButtonEvent::ButtonPressed(const BSTR& name, LONG value, LONG)
{
    // No exception may pass into the device object that makes this call. The converted error is
    // dropped, so the device gets S_OK even when the job could not be queued.
    try {
        for (DWORD channel = 0; channel < std::size(kChannelNames); ++channel)
            if (name == kChannelNames[channel]) {
                // "DOWN" with value 1, for example, becomes kind 4, channel 3, value 1. The device
                // name travels instead of the record, so the job finds nothing if the device is
                // gone by then.
                Module().QueueJob(JobItem{deviceName, 4, channel, static_cast<DWORD>(value)});
                break;
            }
    } catch (...) {
        kf::core::hresultFromCurrentException("CButtonEvent::ButtonPressed");
    }
    return S_OK;
}

HRESULT CButtonEvent::DeviceState(LONG value)
{
    try {
        Module().QueueJob(JobItem{deviceName, 3, static_cast<DWORD>(value)});
    } catch (...) {
        kf::core::hresultFromCurrentException("CButtonEvent::DeviceState");
    }
    return S_OK;
}

std::string classText(const CLSID& clsid) { return clsid.toString(); }

// Zero means success. A failed call that left the status at 0 is turned into Failed, so a caller
// needs to test only the answer. With a nonzero presetStatus the device must itself write 0 to
// count as successful.
LONG runDeviceCommand(IKFTDevice& device, DWORD code, LONG value, void* address, LONG presetStatus)
{
    _KFSCANINFO info{};
    KFSCANADDRESSES addresses;
    info.Value = address ? 0 : value;
    addresses.Value = address;
    LONG status = presetStatus;
    if (FAILED(device.QueryValue(code, &info, address ? &addresses : nullptr, &status)) && status == 0)
        status = kf::device::Status::Failed;
    return status;
}

// ---------------------------------------------------------------- the device jobs of the module

void CExeModule::AddDevice(const std::string& name, DWORD number1, DWORD number2, DWORD number3, DWORD number4)
{
    DeviceLock lock(deviceLock);
    // A name already listed keeps its record and device object; adding it again changes nothing.
    if (m_devices.count(name)) return;
    const DWORD words[4] = {number1, number2, number3, number4};
    CLSID clsid{};
    // The four numbers are the class id's 16 bytes in memory order, cut into DWORDs.
    std::memcpy(&clsid, words, sizeof clsid);

    ComPtr<CButtonEvent> record = CButtonEvent::make(name);
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IKFTDevice::iid, record->device.putVoid()))) {
        WriteLog("CExeModule::AddDevice %s: the device object cannot be created\r\n", name.c_str());
        return;
    }
    record->classId = clsid;
    std::int16_t buttons = 0;
    // When the device cannot tell its button count, the record keeps its default of 9.
    if (SUCCEEDED(record->device->GetButtonCount(&buttons))) record->profileCount = buttons;

    BSTR capabilities;
    if (SUCCEEDED(record->device->GetCapabilities(&capabilities)) &&
        capabilities.find(kf::device::Capability::MultiScanner) != std::string::npos) {
        // The unit is the digits after the first '#': "Scanner#12" selects 12, and a name without
        // '#' selects 0. The bound stops the loop once six significant digits are read, so unit
        // stays at 999999 or below and cannot overflow.
        LONG unit = 0;
        if (const auto hash = name.find('#'); hash != std::string::npos)
            for (std::size_t i = hash + 1; i < name.size() && name[i] >= '0' && name[i] <= '9' && unit < 100000; ++i)
                unit = unit * 10 + (name[i] - '0');
        runDeviceCommand(*record->device, kf::device::SelectUnit, unit);
    }

    // The address travels as void*, so the conversion to the interface must happen here; a plain
    // pointer to the record could point at another part of the object.
    IKFTButton* sink = record.get();
    // The status is preset to Failed, so a device that returns success without writing a status
    // counts as having refused the sink.
    if (runDeviceCommand(*record->device, kf::device::RegisterButtonSink, 0, sink, kf::device::Status::Failed) != 0) {
        WriteLog("CExeModule::AddDevice %s: the device refused the button sink\r\n", name.c_str());
        record->device = nullptr;
        return;
    }

    LONG index = 0;
    try {
        auto key = kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + name);
        if (const auto stored = key.readDword("LastPressedNumber")) index = static_cast<LONG>(*stored);
    } catch (...) {
        kf::core::hresultFromCurrentException("CExeModule::AddDevice (LastPressedNumber)");
    }
    // A stored 9, or 0xFFFFFFFF, which the cast turns into -1, falls back to profile 0.
    if (index < 0 || index > kLastProfileIndex) index = 0;
    record->currentProfile = index;
    m_devices.emplace(name, record);
    WriteLog("CExeModule::AddDevice %s: button sink registered, profile %d of %d\r\n", name.c_str(), index,
             record->profileCount);
    UpdateLCD(*record, 1);
}

void CExeModule::DeviceState(const std::string& name, DWORD value)
{
    DeviceLock lock(deviceLock);
    const auto it = m_devices.find(name);
    if (it == m_devices.end()) return;
    // A nonzero state only redraws the display; zero takes the device off the list and closes it.
    if (value != 0) {
        UpdateLCD(*it->second, 1);
        return;
    }
    // This reference keeps the record alive after the erase has dropped the list's own.
    const ComPtr<CButtonEvent> record = it->second;
    m_devices.erase(it);
    closeDevice(*record);
}

void CExeModule::closeDevice(CButtonEvent& record)
{
    // The pointer is cleared after Close, so closing a record twice sends the command once. The
    // status of Close is ignored: the device is released either way.
    if (record.device) {
        _KFSCANINFO info{};
        LONG status = 0;
        record.device->QueryValue(kf::device::Close, &info, nullptr, &status);
        record.device = nullptr;
    }
}

void CExeModule::CloseDevices()
{
    DeviceLock lock(deviceLock);
    for (auto& [name, record] : m_devices) closeDevice(*record);
    m_devices.clear();
}

void CExeModule::ButtonJob(const std::string& name, DWORD channel, DWORD value)
{
    switch (channel) {
    case kChannelSimplex:
    case kChannelDuplex: SignalChannel(name, channel, value); break;
    case kChannelUp:
    case kChannelDown: ScrollLCDProfile(name, channel, value); break;
    default: break;
    }
}

void CExeModule::SignalChannel(const std::string& name, DWORD channel, DWORD value)
{
    DeviceLock lock(deviceLock);
    const auto it = m_devices.find(name);
    if (it == m_devices.end()) return;
    const CButtonEvent& record = *it->second;
    const std::string prefix = std::string(kButtonObjectKeyword) + classText(record.classId) + "!" + name + "!";

    // Set before the channel event below, so a waiter woken by that event finds it already
    // signalled. If no such event exists, the press still goes on.
    if (value != 0) {
        const std::string configure = prefix + "Configure";
        if (const HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, configure.c_str())) {
            WriteLog("- Setting configure Event: %s\r\n", configure.c_str());
            SetEvent(event);
            CloseHandle(event);
        }
    }
    const std::string mux = prefix + "CHANNELMUX";
    const HANDLE semaphore = OpenSemaphore(SEMAPHORE_MODIFY_STATE, FALSE, mux.c_str());
    if (!semaphore) {
        WriteLog("OpenSemaphore %s Error: %08X\r\n", mux.c_str(), static_cast<unsigned>(GetLastError()));
        return;
    }
    // The release count carries the profile, plus one because a count of 0 is not allowed: profile
    // 0 releases 1, profile 8 releases 9. It comes before the channel event, so the count is there
    // when the service wakes.
    const BOOL released = ReleaseSemaphore(semaphore, record.currentProfile.load() + 1, nullptr);
    // Read before CloseHandle, which may overwrite the error.
    const DWORD error = GetLastError();
    CloseHandle(semaphore);
    if (!released) {
        // The service would read another profile from the count: the press is dropped instead.
        WriteLog("ReleaseSemaphore %s Error: %08X\r\n", mux.c_str(), static_cast<unsigned>(error));
        return;
    }
    char channelEvent[512];
    std::snprintf(channelEvent, sizeof channelEvent, "%s%s:CHANNELID!%u", prefix.c_str(), kChannelNames[channel], channel);
    if (const HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, channelEvent)) {
        SetEvent(event);
        CloseHandle(event);
    }
}

// An empty answer means the device is not listed, which is different from profile 0.
std::optional<LONG> CExeModule::currentProfileIndex(const std::string& name)
{
    DeviceLock lock(deviceLock);
    const auto it = m_devices.find(name);
    if (it == m_devices.end()) return std::nullopt;
    return it->second->currentProfile.load();
}

// The answer is a counted reference and outlives the removal of the device, but closeDevice clears
// its device pointer, so a holder must check that pointer before using it.
ComPtr<CButtonEvent> CExeModule::findDevice(const std::string& name)
{
    DeviceLock lock(deviceLock);
    const auto it = m_devices.find(name);
    return it == m_devices.end() ? ComPtr<CButtonEvent>() : it->second;
}

std::size_t CExeModule::deviceCount()
{
    DeviceLock lock(deviceLock);
    return m_devices.size();
}

} // namespace kf::tray
