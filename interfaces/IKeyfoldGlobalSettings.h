#pragma once
// IKeyfoldGlobalSettings: settings that belong to no scanner, below the current user's
// "<product key>\Global", and the OCR settings file. The slot order is part of the interface.
// Subpath names a key below Global: the value methods use "Global\<Subpath>", the subkey methods Global
// itself for an empty Subpath. No method creates that base key.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

struct IKeyfoldGlobalSettings : IUnknown {
    static constexpr IID iid = makeGuid("D9C5978C-9A68-4738-BF30-3970F76041CA");

    // 1: the user's OCR settings file, made (empty) and recorded on first use.
    virtual HRESULT GetOCRConfigurationFile(BSTR* filepath) = 0;
    // 2, 3: create, or delete with everything below it, Subkey below the base key; E_FAIL when the base
    // key does not exist or the change fails.
    virtual HRESULT CreateSubkey(const BSTR& Subpath, const BSTR& Subkey) = 0;
    virtual HRESULT DeleteSubkey(const BSTR& Subpath, const BSTR& Subkey) = 0;
    // 4: a string value; E_FAIL when missing (pValue is emptied when the key exists).
    virtual HRESULT GetRegistryString(const BSTR& Subpath, const BSTR& Value, BSTR* pValue) = 0;
    virtual HRESULT SetRegistryString(const BSTR& Subpath, const BSTR& Value, const BSTR& NewValue) = 0;
    // 6: a REG_DWORD value; E_FAIL when missing or of another type.
    virtual HRESULT GetRegistryDWORD(const BSTR& Subpath, const BSTR& Value, DWORD* pValue) = 0;
    virtual HRESULT SetRegistryDWORD(const BSTR& Subpath, const BSTR& Value, DWORD NewValue) = 0;
    virtual HRESULT DeleteRegistryValue(const BSTR& Subpath, const BSTR& Value) = 0;
    // 9: the installation's data folder.
    virtual HRESULT GetKFFolderPath(BSTR* bstrPath) = 0;

protected:
    ~IKeyfoldGlobalSettings() = default;
};

constexpr IID IID_IKeyfoldGlobalSettings = IKeyfoldGlobalSettings::iid;

constexpr CLSID CLSID_KeyfoldGlobalSettings = makeGuid("52DD0704-E07D-4B58-BA98-35A2234812C4");
inline constexpr const char* kKeyfoldGlobalSettingsProgId = "TrvKf4.GlobalConfig.1";
inline constexpr const char* kKeyfoldGlobalSettingsIndependentProgId = "TrvKf4.GlobalConfig";
// "SharedSettings 1.0 Type Library".
constexpr GUID LIBID_KFSHAREDSETTINGS = makeGuid("74ADE008-0961-4CD1-850F-22BDD5F85CE1");
