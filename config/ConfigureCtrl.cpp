/*
 * Records the page list, active scanner and channel in one state object shared by the whole
 * module, so a later call overwrites what an earlier one set.
 */
#include "config/ConfigureCtrl.h"

#include "config/ConfigureState.h"
#include "shared/ActiveScannerName.h"

#include <new>

namespace kf::config {

// Appends without looking for duplicates. S_FALSE still passes SUCCEEDED, so a caller must compare
// with S_OK to notice exhausted memory.
HRESULT CConfigureCtrl::DefinePage(DWORD page, const BSTR& name)
{
    try {
        configureState().DefinedPages.emplace_back(page, name);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return S_FALSE;
    }
}

// The active scanner and channel survive a reset.
HRESULT CConfigureCtrl::ResetPages()
{
    ConfigureState& state = configureState();
    state.DefinedPages.clear();
    state.FrameReady = false;
    state.OcrEngineMask.reset();
    return S_OK;
}

HRESULT CConfigureCtrl::SetActiveHardware(const BSTR& clsid, const BSTR& name)
{
    ConfigureState& state = configureState();
    state.ActiveHardwareName = name;
    state.ActiveHardwareClsid = GUID::parse(clsid).value_or(GUID{});
    // The name is held in two places, which must change together.
    kf::shared::setActiveScannerName(name);
    return S_OK;
}

HRESULT CConfigureCtrl::SetActiveChannel(LONG channel)
{
    configureState().ActiveChannel = channel;
    return S_OK;
}

HRESULT CConfigureCtrl::GetActiveHardware(BSTR* name)
{
    if (!name) return E_POINTER;
    try {
        *name = configureState().ActiveHardwareName;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace kf::config
