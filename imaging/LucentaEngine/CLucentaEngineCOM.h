#pragma once
// The enhancement front: turns a job-time Lucenta settings string into the engine's settings document
// and has the outside engine process one page file into another. It keeps no state; each call creates
// its own engine object.
#include "platform/com/ComObject.h"
#include "shared/EnhancementComponents.h"

namespace kf::lucenta {

class CLucentaEngineCOM final : public kf::com::ComObject<CLucentaEngineCOM, ILucentaEngineCOM> {
public:
    // S_OK when the engine processed the page (no output file: it dropped the page as blank); S_FALSE for
    // empty settings or input, equal paths, an engine that cannot be created or any engine failure.
    HRESULT ProcessImage(const BSTR& bstrInputFile, const BSTR& bstrOutputFile, const BSTR& bstrSettings,
                         LONG lColorMode) override;
    // S_FALSE when the engine cannot be created, else the engine's own answer.
    HRESULT IsLucentaInstalled() override;
};

} // namespace kf::lucenta
