#pragma once
// IConfigureCtrl: the configuration page host (class ConfigureCtrl, in-process). The tray program empties
// its page list before it opens a configuration frame, and names the scanner and the pages to show.
// The slot order is part of the interface.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

struct IConfigureCtrl : IUnknown {
    static constexpr IID iid = makeGuid("057A9F9D-68FB-4D58-91D0-6B6A2C063FD8");

    // 3: appends (page, name) to the defined pages; S_FALSE when the list cannot grow.
    virtual HRESULT DefinePage(DWORD page, const BSTR& name) = 0;
    // 4: empties the defined pages and clears the frame-ready flag.
    virtual HRESULT ResetPages() = 0;
    // 5: the active scanner: its class id in registry form and its name.
    virtual HRESULT SetActiveHardware(const BSTR& clsid, const BSTR& name) = 0;
    // 6: the 0-based function of a multi-function scanner.
    virtual HRESULT SetActiveChannel(LONG channel) = 0;
    // 7: the active scanner's name; E_POINTER for a null pointer.
    virtual HRESULT GetActiveHardware(BSTR* name) = 0;

protected:
    ~IConfigureCtrl() = default;
};

constexpr IID IID_IConfigureCtrl = IConfigureCtrl::iid;
constexpr CLSID CLSID_ConfigureCtrl = makeGuid("8BDBF007-B2F3-445A-91E8-428472A64C7F");
