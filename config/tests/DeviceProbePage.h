#pragma once
// A scanner's own configuration page for the hardware page's tests: it keeps the frame's caption as
// given and notes what it was handed.
#include "platform/com/Unknown.h"

#include <string>

constexpr CLSID CLSID_KfDeviceProbePage = makeGuid("5E7C2B10-4A3D-4C6E-9B1F-2D8A6C4E0F71");

struct IDeviceProbePage : IUnknown {
    static constexpr IID iid = makeGuid("5E7C2B11-4A3D-4C6E-9B1F-2D8A6C4E0F71");
    // "objects <n> device <yes|no> unit <the device's unit name>" for each SetObjects, one line each.
    virtual HRESULT GetLog(std::string* log) = 0;
};
