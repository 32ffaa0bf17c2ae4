/*
 * Each call makes a fresh engine, uses it once and releases it on return, so nothing is shared
 * between calls. Page processing splits and builds the settings before it creates the engine, so
 * settings that throw never start one. Exceptions are caught in both public methods and become
 * S_FALSE, which FAILED() does not detect: callers must compare with S_OK.
 */
#include "imaging/LucentaEngine/CLucentaEngineCOM.h"

#include "imaging/LucentaEngine/SettingsDocument.h"
#include "interfaces/ILucentaWrapper.h"
#include "interfaces/LucentaWrapperRemoting.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

namespace kf::lucenta {
namespace {

// A new engine object for one call; null when its class is unknown or cannot be created.
ComPtr<ILucentaWrapper> createEngine()
{
    // CLSCTX_ALL lets the class run in another process, where interface calls need marshalling, so
    // this comes before the creation.
    registerLucentaWrapperRemoting();
    CLSID clsid{};
    // An unregistered ProgID returns null without a log line; only a failed creation is logged.
    if (FAILED(CLSIDFromProgID(kLucentaWrapperProgId, &clsid))) return {};
    ComPtr<ILucentaWrapper> engine;
    if (const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ILucentaWrapper::iid, engine.putVoid()); FAILED(hr)) {
        kf::core::logWarning("the enhancement engine cannot be created (" + kf::core::nameForHResult(hr) + ")");
        return {};
    }
    return engine;
}

} // namespace

HRESULT CLucentaEngineCOM::ProcessImage(const BSTR& bstrInputFile, const BSTR& bstrOutputFile, const BSTR& bstrSettings,
                                        LONG lColorMode)
{
    // Paths that differ only in case count as the same file.
    if (bstrSettings.empty() || bstrInputFile.empty() || kf::core::equalsNoCase(bstrInputFile, bstrOutputFile))
        return S_FALSE;
    try {
        const SplitSettings split = splitDefaultsSection(bstrSettings);
        const EngineSettings settings = buildSettingsDocument(split.main, split.defaults, lColorMode);
        const auto engine = createEngine();
        if (!engine) return S_FALSE;
        const HRESULT hr = engine->ProcessImage(bstrInputFile, bstrOutputFile, settings.vendorId, settings.productId,
                                                settings.document, settings.grayLevel);
        // Success codes other than S_OK are also logged and become S_FALSE.
        if (hr != S_OK) kf::core::logWarning("the enhancement engine failed on " + bstrInputFile + " (" + kf::core::nameForHResult(hr) + ")");
        return hr == S_OK ? S_OK : S_FALSE;
    } catch (...) {
        kf::core::hresultFromCurrentException("LucentaEngineCOM::ProcessImage");
        return S_FALSE;
    }
}

HRESULT CLucentaEngineCOM::IsLucentaInstalled()
{
    try {
        const auto engine = createEngine();
        // Unlike ProcessImage, this passes the engine's failure codes on unchanged.
        return engine ? engine->IsEngineInstalled() : S_FALSE;
    } catch (...) {
        kf::core::hresultFromCurrentException("LucentaEngineCOM::IsLucentaInstalled");
        return S_FALSE;
    }
}

} // namespace kf::lucenta
