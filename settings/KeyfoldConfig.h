#pragma once
// CKeyfoldConfig: the configuration store component (class KeyfoldConfig). Each object keeps the
// configurations and events it loaded, the active index and the working copy of the active
// configuration; the active scanner is module-wide (ActiveScanner.h). Creation rebuilds a vanished
// product key from its backup; the last release backs the product key up.
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/ComObject.h"
#include "settings/ConfigValuePath.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::settings {

class CKeyfoldConfig final : public kf::com::AggregatableComObject<CKeyfoldConfig, IKeyfoldConfig> {
public:
    CKeyfoldConfig() = default;
    ~CKeyfoldConfig() override;

    HRESULT LoadLinkInfo(LONG Refresh, IStorage** pStore) override;
    HRESULT LoadConfigInfo(const BSTR& hardware, _KFCNFGFLAG flags, LONG* count) override;
    HRESULT StoreConfigInfo(const BSTR& hardware, _KFCONFIG* config) override;
    HRESULT GetActiveConfig(_KFCONFIG** pconfig) override;
    HRESULT StoreActiveConfig() override;
    HRESULT SetActiveConfig(LONG index) override;
    HRESULT GetConfig(LONG index, _KFCONFIG* pconfig) override;
    HRESULT DeleteConfigInfo(LONG index) override;
    HRESULT LoadEventInfo(const BSTR& hardware, LONG* count) override;
    HRESULT GetEvent(LONG index, _KFEVENT* pevent) override;
    HRESULT StoreEventInfo(const BSTR& hardware, _KFEVENT* pevent) override;
    HRESULT GetEventDetails(const char* hw, const char* event, _KFEVENT* pevent) override;
    HRESULT GetConfigDetails(const char* hw, const char* config, _KFCONFIG* pconfig) override;
    HRESULT SetActiveHardware(GUID hwguid, const char* hwname) override;
    HRESULT StoreCalibrationData(const BSTR& hwname, LONG gamma, LONG size, std::uint8_t* data) override;
    HRESULT GetCalibrationData(const BSTR& name, LONG size, std::uint8_t* data) override;
    HRESULT GetLinkEngineContainer(const BSTR& name, BSTR* container) override;
    HRESULT GetLinkEngineCLSID(std::uint32_t index, CLSID* clsid) override;
    HRESULT GetLinkCustomProfile(BSTR* path) override;
    HRESULT SetUIInterfaceProfile(const BSTR& profile) override;
    HRESULT CanUIInterfaceCloseOnScan(LONG* closeUI) override;
    HRESULT UIInterfaceSaveSettings(std::int16_t scanmode, std::int16_t devicemode) override;
    HRESULT UIInterfaceStartupSettings(const BSTR& hwname, std::int16_t* scanmode, std::int16_t* devicemode,
                                       BSTR* configfile) override;
    HRESULT GetUIInterfaceProfile(BSTR* path) override;
    HRESULT CopyToFolderSettings(const BSTR& hwname, _KFCPYFLAG* flag, BSTR* path, LONG* count) override;
    HRESULT StoreCopyFolderOptions(const BSTR& hwname, _KFCPYFLAG flags, const BSTR& path) override;
    HRESULT UpdateCopyCount(const BSTR& hwname, LONG addcopy) override;
    HRESULT GetTwainConfigurationFile(const BSTR& hwname, BSTR* configfile) override;
    HRESULT GetDefualtGamma(const BSTR& hwname, LONG* gamma) override;
    HRESULT GetKFInstallFolder(BSTR* folder) override;
    HRESULT GetOCRFlags(LONG* lSendEmptyFile, LONG* lShowMessages) override;
    HRESULT GetConfigRegistryString(const BSTR& Value, BSTR* pValue) override;
    HRESULT SetConfigRegistryString(const BSTR& Value, const BSTR& NewValue) override;
    HRESULT GetConfigRegistryDWORD(const BSTR& Value, DWORD* pValue) override;
    HRESULT SetConfigRegistryDWORD(const BSTR& Value, DWORD NewValue) override;
    HRESULT GetConfigRegistryBinary(const BSTR& Value, std::uint8_t** pValue, LONG* pSize) override;
    HRESULT SetConfigRegistryBinary(const BSTR& Value, const std::uint8_t* pNewValue, LONG lSize) override;
    HRESULT DeleteConfigRegistryValue(const BSTR& Subpath, const BSTR& Value) override;

protected:
    HRESULT finalConstruct() override;

private:
    // Rebuilds the product key from its backup when it has vanished; a failure is logged, and the method
    // that asked goes on and meets the missing key itself.
    static void restoreIfMissing() noexcept;
    // Replaces the loaded configurations with the scanner's; false (nothing changed) when it has none.
    bool loadConfigs(std::string_view hardware);
    bool loadEvents(std::string_view hardware);
    _KFCONFIG newConfiguration() const;
    void storeConfig(std::string_view hardware, _KFCONFIG& config) const;
    // The value that a Get/SetConfigRegistry name points at, or nothing when the name is refused.
    std::optional<ConfigValueTarget> configValueTarget(std::string_view name, bool readsFactoryDefaults) const;
    std::optional<std::string> activeKeyname() const;

    std::vector<_KFCONFIG> m_configs;
    std::optional<std::string> m_configsHardware; // the scanner whose configurations m_configs holds
    std::vector<_KFEVENT> m_events;
    std::vector<CLSID> m_linkEngines;
    _KFCONFIG* m_activeCopy = nullptr; // task memory, owned until StoreActiveConfig or let go
    std::string m_uiProfile;
    LONG m_activeIndex = -1;
};

} // namespace kf::settings
