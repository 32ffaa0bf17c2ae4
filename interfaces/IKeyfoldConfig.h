#pragma once
// IKeyfoldConfig: the configuration store that every program uses to read and write scan configurations,
// button events, copy-folder options, driver settings files and link-engine information. The slot order
// is part of the interface.
//
// Texts are UTF-8; a BSTR out argument is replaced. The records travel by pointer and are copied whole,
// except GetActiveConfig, which hands out the store's working copy (see there). Methods other than
// SetActiveConfig, GetConfig, GetEvent, SetActiveHardware, GetLinkEngineCLSID, SetUIInterfaceProfile,
// CanUIInterfaceCloseOnScan, GetKFInstallFolder, GetOCRFlags and the Get/SetConfigRegistry family first
// rebuild the product key from its backup when it has vanished.
//
// One object is used from one thread at a time; the active scanner (SetActiveHardware) is shared by all
// objects of the process.
#include "interfaces/KeyfoldRecords.h"
#include "platform/com/Storage.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

#include <cstdint>

struct IKeyfoldConfig : IUnknown {
    static constexpr IID iid = makeGuid("EFFA27A2-7AFA-414E-8856-F227100863F9");

    // 1: the link cache as a transacted read-only storage (the caller releases it); with Refresh the link
    // engine first rebuilds it. E_FAIL when no link engine is known or can be made.
    virtual HRESULT LoadLinkInfo(LONG Refresh, IStorage** pStore) = 0;
    // 2: loads every configuration of the scanner (flags do not filter); count 0 and the list unchanged
    // when the scanner has none.
    virtual HRESULT LoadConfigInfo(const BSTR& hardware, _KFCNFGFLAG flags, LONG* count) = 0;
    // 3: writes the configuration below the scanner; an empty keyname is replaced by a new one, written back
    // into *config.
    virtual HRESULT StoreConfigInfo(const BSTR& hardware, _KFCONFIG* config) = 0;
    // 4: the working copy of the active configuration, owned by the store: edit it in place, then
    // StoreActiveConfig writes (with KFCNFGFLAG_SAVE) and frees it. Without an active configuration a new
    // one is made with the scanner's defaults. After SetActiveConfig(-1) or GetConfigDetails the copy
    // belongs to its holder, who frees it with CoTaskMemFree. E_OUTOFMEMORY and null when none can be active.
    virtual HRESULT GetActiveConfig(_KFCONFIG** pconfig) = 0;
    // 5: writes the working copy when it carries KFCNFGFLAG_SAVE (S_FALSE otherwise) and frees it.
    virtual HRESULT StoreActiveConfig() = 0;
    // 6: selects a configuration by index; -1 selects none and lets go of the working copy unfreed.
    virtual HRESULT SetActiveConfig(LONG index) = 0;
    // 7: a copy of the loaded configuration at index; E_INVALIDARG out of range.
    virtual HRESULT GetConfig(LONG index, _KFCONFIG* pconfig) = 0;
    // 8: deletes the configuration at index from the active scanner and from the list.
    virtual HRESULT DeleteConfigInfo(LONG index) = 0;
    // 9: loads the scanner's events, only those named by the active scanner's buttons when it reports any.
    virtual HRESULT LoadEventInfo(const BSTR& hardware, LONG* count) = 0;
    // 10: a copy of the loaded event at index; E_INVALIDARG out of range.
    virtual HRESULT GetEvent(LONG index, _KFEVENT* pevent) = 0;
    // 11: writes the event below the scanner, under its keyname.
    virtual HRESULT StoreEventInfo(const BSTR& hardware, _KFEVENT* pevent) = 0;
    // 12: the scanner's event of that key name (any case); E_INVALIDARG when there is none.
    virtual HRESULT GetEventDetails(const char* hw, const char* event, _KFEVENT* pevent) = 0;
    // 13: the scanner's configuration of that key name (any case), which becomes the active one; hw becomes
    // the active scanner's name. E_INVALIDARG when there is none.
    virtual HRESULT GetConfigDetails(const char* hw, const char* config, _KFCONFIG* pconfig) = 0;
    // 14: sets the active scanner of the process: its device object's class and its name.
    virtual HRESULT SetActiveHardware(GUID hwguid, const char* hwname) = 0;
    // 15: stores "CurrentGamma" = gamma and the size bytes of data as the scanner's table for gamma;
    // S_OK, else E_FAIL.
    virtual HRESULT StoreCalibrationData(const BSTR& hwname, LONG gamma, LONG size, std::uint8_t* data) = 0;
    // 16: the scanner's current table, exactly size bytes, into data: from the user's settings, else after
    // importing the scanner's profile template once. E_FAIL with data untouched when there is none.
    virtual HRESULT GetCalibrationData(const BSTR& name, LONG size, std::uint8_t* data) = 0;
    // 17: "<product key>\<name>", a path below HKEY_CURRENT_USER.
    virtual HRESULT GetLinkEngineContainer(const BSTR& name, BSTR* container) = 0;
    // 18: a link-engine class found by LoadLinkInfo's category search.
    virtual HRESULT GetLinkEngineCLSID(std::uint32_t index, CLSID* clsid) = 0;
    // 19: "<product key>\LinkProfiles".
    virtual HRESULT GetLinkCustomProfile(BSTR* path) = 0;
    // 20-24: the driver-interface profile and its settings.
    virtual HRESULT SetUIInterfaceProfile(const BSTR& profile) = 0;
    virtual HRESULT CanUIInterfaceCloseOnScan(LONG* closeUI) = 0;
    virtual HRESULT UIInterfaceSaveSettings(std::int16_t scanmode, std::int16_t devicemode) = 0;
    virtual HRESULT UIInterfaceStartupSettings(const BSTR& hwname, std::int16_t* scanmode, std::int16_t* devicemode,
                                               BSTR* configfile) = 0;
    virtual HRESULT GetUIInterfaceProfile(BSTR* path) = 0;
    // 25-27: the scanner's copy folder.
    virtual HRESULT CopyToFolderSettings(const BSTR& hwname, _KFCPYFLAG* flag, BSTR* path, LONG* count) = 0;
    virtual HRESULT StoreCopyFolderOptions(const BSTR& hwname, _KFCPYFLAG flags, const BSTR& path) = 0;
    virtual HRESULT UpdateCopyCount(const BSTR& hwname, LONG addcopy) = 0;
    // 28: the scanner's TWAIN settings file, made from its template on first use.
    virtual HRESULT GetTwainConfigurationFile(const BSTR& hwname, BSTR* configfile) = 0;
    // 29: the scanner's "CurrentGamma"; E_FAIL when it has none.
    virtual HRESULT GetDefualtGamma(const BSTR& hwname, LONG* gamma) = 0;
    // 30: the installation's data folder (Profiles, Help, templates).
    virtual HRESULT GetKFInstallFolder(BSTR* folder) = 0;
    // 31: the text link's options, each 1 when set to 0x77; E_FAIL when neither is stored.
    virtual HRESULT GetOCRFlags(LONG* lSendEmptyFile, LONG* lShowMessages) = 0;
    // 32-37: a value of the active configuration, of the scanner's factory defaults ("Default/<name>",
    // string reads only) or of an event ("EventProfiles\<event>\<name>"). Get answers E_FAIL (the output
    // untouched) without the value; Set creates the key. GetConfigRegistryBinary hands out task memory
    // with its size; the caller frees it with CoTaskMemFree.
    virtual HRESULT GetConfigRegistryString(const BSTR& Value, BSTR* pValue) = 0;
    virtual HRESULT SetConfigRegistryString(const BSTR& Value, const BSTR& NewValue) = 0;
    virtual HRESULT GetConfigRegistryDWORD(const BSTR& Value, DWORD* pValue) = 0;
    virtual HRESULT SetConfigRegistryDWORD(const BSTR& Value, DWORD NewValue) = 0;
    virtual HRESULT GetConfigRegistryBinary(const BSTR& Value, std::uint8_t** pValue, LONG* pSize) = 0;
    virtual HRESULT SetConfigRegistryBinary(const BSTR& Value, const std::uint8_t* pNewValue, LONG lSize) = 0;
    // 38: deletes Value from the active scanner's configuration Subpath (the active configuration when
    // Subpath is empty). S_OK deleted, S_FALSE nothing to delete, E_FAIL without an active configuration.
    virtual HRESULT DeleteConfigRegistryValue(const BSTR& Subpath, const BSTR& Value) = 0;

protected:
    ~IKeyfoldConfig() = default;
};

constexpr IID IID_IKeyfoldConfig = IKeyfoldConfig::iid;

// The store's class, in-process, aggregatable.
constexpr CLSID CLSID_KeyfoldConfig = makeGuid("AB5E8EFC-1FCD-4940-B2A5-C3F5FCD7255B");
inline constexpr const char* kKeyfoldConfigProgId = "TrvKf4.EventConfig.1";
inline constexpr const char* kKeyfoldConfigIndependentProgId = "TrvKf4.EventConfig";
// The type library that describes the interface and the records ("Registry 1.0 Type Library").
constexpr GUID LIBID_KFREGISTRY = makeGuid("8F22CE5C-19F0-4FEB-B5CA-B942253AFC90");
