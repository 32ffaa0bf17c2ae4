/*
 * Declares a COM object through which callers create and delete registry subkeys, read, write and
 * remove string and DWORD values, and ask for two paths. Results come back through pointer
 * parameters, success or failure through the HRESULT.
 */
#pragma once
// CKeyfoldGlobalSettings: the global settings component (class KeyfoldGlobalSettings). It keeps no state.
#include "interfaces/IKeyfoldGlobalSettings.h"
#include "platform/com/ComObject.h"

namespace kf::settings {

class CKeyfoldGlobalSettings final : public kf::com::ComObject<CKeyfoldGlobalSettings, IKeyfoldGlobalSettings> {
public:
    HRESULT GetOCRConfigurationFile(BSTR* filepath) override;
    HRESULT CreateSubkey(const BSTR& Subpath, const BSTR& Subkey) override;
    HRESULT DeleteSubkey(const BSTR& Subpath, const BSTR& Subkey) override;
    // The outcome and the string are reported separately, so test the HRESULT before using pValue.
    HRESULT GetRegistryString(const BSTR& Subpath, const BSTR& Value, BSTR* pValue) override;
    HRESULT SetRegistryString(const BSTR& Subpath, const BSTR& Value, const BSTR& NewValue) override;
    HRESULT GetRegistryDWORD(const BSTR& Subpath, const BSTR& Value, DWORD* pValue) override;
    HRESULT SetRegistryDWORD(const BSTR& Subpath, const BSTR& Value, DWORD NewValue) override;
    HRESULT DeleteRegistryValue(const BSTR& Subpath, const BSTR& Value) override;
    HRESULT GetKFFolderPath(BSTR* bstrPath) override;
};

} // namespace kf::settings
