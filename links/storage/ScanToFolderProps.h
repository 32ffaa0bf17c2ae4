#pragma once
// CScanToFolderProps: the folder link's page of one scan configuration: the folder layout, the storage
// folder and whether it opens after the scan, saved in the configuration's link profile key (made on the
// first save, so that the configuration stops following the link's global settings).
#include "interfaces/IKeyfoldConfig.h"
#include "links/storage/StorageOptions.h"
#include "shared/ConfigurePage.h"

#include <string>

namespace kf::links::storage {

enum StoragePageControl : int {
    IDC_STORAGE_TREE = 203,
    IDC_STORAGE_LOCATION = 204,
    IDC_STORAGE_BROWSE = 205,
    IDC_STORAGE_OPEN_FOLDER = 208,
};

// The configuration page's dialog template (108).
kf::ui::DialogTemplate scanToFolderTemplate();

class CScanToFolderProps : public kf::config::ConfigurePage<CScanToFolderProps> {
public:
    // Its registration lets an outer object aggregate it.
    static constexpr bool kMayBeAggregated = true;
    CScanToFolderProps();

    HRESULT Help(std::string_view helpDirectory) override;

    // The key the page read at opening (empty when it had none), and what it will save.
    const std::string& settingsKey() const { return m_settingsKey; }
    const std::string& currentLocation() const { return m_current; }
    const std::string& savedLocation() const { return m_saved; }
    const StorageOptions& options() const { return m_options; }

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    LRESULT onNotify(int id, int code, kf::ui::NotifyInfo& info) override;
    bool onHelp(const kf::ui::HelpInfo& info) override;
    bool translateAccelerator(const kf::ui::KeyMessage& key) override;
    unsigned helpTopic(int controlId) const override;
    std::string pageString(unsigned id) const override { return storageText(id); }

private:
    void fillTree();
    void locationTyped();
    void browse();
    void showLocation(const std::string& text);
    // The location Apply saves: the current one completed and made when missing (asked), else the saved one.
    std::string confirmedLocation();

    _KFCONFIG* m_config = nullptr;
    std::string m_settingsKey;
    std::string m_current;
    std::string m_saved;
    bool m_openFolder = false;
    bool m_settingText = false;
    bool m_f1 = false;
    StorageOptions m_options;
};

} // namespace kf::links::storage
