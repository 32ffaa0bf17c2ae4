#pragma once
// Tray handlers for tests and benchmarks of the pages the tray program opens. QuietTray<T> answers every
// call: the actions with S_OK, the questions with E_NOTIMPL; a test overrides what it records.
// RowTray answers the hardware questions from rows the test gives, in the text the tray program writes.
#include "interfaces/ITrayHandler.h"
#include "platform/com/ComObject.h"
#include "tray/HardwareTable.h"

#include <vector>

namespace kf::tray::testing {

template <typename Derived> class QuietTray : public kf::com::ComObject<Derived, ITrayHandler> {
public:
    HRESULT Initialize(LONG) override { return S_OK; }
    HRESULT UnInitialize() override { return S_OK; }
    HRESULT RefreshHardware(LONG) override { return S_OK; }
    HRESULT EventNotification(const BSTR&, LONG*) override { return S_OK; }
    HRESULT SetActiveEvent(LONG) override { return S_OK; }
    HRESULT RefreshEventConfig(LONG) override { return S_OK; }
    HRESULT HardwareLock(const BSTR&, const BSTR&, DWORD, LONG) override { return S_OK; }
    HRESULT HardwareRelease(const BSTR&) override { return S_OK; }
    HRESULT LocalHardwareLock(const BSTR&, const BSTR&) override { return S_OK; }
    HRESULT LocalHardwareRelease(const BSTR&) override { return S_OK; }
    HRESULT GetHardwareInfo(LONG, BSTR*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetCount(LONG*) override { return E_NOTIMPL; }
    HRESULT GetActiveHardware(HWND, LONG*) override { return E_NOTIMPL; }
    HRESULT ScanQ60Target(HWND, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT GetInteractiveUserSID(BSTR*) override { return E_NOTIMPL; }
};

// The tray program as a page sees it: its hardware table is the test's rows, every one present.
class RowTray final : public QuietTray<RowTray> {
public:
    HRESULT GetHardwareInfo(LONG index, BSTR* descr, LONG* flags) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) return E_INVALIDARG;
        const HardwareRecord& r = rows[static_cast<std::size_t>(index)];
        if (descr) *descr = hardwareInfoText(r);
        if (flags) *flags = static_cast<LONG>(r.flags | kHardwarePresent);
        return S_OK;
    }
    HRESULT GetCount(LONG* count) override
    {
        *count = static_cast<LONG>(rows.size());
        return S_OK;
    }
    // Keeps the window the page gave, as the tray program does to tell it of hardware changes.
    HRESULT GetActiveHardware(HWND window, LONG* index) override
    {
        configurationWindow = window;
        *index = active;
        return S_OK;
    }

    std::vector<HardwareRecord> rows;
    LONG active = -1;
    HWND configurationWindow = nullptr;
};

} // namespace kf::tray::testing
