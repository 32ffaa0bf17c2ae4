#pragma once
// CStorageProperties: the folder link's own page in the broker's property frame: the default layout, the
// CD capacity notice, the default storage folder and open-folder switch that every configuration without
// a profile of its own follows, and the button that starts writing the files waiting for the CD.
#include "interfaces/ILinkManagement.h"
#include "links/storage/ScanToFolderProps.h"
#include "links/storage/StorageOptions.h"
#include "shared/ConfigurePage.h"

#include <string>

namespace kf::links::storage {

enum StoragePropertiesControl : int {
    IDC_STORAGE_ICON = 201,
    IDC_STORAGE_BURN = 202,
    IDC_STORAGE_BURN_NOTE = 207,
    IDC_STORAGE_BURN_LINE = 209,
};

// The global page's dialog template (103).
kf::ui::DialogTemplate storagePropertiesTemplate();

class CStorageProperties : public kf::config::ConfigurePage<CStorageProperties> {
public:
    // Its registration lets an outer object aggregate it.
    static constexpr bool kMayBeAggregated = true;
    CStorageProperties();

    // One object, the broker (ILinkManagement); anything else is refused with E_INVALIDARG.
    HRESULT SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal) override;
    HRESULT Show(unsigned showCommand) override;
    HRESULT Help(std::string_view helpDirectory) override;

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
    bool filesWaitForBurning() const;
    void fillTree();
    void locationTyped();
    void browse();
    void showLocation(const std::string& text);
    std::string globalKey() const { return m_settingsKey + "\\Storage"; }

    ComPtr<ILinkManagement> m_broker;
    std::string m_settingsKey; // CONTAINER\Storage
    std::string m_current;
    std::string m_saved;
    bool m_openFolder = false;
    bool m_recorder = false;
    bool m_settingText = false;
    bool m_f1 = false;
    StorageOptions m_options;
};

} // namespace kf::links::storage
