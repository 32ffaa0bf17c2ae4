// The button page's configuration list (control 207): its fill from the store, the row values, the
// drawing with each configuration's summary, the selection, the configuration buttons, the editor's
// entry points, Delete, and the undo of the configuration changes made since the last fill.
#include "config/KeyfoldEvent.h"

#include "config/ConfigurationSummary.h"
#include "config/ConfigureState.h"
#include "config/KeyfoldEventParts.h"
#include "config/ScannerSetup.h"
#include "interfaces/ITrayHandler.h"
#include "platform/core/HResult.h"
#include "platform/core/Locale.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Screen.h"
#include "shared/OptionFlags.h"

#include <algorithm>
#include <utility>

namespace kf::config {

using namespace kf::ui;
using kf::core::fieldText;

namespace {

// These two fills tell the current row from the others; drawing insets them by one pixel, so the
// white laid down first stays visible as a border.
constexpr COLORREF kCurrentFill = RGB(207, 207, 255);
constexpr COLORREF kNormalFill = RGB(240, 240, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kOtherText = RGB(92, 92, 92);
constexpr COLORREF kDisabledText = RGB(172, 172, 172);

// Stands for an empty row. It has to stay clear of the kConfigurationReal bit, because the
// handlers recognise a filler by that bit being unset.
constexpr LPARAM kConfigurationFiller = 0xFF;
// Row values carry the index into Configurations in eight bits.
constexpr std::size_t kMaxConfigurationRows = 255;
// The kinds 0 to 3 from kindOf double as picture indices in m_smallIcons, and the pictures below
// continue that numbering, so a new kind cannot simply take the next number. A kind also has to
// fit the four bits that readers mask with 0xF.
constexpr int kInterfaceKind = 3;
constexpr int kLockPicture = 4;
constexpr int kVrsPicture = 5;
constexpr int kLucentaPicture = 6;

// Ids of the texts shown when the store refuses a delete and when an undo leaves something
// unrestored.
constexpr unsigned kDeleteRefused = 3001;
constexpr unsigned kUndoIncomplete = 3002;

// Groups data types into the small number a row value carries. Modes without a case of their own
// get 0. The four scanner interface modes share kInterfaceKind, which a double-click on the row
// refuses to edit.
int kindOf(std::uint32_t dataType)
{
    switch (dataType) {
    case KFCNFGMODE_GREY: return 1;
    case KFCNFGMODE_COLOR:
    case KFCNFGMODE_AUTOSCAN: return 2;
    case KFCNFGMODE_ISIS:
    case KFCNFGMODE_WIA:
    case KFCNFGMODE_TWAIN:
    case KFCNFGMODE_ZEZIR: return kInterfaceKind;
    default: return 0;
    }
}

// Takes the index into m_configurations back out of bits 8 to 15. It checks nothing: a filler
// yields an index too, so callers test kConfigurationReal and the size of m_configurations before
// they use the result.
int entryOf(LPARAM value) { return static_cast<int>((value >> 8) & 0xFF); }

// Holds the one editor entry that all button pages share. Returning a reference lets
// setConfigurationEditor swap it in place, and the function-local static starts it as
// runConfigurationEditor on first use.
ConfigurationEditorEntry& configurationEditor()
{
    static ConfigurationEditorEntry editor = &runConfigurationEditor;
    return editor;
}

} // namespace

// Packs what a row needs for hit tests and drawing into one item value: the row in the low byte,
// the index in the next, then the real, locked and kind bits. Row 2 showing entry 5 gives 0x0502
// in the low sixteen bits, from which entryOf reads 5. The current and expanded bits are left
// clear, so a caller that rebuilds a value must add them itself.
LPARAM configurationRowValue(int row, int index, const _KFCONFIG& config)
{
    return static_cast<LPARAM>(row & 0xFF) | (static_cast<LPARAM>(index & 0xFF) << 8) | kConfigurationReal |
           ((config.flags & KFCNFGFLAG_LOCK) ? kConfigurationLocked : 0) |
           (static_cast<LPARAM>(kindOf(config.DataType)) << kConfigurationKindShift);
}

// ---- Fill ----------------------------------------------------------------------------------------------

void CKeyfoldEvent::RefreshConfigurationList(bool selectEventConfiguration)
{
    // The button's own flags normally serve as the store's filter; a button set to show everything
    // passes KFCNFGFLAG_ALL instead.
    FillConfigurationList((m_event.flags & KFCNFGFLAG_SHOWALL) ? KFCNFGFLAG_ALL : m_event.flags, selectEventConfiguration);
}

// Rebuilds m_configurations and the rows from the store, then picks the current row. The first
// fill also records the undo's starting point in m_loadedConfigurations and LucentaConfigAsLoaded;
// later fills leave both alone and work out which listed configurations are new. With
// selectEventConfiguration the button's stored configuration becomes current, otherwise the one
// selected so far, if it is still listed.
void CKeyfoldEvent::FillConfigurationList(DWORD flags, bool selectEventConfiguration)
{
    ConfigureState& state = configureState();
    ListBox& list = listBox(IDC_CONFIGURATIONS);
    std::string wanted = fieldText(m_event.config);
    // The key name has to be read before the rows and m_configurations are rebuilt, since the row
    // number and the index mean nothing afterwards.
    if (!selectEventConfiguration && m_configurationRow >= 0) {
        const int entry = entryOf(list.getItemData(m_configurationRow));
        if ((list.getItemData(m_configurationRow) & kConfigurationReal) && static_cast<std::size_t>(entry) < m_configurations.size())
            wanted = fieldText(m_configurations[static_cast<std::size_t>(entry)].keyname);
    }
    // A fill while changes wait for Apply or an undo keeps their starting point: the configurations as
    // the first fill loaded them. Those stored since then count as created, and an undo restores the
    // loaded ones, whichever were deleted meanwhile.
    const bool keepBaseline = m_undoBaseline;
    m_configurationsFreshForFocus = false;  // a fill after the page's first one: the next focus fills again
    // Both lists hold indices into m_configurations, which is about to be rebuilt. The created
    // ones are worked out again below by key name; the deleted ones need no entry, because an undo
    // stores the loaded configurations again anyway.
    m_deletedConfigurations.clear();
    m_createdConfigurations.clear();
    state.LucentaConfigByKey.clear();
    if (!keepBaseline) state.LucentaConfigAsLoaded.clear();
    m_configurationCount = 0;
    LONG count = 0;
    if (!m_store || FAILED(m_store->LoadConfigInfo(state.ActiveHardwareName, flags, &count))) {
        kf::core::logWarning("the configurations of \"" + state.ActiveHardwareName + "\" cannot be listed; the list stays as it was");
        return;
    }
    // A false result ends the fill before the old rows and configurations are dropped.
    if (!addDefaultTwainConfiguration(flags, count)) return;
    // Counts positions in the store, not rows: configurations that are left out of the list are
    // included. Delete walks the store up to this count.
    m_configurationCount = count;
    m_configurations.clear();
    if (!keepBaseline) m_loadedConfigurations.clear();
    m_rowLooks.clear();
    list.resetContent();
    std::vector<std::string> unlisted;
    std::vector<std::string> unusable;
    // Here i is a position in the store and n, further down, the index into m_configurations. They
    // part as soon as one is skipped: with three stored and position 1 unusable, position 2
    // becomes entry 1. That is why later code finds a stored configuration by key name and not by
    // index.
    for (LONG i = 0; i < count; ++i) {
        _KFCONFIG config{};
        if (FAILED(m_store->GetConfig(i, &config))) continue;
        if (isUnusableNow(config, state.ActiveHardwareName, state.MaximumPage, state.TwainAvailable)) {
            // Stored by the user and kept for a scanner (or TWAIN source) that takes it again. It belongs
            // to the undo's starting point all the same, so that a later fill that lists it never counts
            // it as created since.
            unusable.push_back(fieldText(config.keyname));
            if (!keepBaseline) m_loadedConfigurations.push_back(config);
            continue;
        }
        // An index past the eight bits of a row value would wrap round and point the row at
        // another entry, so the rest are left out of the list and named in the log.
        if (m_configurations.size() >= kMaxConfigurationRows) {
            unlisted.push_back(fieldText(config.keyname));
            continue;
        }
        const int n = static_cast<int>(m_configurations.size());
        m_configurations.push_back(config);
        if (!keepBaseline) {
            m_loadedConfigurations.push_back(config);
        } else if (std::none_of(m_loadedConfigurations.begin(), m_loadedConfigurations.end(), [&](const _KFCONFIG& loaded) {
                       return fieldText(loaded.keyname) == fieldText(config.keyname);
                   })) {
            m_createdConfigurations.push_back(n);
        }
        _KFCONFIG* active = nullptr;
        // The look-up asks the store for a registry value without naming a configuration, so the
        // one at position i has to be made active first.
        if (SUCCEEDED(m_store->SetActiveConfig(i)) && SUCCEEDED(m_store->GetActiveConfig(&active)) && active) {
            // The second argument is true just for the fill that sets the starting point; a later
            // one must not overwrite the settings an undo writes back.
            lookUpLucenta(config, !keepBaseline);
            // The page only looked: the store lets go of its working copy, which would otherwise become
            // the page's to free once the store moves to another configuration.
            active->flags &= ~KFCNFGFLAG_SAVE;
            m_store->StoreActiveConfig();
        }
        // Row and index agree right after a fill, because the real rows come first and in order.
        // Deleting or adding rows later breaks that, so the index is carried separately.
        list.addItem(configurationRowValue(n, n, config));
    }
    const auto joined = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names)
            text += (text.empty() ? "" : ", ") + name;
        return text;
    };
    if (!unlisted.empty())
        kf::core::logWarning("the configuration list shows " + std::to_string(kMaxConfigurationRows) +
                             " configurations; not " + joined(unlisted));
    if (!unusable.empty())
        kf::core::logInfo("the configurations \"" + state.ActiveHardwareName +
                          "\" cannot use now are kept in the store but not listed: " + joined(unusable));
    // From here on a refill keeps the starting point, until an undo or forgetConfigurationChanges
    // drops it.
    m_undoBaseline = true;
    addFillerRows();
    if (m_configurations.empty()) {
        m_configurationRow = -1;
        return;
    }
    // The first row is the fallback when the wanted key name is not listed, for instance because
    // it cannot be used with this scanner. The comparison ignores case.
    m_configurationRow = 0;
    for (std::size_t i = 0; i < m_configurations.size(); ++i) {
        if (kf::core::equalsNoCase(fieldText(m_configurations[i].keyname), wanted)) {
            m_configurationRow = static_cast<int>(i);
            m_selectedConfigurationKey = wanted;
            break;
        }
    }
    // The row and its buttons are set directly and not through OnListSelChange, which would mark
    // the page as changed merely because the list was filled.
    setRowValue(list, m_configurationRow, list.getItemData(m_configurationRow) | kConfigurationCurrent);
    list.setCurSel(m_configurationRow);
    setConfigurationButtons(m_configurations[static_cast<std::size_t>(m_configurationRow)]);
}

// Reads the Lucenta settings of the store's active configuration into LucentaConfigByKey, where
// drawing finds them. The caller must have made config the active one. With asLoaded the value is
// also kept for an undo.
void CKeyfoldEvent::lookUpLucenta(const _KFCONFIG& config, bool asLoaded)
{
    ConfigureState& state = configureState();
    BSTR value;
    // The configuration's own value wins. The default value is asked for only when the
    // configuration names a VRS profile.
    bool found = SUCCEEDED(m_store->GetConfigRegistryString("LucentaConfig", &value));
    if (!found && config.VRSConfig[0] != '\0') found = SUCCEEDED(m_store->GetConfigRegistryString("Default/LucentaConfig", &value));
    if (!found) return;
    const std::string key = fieldText(config.keyname);
    const std::string settings = value;
    // A value that is present but empty means no settings, so an entry must not remain, or the row
    // would be drawn with the Lucenta picture.
    if (settings.empty()) {
        state.LucentaConfigByKey.erase(key);
    } else if (!state.LucentaConfigByKey.contains(key)) {
        state.LucentaConfigByKey[key] = settings;
        if (asLoaded) state.LucentaConfigAsLoaded[key] = settings;
    } else {
        state.LucentaConfigByKey[key] = settings;
    }
}

// Pads the list to kConfigurationRows so that the area below the last configuration is drawn as
// empty rows. A list that is already that long stays as it is, so this can be called after every
// removal.
void CKeyfoldEvent::addFillerRows()
{
    ListBox& list = listBox(IDC_CONFIGURATIONS);
    while (list.getCount() < kConfigurationRows) list.addItem(kConfigurationFiller);
}

// Drops the cached look of one entry, so that the next paint reads its Lucenta or VRS state again.
// An index outside the cache is normal, as the cache is empty until the first paint after a fill;
// the list is redrawn either way.
void CKeyfoldEvent::ConfigurationChanged(int index)
{
    if (index >= 0 && static_cast<std::size_t>(index) < m_rowLooks.size()) m_rowLooks[static_cast<std::size_t>(index)].reset();
    if (isWindow()) listBox(IDC_CONFIGURATIONS).redraw();
}

// ---- Selection and buttons -------------------------------------------------------------------------------

void CKeyfoldEvent::OnListSelChange(int code, int controlId)
{
    switch (controlId) {
    case IDC_DESTINATIONS: onDestinationSelChange(); return;
    case IDC_FORMATS: onFormatSelChange(code); return;
    case IDC_CONFIGURATIONS: onConfigurationSelChange(code); return;
    default: return;
    }
}

// Settles which row is current after a click or a call from the page's own code. A filler sends
// the selection back, a click on the current row toggles its expansion, and another real row takes
// over the current mark. Code that has already moved m_configurationRow and the mark passes
// kProgrammaticSelection, so that it lands in the second case without toggling.
void CKeyfoldEvent::onConfigurationSelChange(int code)
{
    ListBox& list = listBox(IDC_CONFIGURATIONS);
    const int sel = list.getCurSel();
    int prev = m_configurationRow;
    if (sel >= 0) {
        const LPARAM w = list.getItemData(sel);
        if (!(w & kConfigurationReal)) {
            // A filler cannot be selected; since prev then differs from sel, the page is not
            // marked as changed below either.
            list.setCurSel(prev);
        } else if (sel == prev) {
            // The exclusive or flips the expanded bit: a first click on the current row opens it
            // and the next closes it.
            if (code != kProgrammaticSelection) setRowValue(list, sel, w ^ kConfigurationExpanded);
            list.setCurSel(prev);
        } else {
            // The old row loses its expansion together with the current mark, so at most the
            // current row is left expanded by this path.
            if (prev >= 0) setRowValue(list, prev, list.getItemData(prev) & ~(kConfigurationExpanded | kConfigurationCurrent));
            prev = sel;
            setRowValue(list, sel, list.getItemData(sel) | kConfigurationCurrent);
            list.setCurSel(sel);
        }
    }
    m_configurationRow = prev;
    // Zero stands in for a missing row; it lacks the kConfigurationReal bit and so leads to the
    // branch without a selection.
    const LPARAM value = prev >= 0 ? list.getItemData(prev) : 0;
    const auto entry = static_cast<std::size_t>(entryOf(value));
    if (prev >= 0 && (value & kConfigurationReal) && entry < m_configurations.size()) {
        m_selectedConfigurationKey = fieldText(m_configurations[entry].keyname);
        setConfigurationButtons(m_configurations[entry]);
    } else {
        m_configurationRow = -1;
    }
    UpdateConfigurationButtons();
    UpdateApplicationIcon();
    // Holds for a real row that is now current, including one selected by code after an add or a
    // delete. Those operations rely on it to mark the page as changed.
    if (sel >= 0 && prev == sel) setDirty(true);
}

// Gives the entry behind the current row, or null without a window, a current row or a usable
// entry. The pointer leads into m_configurations, so it must not be kept across a fill, an add or
// a discard.
const _KFCONFIG* CKeyfoldEvent::selectedConfiguration()
{
    if (m_configurationRow < 0 || !isWindow()) return nullptr;
    const LPARAM value = listBox(IDC_CONFIGURATIONS).getItemData(m_configurationRow);
    const auto entry = static_cast<std::size_t>(entryOf(value));
    // LB_ERR is -1 and has every bit set, so it would pass the kConfigurationReal test; it needs
    // its own comparison.
    if (value == LB_ERR || !(value & kConfigurationReal) || entry >= m_configurations.size()) return nullptr;
    return &m_configurations[entry];
}

// A locked configuration can still be copied and edited but not deleted, while
// kFixedConfigurationFlag blocks copying and editing. Profile locking turns all three buttons off.
// The New button is left to UpdateConfigurationButtons.
void CKeyfoldEvent::setConfigurationButtons(const _KFCONFIG& selected)
{
    const bool locked = profileLocking().enabled;
    item(IDC_DELETE_CONFIG).enable(!locked && !(selected.flags & KFCNFGFLAG_LOCK));
    item(IDC_COPY_CONFIG).enable(!locked && !(selected.flags & kFixedConfigurationFlag));
    item(IDC_EDIT_CONFIG).enable(!locked && !(selected.flags & kFixedConfigurationFlag));
}

void CKeyfoldEvent::UpdateConfigurationButtons()
{
    const _KFCONFIG* selected = selectedConfiguration();
    // Without a chosen destination, a selected configuration or with locked profiles, none of the
    // four buttons may act, New included.
    if (CountChosenDestinations() == 0 || !selected || profileLocking().enabled) {
        for (int id : {IDC_DELETE_CONFIG, IDC_COPY_CONFIG, IDC_EDIT_CONFIG, IDC_NEW_CONFIG}) item(id).enable(false);
        return;
    }
    item(IDC_NEW_CONFIG).enable(true);
    setConfigurationButtons(*selected);
}

// ---- Editor ------------------------------------------------------------------------------------------------

ConfigurationEditorEntry CKeyfoldEvent::setConfigurationEditor(ConfigurationEditorEntry editor)
{
    // The previous editor is returned, so a caller that replaces it for a while can put it back.
    return std::exchange(configurationEditor(), std::move(editor));
}

// Runs the current editor entry and passes its result through. m_openedByDoubleClick is set just
// for the duration of that call. The editor changes the list through addConfiguration,
// updateConfiguration and discardConfiguration; here only the cached looks are dropped.
HRESULT CKeyfoldEvent::EditConfiguration(ConfigurationEditMode mode, bool byDoubleClick)
{
    m_openedByDoubleClick = byDoubleClick;
    const HRESULT hr = configurationEditor()(*this, mode, byDoubleClick);
    m_openedByDoubleClick = false;
    // The editor may have changed any configuration: their looks are read again when drawn.
    m_rowLooks.clear();
    if (isWindow()) listBox(IDC_CONFIGURATIONS).redraw();
    return hr;
}

// Opens the editor for the current row. The click that came before has already gone through the
// selection, so the row under the cursor is expected to equal m_configurationRow.
void CKeyfoldEvent::onConfigurationDoubleClick()
{
    if (profileLocking().enabled || m_configurationRow < 0) return;
    ListBox& list = listBox(IDC_CONFIGURATIONS);
    // Only a double-click inside the selected row's item counts, never one beside the items.
    const auto [row, outside] = list.itemFromPoint(list.screenToClient(cursorPosition()));
    if (outside || row != m_configurationRow) return;
    // Rows of the ISIS, WIA, TWAIN and ZEZIR modes do not open the editor by double-click.
    if (((list.getItemData(row) >> kConfigurationKindShift) & 0xF) == kInterfaceKind) return;
    EditConfiguration(ConfigurationEditMode::Edit, true);
}

// ---- Delete and focus ---------------------------------------------------------------------------------------

void CKeyfoldEvent::OnDeleteConfiguration()
{
    ListBox& list = listBox(IDC_CONFIGURATIONS);
    const int row = list.getCurSel();
    if (row < 0) return;
    const LPARAM value = list.getItemData(row);
    if (!(value & kConfigurationReal)) return;
    const int index = entryOf(value);
    // The key name is taken from the entry behind the row; the remembered selection serves only
    // when the row's index has no entry.
    std::string key = m_selectedConfigurationKey;
    const bool inside = static_cast<std::size_t>(index) < m_configurations.size();
    if (inside) key = fieldText(m_configurations[static_cast<std::size_t>(index)].keyname);
    HRESULT hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // The store deletes by position, and positions differ from indices once a configuration was
    // skipped or deleted, so the key name is looked up again. If no stored key matches, hr keeps
    // the not-found error and the user is told.
    for (LONG i = 0; i < m_configurationCount; ++i) {
        _KFCONFIG stored{};
        if (FAILED(m_store->GetConfig(i, &stored)) || fieldText(stored.keyname) != key) continue;
        hr = m_store->DeleteConfigInfo(i);
        break;
    }
    if (FAILED(hr)) {
        // The configuration is still stored: its row stays, and an undo has nothing to restore.
        kf::core::logWarning("the configuration \"" + key + "\" cannot be deleted: " + kf::core::messageForHResult(hr));
        messageBox(window(), text(kDeleteRefused), window().text(), MB_OK | MB_ICONERROR);
        return;
    }
    // The store's list has become one shorter, and the next search must not run past its end.
    --m_configurationCount;
    for (std::size_t i = 0; i < m_configurations.size(); ++i) {
        const bool deleted = inside ? i == static_cast<std::size_t>(index) : fieldText(m_configurations[i].keyname) == key;
        // The entry stays in place, because the other rows carry indices into m_configurations and
        // erasing it would shift them. The undo looks for this flag to tell what it has to bring
        // back.
        if (deleted) m_configurations[i].flags = KFCNFGFLAG_REMOVE;
    }
    m_deletedConfigurations.push_back(index);
    list.deleteString(row);
    m_configurationRow = -1;
    int next = -1;
    // The nearest real row above becomes current, otherwise the first real one from the top. After
    // deleting row 3 the rows 2 and 1 are tried, then the search starts at 0; after deleting row 0
    // it goes straight to the row that moved up.
    for (int r = row - 1; r >= 1 && next < 0; --r)
        if (list.getItemData(r) & kConfigurationReal) next = r;
    for (int r = 0; r < list.getCount() && next < 0; ++r)
        if (list.getItemData(r) & kConfigurationReal) next = r;
    if (next >= 0) {
        // The row and its mark are set before the handler runs, so that it sees an unchanged
        // selection and just updates the key name, buttons and icon.
        m_configurationRow = next;
        setRowValue(list, next, list.getItemData(next) | kConfigurationCurrent);
        list.setCurSel(next);
        OnListSelChange(kProgrammaticSelection, IDC_CONFIGURATIONS);
    } else {
        list.setCurSel(-1);
        UpdateConfigurationButtons();
    }
    // Has to come after the new selection is settled; the deletion left the list one row short.
    addFillerRows();
}

void CKeyfoldEvent::OnDestinationSetFocus()
{
    // Components that do not offer ITrayHandler are passed over; the others learn which button is
    // now being set up.
    for (const ComPtr<IUnknown>& object : objects()) {
        ComPtr<ITrayHandler> tray;
        if (!object || FAILED(object->QueryInterface(ITrayHandler::iid, tray.putVoid())) || !tray) continue;
        tray->SetActiveEvent(m_button);
    }
    // The flag is used up here: the first focus after the page's initial fill skips a second one,
    // and later focus changes read the store again. Passing false keeps the user's selection
    // instead of going back to the button's stored configuration.
    if (!std::exchange(m_configurationsFreshForFocus, false)) RefreshConfigurationList(false);
    configureState().ActiveButton = m_button;
    if (Frame* f = frame()) f->broadcast(WM_NOTIFYCONFIGCHANGE, static_cast<WPARAM>(-1), 0);
}

// ---- Undo ---------------------------------------------------------------------------------------------------

void CKeyfoldEvent::DiscardConfigurationChanges()
{
    if (!m_store) return;
    ConfigureState& state = configureState();
    const std::string& scanner = state.ActiveHardwareName;
    bool changed = false;
    int failures = 0;
    // Logs and counts a failure and returns true for it. Callers that can carry on regardless
    // ignore the result.
    const auto failed = [&failures](HRESULT hr, const std::string& what) {
        if (SUCCEEDED(hr)) return false;
        kf::core::logWarning("undo: " + what + ": " + kf::core::messageForHResult(hr));
        ++failures;
        return true;
    };
    if (m_undoBaseline && (!m_loadedConfigurations.empty() || !m_createdConfigurations.empty())) {
        // A copy is taken because the store receives a pointer to modifiable data, and the
        // starting point should not change while it is being written.
        for (_KFCONFIG config : m_loadedConfigurations)
            failed(m_store->StoreConfigInfo(scanner, &config), "the configuration \"" + fieldText(config.keyname) + "\" is not restored");
        // Exactly the configurations the editor created since the fill go, found by their key names: a
        // delete since then has moved the store's positions.
        std::vector<std::string> created;
        // The indices are turned into key names while m_configurations still matches them.
        for (int index : m_createdConfigurations)
            if (index >= 0 && static_cast<std::size_t>(index) < m_configurations.size())
                created.push_back(fieldText(m_configurations[static_cast<std::size_t>(index)].keyname));
        LONG count = 0;
        if (!created.empty() && !failed(m_store->LoadConfigInfo(scanner, KFCNFGFLAG_ALL, &count), "the configurations cannot be listed")) {
            // Runs from the end because a deletion moves the later positions down. If position 3
            // of 0 to 5 goes, only the former 4 and 5 move, and those have been visited; going
            // forwards would skip one after each deletion.
            for (LONG i = count - 1; i >= 0; --i) {
                _KFCONFIG stored{};
                if (FAILED(m_store->GetConfig(i, &stored))) continue;
                const std::string key = fieldText(stored.keyname);
                if (std::find(created.begin(), created.end(), key) == created.end()) continue;
                failed(m_store->DeleteConfigInfo(i), "the new configuration \"" + key + "\" is not removed");
            }
        }
        m_loadedConfigurations.clear();
        NotifyTray();
        changed = true;
    }
    // These indices exist only for deletions made after the last fill, whose entries still stand
    // in m_configurations with the removed flag.
    if (!m_deletedConfigurations.empty()) {
        int eventRow = -1;
        int restoredRow = -1;
        const std::string eventConfig = fieldText(m_event.config);
        for (std::size_t i = 0; i < m_configurations.size(); ++i) {
            const std::string key = fieldText(m_configurations[i].keyname);
            _KFCONFIG details{};
            if (FAILED(m_store->GetConfigDetails(scanner.c_str(), key.c_str(), &details))) continue;
            if (kf::core::equalsNoCase(fieldText(details.keyname), eventConfig)) eventRow = static_cast<int>(i);
            const bool deleted = std::find(m_deletedConfigurations.begin(), m_deletedConfigurations.end(), static_cast<int>(i)) !=
                                 m_deletedConfigurations.end();
            if (!deleted || !(m_configurations[i].flags & KFCNFGFLAG_REMOVE)) continue;
            _KFCONFIG* active = nullptr;
            if (FAILED(m_store->GetActiveConfig(&active)) || !active) continue;
            // Setting the save flag makes the store write the working copy; the removed flag has
            // to go, or it would be stored with the configuration.
            active->flags = (active->flags | KFCNFGFLAG_SAVE) & ~KFCNFGFLAG_REMOVE;
            if (fieldText(details.keyname) == eventConfig) restoredRow = static_cast<int>(i);
            failed(m_store->StoreActiveConfig(), "the deleted configuration \"" + key + "\" is not restored");
            changed = true;
        }
        // The tray needs to hear about this only when the restored configuration is the one the
        // button uses.
        if (eventRow != -1 && eventRow == restoredRow) NotifyTray();
        m_deletedConfigurations.clear();
    }
    m_createdConfigurations.clear();
    // With the flag cleared, the next fill records a new starting point.
    m_undoBaseline = false;
    // Writing Lucenta settings back needs the configurations to exist again, so this comes last.
    // One without an entry in LucentaConfigAsLoaded had no settings at the first fill, and a value
    // added since is removed.
    if (changed) {
        for (const _KFCONFIG& config : m_configurations) {
            const std::string key = fieldText(config.keyname);
            _KFCONFIG details{};
            if (FAILED(m_store->GetConfigDetails(scanner.c_str(), key.c_str(), &details))) continue;
            const std::string stored = fieldText(details.keyname);
            const auto loaded = state.LucentaConfigAsLoaded.find(stored);
            if (loaded != state.LucentaConfigAsLoaded.end()) {
                // The store writes a configuration's values through its working copy, which the look-up
                // above does not make: the page takes one, writes, and lets it go unchanged.
                _KFCONFIG* active = nullptr;
                const std::string what = "the Lucenta settings of \"" + stored + "\" are not restored";
                // A missing working copy without an error is skipped without being counted; a
                // failed call is logged and counted first.
                if (failed(m_store->GetActiveConfig(&active), what) || !active) continue;
                failed(m_store->SetConfigRegistryString("LucentaConfig", loaded->second), what);
                active->flags &= ~KFCNFGFLAG_SAVE;
                m_store->StoreActiveConfig();
            } else {
                failed(m_store->DeleteConfigRegistryValue(stored, "LucentaConfig"), "the Lucenta settings of \"" + stored + "\" are not removed");
            }
        }
    }
    // One message covers all failures; the details are in the log.
    if (failures > 0 && isWindow()) messageBox(window(), text(kUndoIncomplete), window().text(), MB_OK | MB_ICONWARNING);
}

// Accepts the changes made so far, so that a later undo no longer reverts them. The flag must be
// cleared before the refill, which would otherwise keep the old starting point.
void CKeyfoldEvent::forgetConfigurationChanges()
{
    m_loadedConfigurations.clear();
    m_deletedConfigurations.clear();
    m_createdConfigurations.clear();
    m_undoBaseline = false;
    // The list as stored now is the next undo's starting point.
    if (isWindow()) RefreshConfigurationList(false);
}

// ---- Drawing ------------------------------------------------------------------------------------------------

void CKeyfoldEvent::drawConfiguration(DrawItem& item)
{
    ConfigureState& state = configureState();
    Painter& p = *item.painter;
    const Rect r = item.rect;
    const LPARAM v = item.itemData;
    // The margins leave room for the pictures: in a row starting at 0 the text area begins at 25,
    // the kind picture stands at 4 and the Lucenta or VRS picture at 24. The 20 pixels on the
    // right hold the lock.
    const Rect t{r.left + 25, r.top + 4, r.right - 20, r.bottom - 3};
    const bool current = v & kConfigurationCurrent;
    p.setFont(FontSpec{});  // the small proportional face the lists are drawn in
    p.fillRect(r, kWhite);
    p.fillRect({r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, current ? kCurrentFill : kNormalFill);
    if (!(v & kConfigurationReal)) return;
    const bool enabled = listBox(IDC_CONFIGURATIONS).isEnabled();
    // A disabled list moves each colour one step paler, so the current row still stands out from
    // the others.
    p.setTextColour(enabled ? (current ? kBlack : kOtherText) : (current ? kOtherText : kDisabledText));
    const double opacity = enabled ? 1.0 : 0.5;
    const auto picture = [&](int index, Point at) {
        const Image image = m_smallIcons.image(index);
        if (!image.isNull()) p.drawImage(image, at, opacity);
    };
    // The kind number is used directly as the picture index.
    picture(static_cast<int>((v >> kConfigurationKindShift) & 0xF), {t.left - 21, t.top});
    const auto entry = static_cast<std::size_t>(entryOf(v));
    if (entry >= m_configurations.size()) return;
    const _KFCONFIG& config = m_configurations[entry];
    // The cache is emptied by a fill or an edit and grows back here on the next paint; entries
    // without a value are read below.
    if (m_rowLooks.size() < m_configurations.size()) m_rowLooks.resize(m_configurations.size());
    std::optional<RowLook>& look = m_rowLooks[entry];
    if (!look) {
        // Reading these opens files and components: once per configuration and fill, not per paint.
        look = RowLook{};
        // Where Lucenta is available its settings decide the look and VRS is not asked at all.
        if (state.LucentaAvailable) {
            const auto found = state.LucentaConfigByKey.find(fieldText(config.keyname));
            if (found != state.LucentaConfigByKey.end()) look->lucentaText = found->second;
        } else {
            look->vrs = kf::shared::IsVrsProfileAvailable(fieldText(config.VRSConfig));
        }
    }
    const ConfigurationSummary texts = summarizeConfiguration(config, {look->lucentaText, look->vrs, kf::core::currentLocale()}, text);
    // At most one of the two pictures is drawn, as they share the same place.
    if (!look->lucentaText.empty()) picture(kLucentaPicture, {t.left - 1, t.top});
    else if (look->vrs) picture(kVrsPicture, {t.left - 1, t.top});
    if (v & kConfigurationLocked) picture(kLockPicture, {t.right + 2, t.top});
    // A marked name starts 18 pixels further right to clear the picture in front of it.
    const Rect nameRect = texts.marked ? Rect{t.left + 18, t.top, t.right, t.bottom} : t;
    p.drawText(nameRect, fieldText(config.name), DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    // The summary breaks only at its own line ends; each line is cut with an ellipsis on its own.
    const int lineHeight = p.textExtent("Ag").cy;
    const int bottom = t.bottom - 3;
    std::size_t at = 0;
    // Draws as many lines as fit. In a row from 0 to 80 the text runs from 22 to 74, so with 13
    // pixels a line there is room for four, at 22, 35, 48 and 61. A last line that does not fit
    // whole is cut at the bottom.
    for (int y = t.top + 18; at <= texts.summary.size() && y < bottom; y += lineHeight) {
        // Without a further line end the search gives npos, which the minimum turns into the
        // text's length; the next start then lies past the end and stops the loop.
        const std::size_t end = std::min(texts.summary.find('\n', at), texts.summary.size());
        p.drawText({t.left, y, t.right, std::min(y + lineHeight, bottom)}, std::string_view(texts.summary).substr(at, end - at),
                   DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        at = end + 1;
    }
}

} // namespace kf::config
