// The button page as the configuration editor's host: its configuration list as the editor changes it,
// and the commands that start the editor.
#include "config/ConfigurationEditor.h"
#include "config/DestinationRules.h"
#include "config/KeyfoldEvent.h"
#include "config/KeyfoldScanConfig.h"
#include "platform/core/Text.h"

namespace kf::config {

using namespace kf::ui;

IUnknown* CKeyfoldEvent::frameObject() const { return objects().empty() ? nullptr : objects().front().get(); }

std::vector<LinkCacheRecord> CKeyfoldEvent::chosenDestinations() const
{
    std::vector<LinkCacheRecord> chosen;
    for (std::size_t entry = 0; entry < m_links.size(); ++entry)
        if (IsDestinationChosen(static_cast<int>(entry))) chosen.push_back(m_links[entry]);
    return chosen;
}

void CKeyfoldEvent::showConfigurationRows(int selected)
{
    ListBox& list = listBox(IDC_CONFIGURATIONS);
    list.resetContent();
    for (std::size_t i = 0; i < m_configurations.size(); ++i) {
        const auto n = static_cast<LPARAM>(i);
        list.addItem(n | (n << 8) | kRowSelectable | (static_cast<int>(i) == selected ? kRowChosen : 0));
    }
    while (list.getCount() < kConfigurationRows) list.addItem(kRowFiller);
    m_configurationRow = selected >= 0 && static_cast<std::size_t>(selected) < m_configurations.size() ? selected : -1;
    if (m_configurationRow < 0) return;
    list.setCurSel(m_configurationRow);
    item(IDC_DELETE_CONFIG).enable(!(m_configurations[static_cast<std::size_t>(m_configurationRow)].flags & KFCNFGFLAG_LOCK));
}

int CKeyfoldEvent::addConfiguration(const _KFCONFIG& config)
{
    m_configurations.push_back(config);
    const int index = static_cast<int>(m_configurations.size()) - 1;
    showConfigurationRows(index);
    return index;
}

void CKeyfoldEvent::updateConfiguration(int index, const _KFCONFIG& config)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_configurations.size()) return;
    m_configurations[static_cast<std::size_t>(index)] = config;
    showConfigurationRows(index);
}

void CKeyfoldEvent::discardConfiguration(int index, int selectIndex)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_configurations.size()) return;
    m_configurations.erase(m_configurations.begin() + index);
    showConfigurationRows(selectIndex > index ? selectIndex - 1 : selectIndex);
}

void CKeyfoldEvent::repaintConfigurations() { control(IDC_CONFIGURATIONS).redraw(); }

bool CKeyfoldEvent::onEditorCommand(int id, int code)
{
    ConfigurationEditor editor(*this);
    if (id == IDC_NEW_CONFIG && code == BN_CLICKED) {
        editor.EditConfiguration(EditMode::New, false);
    } else if (id == IDC_COPY_CONFIG && code == BN_CLICKED) {
        editor.OnCopyConfiguration();
    } else if (id == IDC_EDIT_CONFIG && code == BN_CLICKED) {
        editor.EditConfiguration(EditMode::Edit, false);
    } else if (id == IDC_CONFIGURATIONS && code == LBN_DBLCLK) {
        // Only the selected row's configuration opens, and never a fixed one.
        const int row = listBox(IDC_CONFIGURATIONS).getCurSel();
        if (row < 0 || row != m_configurationRow) return true;
        if (m_configurations[static_cast<std::size_t>(row)].flags & kFixedConfigurationFlag) return true;
        editor.EditConfiguration(EditMode::Edit, true);
    } else {
        return false;
    }
    return true;
}

} // namespace kf::config
