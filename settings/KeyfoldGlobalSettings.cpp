/*
 * Reads, writes and deletes single registry values and whole subkeys below the product's Global
 * key, and answers two file system paths. The registry methods turn Subpath into a key path with
 * one of the two helpers and open that key afresh on each call, keeping nothing in the object.
 * They don't create the key that Subpath names: it has to exist already, or the call answers
 * E_FAIL. CreateSubkey is the method that adds keys, so it comes before the first write to a new
 * place.
 */
#include "settings/KeyfoldGlobalSettings.h"

#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "settings/ProductKey.h"
#include "settings/SettingsFiles.h"
#include "settings/StoreKeys.h"

namespace kf::settings {
namespace {


// "Global\<Subpath>" for values: the "\" stays even for an empty Subpath, which names Global itself.
std::string valueKeyPath(const BSTR& subpath) { return productPath("Global") + "\\" + subpath; }
// Global itself for an empty Subpath, else "Global\<Subpath>", for the subkey methods.
std::string subkeyBasePath(const BSTR& subpath) { return subpath.empty() ? productPath("Global") : productPath("Global", subpath); }

} // namespace

// Passes on the HRESULT derived from the exception, where the other methods here reduce it to
// E_FAIL.
HRESULT CKeyfoldGlobalSettings::GetOCRConfigurationFile(BSTR* filepath)
{
    if (!filepath) return E_POINTER;
    try {
        *filepath = ocrSettingsFile();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldGlobalSettings::GetOCRConfigurationFile");
    }
}

// Subkey is created relative to the opened base key. Only the creation matters; the returned key
// object is dropped at once.
HRESULT CKeyfoldGlobalSettings::CreateSubkey(const BSTR& Subpath, const BSTR& Subkey)
{
    try {
        const auto base = openUserKey(subkeyBasePath(Subpath), KEY_ALL_ACCESS);
        if (!base) return E_FAIL;
        kf::registry::Key::create(base->handle(), Subkey);
        return S_OK;
    } catch (...) {
        kf::core::hresultFromCurrentException("KeyfoldGlobalSettings::CreateSubkey"); // logged; every failure answers E_FAIL
        return E_FAIL;
    }
}

HRESULT CKeyfoldGlobalSettings::DeleteSubkey(const BSTR& Subpath, const BSTR& Subkey)
{
    // An empty name would mean everything below the base key.
    if (Subkey.empty()) return E_FAIL;
    try {
        const auto base = openUserKey(subkeyBasePath(Subpath), KEY_ALL_ACCESS);
        if (!base) return E_FAIL;
        // Removes the named subkey with all its values and subkeys. A subkey that doesn't exist is
        // reported as E_FAIL too, so a repeated delete doesn't succeed.
        return RegDeleteTree(base->handle(), Subkey.c_str()) == ERROR_SUCCESS ? S_OK : E_FAIL;
    } catch (...) {
        kf::core::hresultFromCurrentException("KeyfoldGlobalSettings::DeleteSubkey"); // logged; every failure answers E_FAIL
        return E_FAIL;
    }
}

// The output differs between the two failures: if the key is missing, *pValue stays untouched; if
// only the value is missing, it becomes an empty string. Check the result to tell a stored empty
// string from an absent one.
HRESULT CKeyfoldGlobalSettings::GetRegistryString(const BSTR& Subpath, const BSTR& Value, BSTR* pValue)
{
    if (!pValue) return E_POINTER;
    try {
        const auto key = openUserKey(valueKeyPath(Subpath));
        if (!key) return E_FAIL;
        const auto text = key->readString(Value);
        *pValue = text.value_or("");
        return text ? S_OK : E_FAIL;
    } catch (...) {
        kf::core::hresultFromCurrentException("KeyfoldGlobalSettings::GetRegistryString"); // logged; every failure answers E_FAIL
        return E_FAIL;
    }
}

HRESULT CKeyfoldGlobalSettings::SetRegistryString(const BSTR& Subpath, const BSTR& Value, const BSTR& NewValue)
{
    try {
        // Opens without creating, so writing below an unknown Subpath fails instead of adding the
        // key.
        auto key = openUserKey(valueKeyPath(Subpath), KEY_ALL_ACCESS);
        if (!key) return E_FAIL;
        key->writeString(Value, NewValue);
        return S_OK;
    } catch (...) {
        kf::core::hresultFromCurrentException("KeyfoldGlobalSettings::SetRegistryString"); // logged; every failure answers E_FAIL
        return E_FAIL;
    }
}

// A missing key and a missing value give the same E_FAIL, and in both cases *pValue keeps what the
// caller had in it, unlike in GetRegistryString.
HRESULT CKeyfoldGlobalSettings::GetRegistryDWORD(const BSTR& Subpath, const BSTR& Value, DWORD* pValue)
{
    if (!pValue) return E_POINTER;
    try {
        const auto key = openUserKey(valueKeyPath(Subpath));
        const auto value = key ? key->readDword(Value) : std::nullopt;
        if (!value) return E_FAIL;
        *pValue = *value;
        return S_OK;
    } catch (...) {
        kf::core::hresultFromCurrentException("KeyfoldGlobalSettings::GetRegistryDWORD"); // logged; every failure answers E_FAIL
        return E_FAIL;
    }
}

// Needs an existing key in the same way as SetRegistryString.
HRESULT CKeyfoldGlobalSettings::SetRegistryDWORD(const BSTR& Subpath, const BSTR& Value, DWORD NewValue)
{
    try {
        auto key = openUserKey(valueKeyPath(Subpath), KEY_ALL_ACCESS);
        if (!key) return E_FAIL;
        key->writeDword(Value, NewValue);
        return S_OK;
    } catch (...) {
        kf::core::hresultFromCurrentException("KeyfoldGlobalSettings::SetRegistryDWORD"); // logged; every failure answers E_FAIL
        return E_FAIL;
    }
}

HRESULT CKeyfoldGlobalSettings::DeleteRegistryValue(const BSTR& Subpath, const BSTR& Value)
{
    try {
        auto key = openUserKey(valueKeyPath(Subpath), KEY_ALL_ACCESS);
        // A value that wasn't there counts as a failure, whereas
        // CKeyfoldConfig::DeleteConfigRegistryValue answers S_FALSE for that.
        return key && key->deleteValue(Value) ? S_OK : E_FAIL;
    } catch (...) {
        kf::core::hresultFromCurrentException("KeyfoldGlobalSettings::DeleteRegistryValue"); // logged; every failure answers E_FAIL
        return E_FAIL;
    }
}

// Answers the same InstallData folder as CKeyfoldConfig::GetKFInstallFolder, so the two should be
// changed together.
HRESULT CKeyfoldGlobalSettings::GetKFFolderPath(BSTR* bstrPath)
{
    if (!bstrPath) return E_POINTER;
    try {
        *bstrPath = kf::core::folderPath(kf::core::Folder::InstallData).string();
        return S_OK;
    } catch (...) {
        kf::core::hresultFromCurrentException("KeyfoldGlobalSettings::GetKFFolderPath"); // logged; every failure answers E_FAIL
        return E_FAIL;
    }
}

} // namespace kf::settings
