#pragma once
// A thin wrapper around a scanner's device object that records what a job asks of it: every command and
// transfer code in order, the units selected and the prefix texts sent; with a journal file, the codes
// that hold and release the device are also appended there, one per line, for tests across processes. A
// test may look at the job as each call to the device goes out (beforeCall).
#include "interfaces/IKFTDevice.h"
#include "platform/com/ComObject.h"

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace kf::scan::testing {

// What the job asked of the device: each command code in order ("select unit" with its unit).
class RecordingDevice final : public kf::com::ComObject<RecordingDevice, IKFTDevice> {
public:
    explicit RecordingDevice(ComPtr<IKFTDevice> inner, std::filesystem::path journal = {})
        : m_inner(std::move(inner)), m_journal(std::move(journal))
    {
    }

    HRESULT Reserved3() override { return m_inner->Reserved3(); }
    HRESULT GetDeviceName(BSTR* name) override { return m_inner->GetDeviceName(name); }
    HRESULT Reserved5() override { return m_inner->Reserved5(); }
    HRESULT GetPresence(LONG* present) override { return m_inner->GetPresence(present); }
    HRESULT GetButtonCount(std::int16_t* count) override { return m_inner->GetButtonCount(count); }
    HRESULT GetButtonNames(BSTR* names) override { return m_inner->GetButtonNames(names); }
    HRESULT GetResolutions(BSTR* resolutions) override { return m_inner->GetResolutions(resolutions); }
    HRESULT GetPicture(LONG which, IPicture** picture) override { return m_inner->GetPicture(which, picture); }
    HRESULT Reserved11() override { return m_inner->Reserved11(); }
    HRESULT GetScanInfo(_KFSCANINFO** info) override { return m_inner->GetScanInfo(info); }
    HRESULT QueryValue(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG* status) override
    {
        if (code == kf::device::SelectUnit && info) selectedUnits.push_back(info->Value);
        if (code == kf::device::BeginJob && info) {
            beginJobAutoBack = info->AutoBack;
            beginJobWindow = info->Window;
        }
        if (code == kf::device::SetPrefixText && addresses && addresses->Value)
            prefixTexts.emplace_back(static_cast<const char*>(addresses->Value));
        note(code);
        if (beforeCall) beforeCall(code);
        return m_inner->QueryValue(code, info, addresses, status);
    }
    HRESULT TransferData(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG bufferSize, std::uint8_t* buffer,
                         LONG* answer) override
    {
        note(code);
        if (beforeCall) beforeCall(code);
        return m_inner->TransferData(code, info, addresses, bufferSize, buffer, answer);
    }
    HRESULT GetStatusText(LONG* status, BSTR* text) override
    {
        if (beforeCall) beforeCall(0);
        return m_inner->GetStatusText(status, text);
    }
    HRESULT GetUnitNumber(LONG* channels) override { return m_inner->GetUnitNumber(channels); }
    HRESULT GetCapabilities(BSTR* capabilities) override { return m_inner->GetCapabilities(capabilities); }
    HRESULT GetModelName(BSTR* model) override { return m_inner->GetModelName(model); }
    HRESULT GetConfigurationPage(CLSID* page) override { return m_inner->GetConfigurationPage(page); }

    std::vector<DWORD> commands;
    std::vector<LONG> selectedUnits;
    std::vector<std::string> prefixTexts;
    LONG beginJobAutoBack = 0; // the record's processing bits when the job began
    _KFSCANWINDOW beginJobWindow{};
    std::function<void(DWORD code)> beforeCall;   // as each command, transfer (with its code) or status text (0) is asked

private:
    void note(DWORD code)
    {
        commands.push_back(code);
        const bool holdsOrReleases = code == kf::device::BeginJob || code == kf::device::EndJob || code == kf::device::EndPage;
        if (m_journal.empty() || !holdsOrReleases) return;
        std::ofstream(m_journal, std::ios::app) << std::hex << code << "\n";
    }

    ComPtr<IKFTDevice> m_inner;
    std::filesystem::path m_journal;
};

} // namespace kf::scan::testing
