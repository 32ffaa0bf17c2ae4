#pragma once
// ILucentaWrapper: the outside image-enhancement engine, a class reached through its ProgID. It processes
// one page image file into another by a settings document, and tells whether it is installed.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

struct ILucentaWrapper : IUnknown {
    static constexpr IID iid = makeGuid("BF0AD6E8-9362-4D76-A94F-D3F7C57516ED");
    // Processes inputFile into outputFile by the settings document; S_OK with no output file when the
    // page was dropped as blank.
    virtual HRESULT ProcessImage(const BSTR& inputFile, const BSTR& outputFile, const BSTR& vendorId,
                                 const BSTR& productId, const BSTR& settings, LONG grayLevel) = 0;
    // S_OK when the engine is installed.
    virtual HRESULT IsEngineInstalled() = 0;

protected:
    ~ILucentaWrapper() = default;
};
inline constexpr const char* kLucentaWrapperProgId = "LucentaEngineWrapper.LucentaWrapper";
