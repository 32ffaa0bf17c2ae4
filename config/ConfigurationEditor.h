#pragma once
// ConfigurationEditor: one run of the button page's configuration editor. It opens the modal sheet of
// the scan configuration pages, the enhancement or VirtualReScan page and the chosen destinations'
// per-configuration pages over the settings store's active configuration, then stores the record, writes
// the values carried beside it and brings the page's configuration list up to date.
//
// Between the editor and the pages, in the record's flags: PRELOCK (the configuration was locked when the
// sheet opened), RETRY (the user chose to retry at the lock prompt), SAVE (a page wrote into the record),
// LOCK. PRELOCK and RETRY never reach the store.
#include "config/ConfigurationEditorHost.h"
#include "interfaces/IPictavoLink.h"

#include <optional>
#include <string>
#include <vector>

namespace kf::config {

// The sheet's ProgIDs, by the pages' place in it.
inline constexpr const char* kPageConfigProgId = "TrvKF4.PageConfig";
inline constexpr const char* kPageConfigDfdProgId = "TrvKF4.PageConfigDFD";
inline constexpr const char* kAdvancedImageProgId = "TrvKF4.AdvancedImage";
inline constexpr const char* kRedactionProgId = "TrvKF4.KeyfoldRedaction";

// The per-configuration value names the editor carries and writes.
inline constexpr const char* kLinkSignaturesValue = "LinkSignatures";
inline constexpr const char* kLucentaConfigValue = "LucentaConfig";

// The sheet the editor composed for one run.
struct SheetComposition {
    std::vector<CLSID> pages;
    std::string linkSignatures;       // the qualifying destinations' full signatures joined by 0x03
    std::string lastSignature;        // the last destination that supports link preferences
    std::optional<_KFPREFCONFIG> preferences; // new mode: the last link's preferred settings
};

class ConfigurationEditor {
public:
    explicit ConfigurationEditor(ConfigurationEditorHost& host) : m_host(host) {}

    // Runs one edit (New..., Edit..., a double-click, or after Copy...).
    void EditConfiguration(ConfigurationEditMode mode, bool byDoubleClick);
    // Copy...: makes and stores a copy of the selected configuration, then edits it.
    void OnCopyConfiguration();

    // The pages, signatures and preferences of a sheet for the active scanner and the host's destinations.
    SheetComposition composeSheet(ConfigurationEditMode mode) const;

private:
    void loadCarriedValues();
    HRESULT writeCarriedValues();
    void updateLucentaConfig(const _KFCONFIG& config);
    // The store's index of the configuration with that key name; -1 when the store has none.
    LONG storeIndexOf(const std::string& keyname) const;
    // A box with the failure's text over the button page.
    void reportFailure(const std::string& what, HRESULT hr) const;
    // The copy's own link settings (a copy of the source's key); empty when it gets none.
    std::string copyLinkSettings(const std::string& sourceLinkConfig, bool& failed) const;

    // The carried values as stored when loaded (nothing for a value that was missing): a value written
    // back unchanged is not written again.
    struct StoredValues {
        std::optional<DWORD> doubleFeed, skipBlank, edgeCleanup, sensitivity;
        std::optional<std::string> redaction;
    };

    ConfigurationEditorHost& m_host;
    StoredValues m_stored;
    int m_rowBeforeCopy = -1;  // RowBeforeCopy: the selected configuration when Copy was pressed
    DWORD m_copyFlags = 0;     // CopyFlags: the flags of the fresh copy
    std::string m_copyKey;     // the key name of the copy made by OnCopyConfiguration
};

} // namespace kf::config
