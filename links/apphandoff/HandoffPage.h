#pragma once
// HandoffPage<T>: what the send-to-application link's two pages share: the program with its icon, the
// "Browse..." dialog, the advanced options and their states, help, and the five values. T is
// AppHandoffConfiguration (a scan configuration's values) or AppHandoffProperties (the global values).
#include "links/apphandoff/HandoffSettings.h"
#include "links/framework/pages/LinkConfigurationPage.h"

namespace kf::apphandoff {

// Control ids of dialogs 103 and 108.
enum HandoffControl : int {
    IDC_STA_PATH = 201,
    IDC_STA_BROWSE = 202,
    IDC_STA_ARGS = 203,
    IDC_STA_FILES = 204,
    IDC_STA_JOB_FILE = 205,
    IDC_STA_ICON = 206,
    IDC_STA_ADVANCED = 207,
    IDC_STA_ARGS_LABEL = 208,
    IDC_STA_EVERY_IMAGE = 209,
};

// The dialog of either page: id 103 or 108, cx by cy units.
kf::ui::DialogTemplate handoffTemplate(int id, int cx, int cy);
// The context-help topic of a control (4801 to 4807), 0 for none.
unsigned handoffHelpTopic(int controlId);

template <typename T> class HandoffPage : public kf::links::pages::LinkConfigurationPage<T> {
    using Base = kf::links::pages::LinkConfigurationPage<T>;

public:
    HandoffPage(kf::ui::DialogTemplate dialogTemplate, kf::ui::PageResources resources);

    const HandoffSettings& shown() const { return m_settings; }

protected:
    // Fills the page from key's values (as the link reads them), clean.
    void loadSettings(const kf::registry::Key& key) override;
    void setDefaults() override;
    bool commitFields() override { return true; }
    std::vector<kf::registry::Value> settingsValues() override { return m_settings.values(); }
    unsigned helpTopic(int controlId) const override { return handoffHelpTopic(controlId); }

    bool onInitDialog() override;
    void onCommand(int id, int code) override;

    HandoffSettings m_settings;

private:
    void show(const HandoffSettings& settings);
    void applyAdvancedState();
    void updateIcon();
    void browse();
    bool m_filling = false;
};

} // namespace kf::apphandoff
