// The button page as the configuration editor's host: its configuration list (rows of list 207 and the
// Configurations they index) as the editor changes it, and the editor the page runs by default.
#include "config/ConfigurationEditor.h"
#include "config/KeyfoldEvent.h"

#include <algorithm>

namespace kf::config {

using namespace kf::ui;

namespace {

// Must match the layout configurationRowValue writes: the index stands in bits 8 to 15. The result
// is meaningful only for a value with the kConfigurationReal bit.
int entryOf(LPARAM value) { return static_cast<int>((value >> 8) & 0xFF); }

} // namespace

// The entry a page uses unless setConfigurationEditor has replaced it. The editor object lives
// just for this call and works on the page passed in. Copy has its own path, where the
// double-click plays no part, and the result is S_OK whatever the user did in the editor.
HRESULT runConfigurationEditor(CKeyfoldEvent& page, ConfigurationEditMode mode, bool byDoubleClick)
{
    ConfigurationEditor editor(page);
    if (mode == ConfigurationEditMode::Copy)
        editor.OnCopyConfiguration();
    else
        editor.EditConfiguration(mode, byDoubleClick);
    return S_OK;
}

IUnknown* CKeyfoldEvent::frameObject() const { return objects().empty() ? nullptr : objects().front().get(); }

// Returns copies in the order of m_links, so the editor can keep them while the destinations on
// the page change.
std::vector<LinkCacheRecord> CKeyfoldEvent::chosenDestinations() const
{
    std::vector<LinkCacheRecord> chosen;
    for (std::size_t entry = 0; entry < m_links.size(); ++entry)
        if (IsDestinationChosen(static_cast<int>(entry))) chosen.push_back(m_links[entry]);
    return chosen;
}

// The const counterpart of selectedConfiguration, giving the index or -1. The const_cast is there
// because listBox is not const; the list is only read.
int CKeyfoldEvent::selectedConfigurationIndex() const
{
    if (m_configurationRow < 0 || !isWindow()) return -1;
    const LPARAM value = const_cast<CKeyfoldEvent*>(this)->listBox(IDC_CONFIGURATIONS).getItemData(m_configurationRow);
    // LB_ERR has all bits set and would otherwise pass as a real row.
    if (value == LB_ERR || !(value & kConfigurationReal)) return -1;
    const int entry = entryOf(value);
    return static_cast<std::size_t>(entry) < m_configurations.size() ? entry : -1;
}

// Notes an index for DiscardConfigurationChanges, which deletes that configuration from the store
// on an undo. addConfiguration does not do this itself.
void CKeyfoldEvent::addCreatedConfiguration(int index) { m_createdConfigurations.push_back(index); }

void CKeyfoldEvent::removeCreatedConfiguration(int index)
{
    m_createdConfigurations.erase(std::remove(m_createdConfigurations.begin(), m_createdConfigurations.end(), index),
                                  m_createdConfigurations.end());
}

// Appends an entry, gives it a row and makes that row current. It returns the index the editor
// uses for the later update, discard or created calls. The page is marked as changed by the
// selection handler.
int CKeyfoldEvent::addConfiguration(const _KFCONFIG& config)
{
    ListBox& list = listBox(IDC_CONFIGURATIONS);
    m_configurations.push_back(config);
    ++m_configurationCount;
    const int index = static_cast<int>(m_configurations.size()) - 1;
    int row = -1;
    // The first filler is reused so that the list keeps its length; a row is appended only when
    // real rows fill the list.
    for (int r = 0; r < list.getCount() && row < 0; ++r)
        if (!(list.getItemData(r) & kConfigurationReal)) row = r;
    if (row < 0) row = list.addItem(0);
    // The former row has to lose its mark here, because the handler called below already finds the
    // new row in m_configurationRow and leaves the old one alone.
    if (m_configurationRow >= 0 && m_configurationRow != row)
        setRowValue(list, m_configurationRow, list.getItemData(m_configurationRow) & ~(kConfigurationCurrent | kConfigurationExpanded));
    setRowValue(list, row, configurationRowValue(row, index, config) | kConfigurationCurrent);
    m_configurationRow = row;
    list.setCurSel(row);
    OnListSelChange(kProgrammaticSelection, IDC_CONFIGURATIONS);
    return index;
}

// Replaces an entry and rebuilds its row value, as the lock and kind bits depend on the
// configuration. An index out of range is ignored.
void CKeyfoldEvent::updateConfiguration(int index, const _KFCONFIG& config)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_configurations.size()) return;
    m_configurations[static_cast<std::size_t>(index)] = config;
    ListBox& list = listBox(IDC_CONFIGURATIONS);
    for (int row = 0; row < list.getCount(); ++row) {
        const LPARAM value = list.getItemData(row);
        if (!(value & kConfigurationReal) || entryOf(value) != index) continue;
        // The current and expanded bits belong to the row and not to the configuration, so they
        // are carried over from the old value.
        setRowValue(list, row, configurationRowValue(row, index, config) | (value & (kConfigurationCurrent | kConfigurationExpanded)));
        if (row == m_configurationRow) {
            list.setCurSel(row);
            item(IDC_DELETE_CONFIG).enable(!(config.flags & KFCNFGFLAG_LOCK));
        }
    }
    ConfigurationChanged(index);
}

// Takes an entry and its row away again and makes the row of selectIndex current. A negative
// selectIndex matches no row. The store and m_createdConfigurations are not touched; for the
// latter the caller has removeCreatedConfiguration.
void CKeyfoldEvent::discardConfiguration(int index, int selectIndex)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_configurations.size()) return;
    ListBox& list = listBox(IDC_CONFIGURATIONS);
    for (int row = 0; row < list.getCount(); ++row) {
        const LPARAM value = list.getItemData(row);
        if ((value & kConfigurationReal) && entryOf(value) == index) {
            list.deleteString(row);
            break;
        }
    }
    --m_configurationCount;
    // Rows index Configurations: only the last entry can go without renumbering them; another one
    // stays as a removed entry.
    if (static_cast<std::size_t>(index) + 1 == m_configurations.size())
        m_configurations.pop_back();
    else
        m_configurations[static_cast<std::size_t>(index)].flags = KFCNFGFLAG_REMOVE;
    // The deletion may have moved the current row up by one, so the old number is dropped and the
    // row is found again by its index.
    m_configurationRow = -1;
    for (int row = 0; row < list.getCount(); ++row) {
        const LPARAM value = list.getItemData(row);
        if ((value & kConfigurationReal) && entryOf(value) == selectIndex) {
            m_configurationRow = row;
            setRowValue(list, row, value | kConfigurationCurrent);
            list.setCurSel(row);
        }
    }
    OnListSelChange(kProgrammaticSelection, IDC_CONFIGURATIONS);
    // Replaces the deleted row, so the list keeps its full height.
    addFillerRows();
}

} // namespace kf::config
