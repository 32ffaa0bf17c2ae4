/*
 * Runs the scanner settings page for page size and image improvements, in one dialog with
 * double-feed controls and one without. Opening the page reads the scanner's capabilities, size
 * limits and carried settings, then fills the improvement controls and the size list from the
 * active record. Size changes go into the record as they are made, while ticks and radio choices
 * stay in the controls until applyPage stores them. Double-feed, blank-page and edge-cleanup
 * values live in members and go to the shared configure state on apply. When another page reports
 * a configuration change, unapplied choices are kept aside, the controls are rebuilt, and the kept
 * copy is dropped.
 */
#include "config/KeyfoldPageConfig.h"

#include "config/SizeText.h"
#include "interfaces/IKFTDevice.h"
#include "platform/core/HResult.h"
#include "platform/core/Locale.h"
#include "platform/core/Log.h"
#include "platform/core/SystemFacts.h"
#include "platform/core/Text.h"
#include "shared/HelpDisplay.h"
#include "shared/OptionFlags.h"
#include "shared/ScannerDevice.h"

#include <algorithm>

namespace kf::config {
namespace {

using namespace kf::ui;

constexpr unsigned kMillimetresText = 300;
constexpr unsigned kInchesText = 301;
// This text and the next are balloon titles in onSizeLeft; the two "adjusted" texts below are the
// bodies shown under them.
constexpr unsigned kTooSmallText = 302;
constexpr unsigned kTooLargeText = 303;
constexpr unsigned kAdjustedToMinimumText = 304;
constexpr unsigned kAdjustedToMaximumText = 305;
constexpr unsigned kInvalidEntryTitle = 333;
constexpr unsigned kAbortText = 338;
constexpr unsigned kPromptText = 339;
constexpr unsigned kInvalidEntryText = 2001;
// Used both for the page's own help, through the base class, and for F1 in onHelp, so the two open
// the same place.
constexpr const char* kHelpAnchor = "#page_settings_tab.htm";
// What a size edit takes of its text.
constexpr std::size_t kSizeTextLimit = 11;

// Both layouts share everything but the last three controls. Code that touches those three must
// first know that the double-feed layout is in use.
DialogTemplate makeTemplate(bool doubleFeed)
{
    DialogTemplate t;
    t.id = doubleFeed ? 135 : 131;
    t.cx = 260;
    t.cy = 190;
    t.style = kChild;
    auto& c = t.controls;
    c.push_back({-1, ControlKind::GroupBox, "Page size", {7, 4, 246, 48}});
    c.push_back({IDC_SIZE_STANDARD, ControlKind::RadioButton, "Standard:", {14, 16, 48, 10}, kTabStop | kGroup | kAutoCheck});
    // The list sorts its items, so an item's position says nothing about its place in the size
    // table. FillPageSizeList therefore stores the table index as item data, and FindPageSizeItem
    // searches by text.
    c.push_back({IDC_SIZE_LIST, ControlKind::ComboBox, "", {66, 14, 180, 120}, kTabStop | kSorted});
    c.push_back({IDC_SIZE_CUSTOM, ControlKind::RadioButton, "Custom:", {14, 34, 48, 10}, kAutoCheck});
    c.push_back({-1, ControlKind::Static, "W:", {66, 35, 10, 8}});
    // Both size edits start read-only; setSizeEditable opens them once the size turns out to be
    // custom.
    c.push_back({IDC_SIZE_WIDTH, ControlKind::Edit, "", {78, 32, 44, 12}, kTabStop | kBorder | kReadOnly});
    c.push_back({-1, ControlKind::Static, "H:", {128, 35, 10, 8}});
    c.push_back({IDC_SIZE_HEIGHT, ControlKind::Edit, "", {140, 32, 44, 12}, kTabStop | kBorder | kReadOnly});
    // kNotify makes the static text report clicks, which onCommand needs to switch between inches
    // and millimetres.
    c.push_back({IDC_SIZE_UNIT, ControlKind::Static, "Inches", {190, 35, 50, 8}, kNotify});
    c.push_back({-1, ControlKind::GroupBox, "Improvements", {7, 56, 246, 128}});
    c.push_back({IDC_DUPLEX, ControlKind::CheckBox, "Duplex", {14, 68, 110, 10}, kTabStop | kGroup | kAutoCheck});
    c.push_back({IDC_AUTOCROP, ControlKind::CheckBox, "AutoCrop to original", {14, 82, 110, 10}, kTabStop | kAutoCheck});
    // The two escapes are the UTF-8 bytes of the accented e. A hex escape runs on through every
    // hex digit after it, so the space that follows is what ends the second one.
    c.push_back({IDC_MOIRE, ControlKind::CheckBox, "Reduce Moir\xC3\xA9 patterns", {14, 96, 110, 10}, kTabStop | kAutoCheck});
    c.push_back({IDC_STRAIGHTEN, ControlKind::CheckBox, "Straighten image", {14, 110, 110, 10}, kTabStop | kAutoCheck});
    c.push_back({IDC_INVERT, ControlKind::CheckBox, "Invert image", {14, 124, 110, 10}, kTabStop | kAutoCheck});
    c.push_back({IDC_EDGE_CLEANUP, ControlKind::CheckBox, "Edge cleanup", {14, 138, 110, 10}, kTabStop | kAutoCheck});
    c.push_back({IDC_AUTOROTATE, ControlKind::CheckBox, "Autorotate 90", {14, 152, 110, 10}, kTabStop | kAutoCheck});
    c.push_back({IDC_SKIP_BLANK, ControlKind::CheckBox, "Skip blank originals", {132, 68, 114, 10}, kTabStop | kAutoCheck});
    c.push_back({IDC_BLANK_SENSITIVITY_LABEL, ControlKind::Static, "Sensitivity", {140, 82, 38, 8}});
    c.push_back({IDC_BLANK_SENSITIVITY, ControlKind::TrackBar, "", {178, 80, 46, 14}, kTabStop});
    // The text here is only a placeholder; RefreshImprovementControls and onHScroll write the
    // number with a percent sign.
    c.push_back({IDC_BLANK_SENSITIVITY_TEXT, ControlKind::Static, "%d", {226, 82, 22, 8}});
    c.push_back({IDC_DROPOUT, ControlKind::CheckBox, "Color dropout", {132, 100, 114, 10}, kTabStop | kAutoCheck});
    c.push_back({IDC_DROPOUT_RED, ControlKind::RadioButton, "Red", {140, 114, 34, 10}, kTabStop | kGroup | kAutoCheck});
    c.push_back({IDC_DROPOUT_GREEN, ControlKind::RadioButton, "Green", {176, 114, 36, 10}, kAutoCheck});
    c.push_back({IDC_DROPOUT_BLUE, ControlKind::RadioButton, "Blue", {214, 114, 34, 10}, kAutoCheck});
    if (doubleFeed) {
        c.push_back({IDC_DOUBLE_FEED, ControlKind::CheckBox, "Double-Feed Detection", {132, 132, 114, 10}, kTabStop | kGroup | kAutoCheck});
        c.push_back({IDC_DOUBLE_FEED_ACTION_LABEL, ControlKind::Static, "Action:", {140, 148, 30, 8}});
        // Not sorted, unlike the size list, because the position carries the meaning: 0 is abort
        // and 1 is prompt.
        c.push_back({IDC_DOUBLE_FEED_ACTION, ControlKind::ComboBox, "", {172, 146, 74, 40}, kTabStop});
    }
    return t;
}

// Plain, case-sensitive substring search, not a match of whole words: a word also counts when it
// is part of a longer one, as "DESKEW" is in "RTDESKEW".
bool hasWord(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

} // namespace

template <typename T>
CKeyfoldPageConfigBaseT<T>::CKeyfoldPageConfigBaseT(bool doubleFeedDialog)
    : ScanConfigPage<T>(makeTemplate(doubleFeedDialog), PageResources{127, 128, 129, 0}, kHelpAnchor),
      m_doubleFeedDialog(doubleFeedDialog)
{
}

// Answers "unticked" where the layout has no such box, so StorePageSettings can call it without
// looking up a control that does not exist.
template <typename T> int CKeyfoldPageConfigBaseT<T>::doubleFeedCheck()
{
    return hasDoubleFeedControls() ? this->button(IDC_DOUBLE_FEED).getCheck() : BST_UNCHECKED;
}

// CB_ERR stands for both "no such control" and "nothing selected". Callers compare with 1, so
// either case counts as abort.
template <typename T> int CKeyfoldPageConfigBaseT<T>::doubleFeedActionSelection()
{
    return hasDoubleFeedControls() ? this->comboBox(IDC_DOUBLE_FEED_ACTION).getCurSel() : CB_ERR;
}

// A device error does not stop the page from opening: it is logged, and the steps of
// setUpFromDevice that had not yet run are skipped.
template <typename T> bool CKeyfoldPageConfigBaseT<T>::onInitDialog()
{
    ScanConfigPage<T>::onInitDialog();
    if (_KFCONFIG* record = this->findActiveConfig()) {
        try {
            setUpFromDevice(*record);
        } catch (const kf::core::HResultError& e) {
            kf::core::logWarning(std::string("page settings: the device's set-up ended early: ") + e.what());
        }
    }
    // Repeated here for the cases where FillPageSizeList was not reached, with no active record or
    // after a device error. The edits then follow whatever the Custom button shows.
    setSizeEditable(this->button(IDC_SIZE_CUSTOM).getCheck() == BST_CHECKED);
    return true;
}

// Gathers everything the controls depend on before any control is filled:
// RefreshImprovementControls reads the capabilities and carried values, and FillPageSizeList reads
// the limits. Without a device the capabilities and limits keep their earlier values, and the page
// is still filled from the record.
template <typename T> void CKeyfoldPageConfigBaseT<T>::setUpFromDevice(_KFCONFIG& record)
{
    ConfigureState& state = configureState();
    auto device = kf::shared::ScannerDevice::create(record.hwguid);
    if (device) {
        const std::string caps = device->GetCapabilities();
        m_caps.duplex = hasWord(caps, "DUPLEX");
        m_caps.crop = hasWord(caps, "CROP");
        m_caps.moire = hasWord(caps, "MOIRE");
        m_caps.invert = hasWord(caps, "INVERT");
        m_caps.filter = hasWord(caps, "FILTER");
        m_caps.deskew = hasWord(caps, "DESKEW") || hasWord(caps, "RTDESKEW");
        m_caps.autorotate = hasWord(caps, "AUTOROTATE90");
        m_caps.doubleFeed = hasWord(caps, "DOUBLEFD");
    }
    if (m_caps.doubleFeed) {
        m_doubleFeedValue = state.DoubleFeedDetectionSetting;
        if (hasDoubleFeedControls()) {
            ComboBox& action = this->comboBox(IDC_DOUBLE_FEED_ACTION);
            action.resetContent();
            // The order of the two strings is fixed: the selection is compared with 1 for prompt
            // wherever it is read or set.
            action.addString(this->moduleText(kAbortText));
            action.addString(this->moduleText(kPromptText));
        }
    }
    m_blankPageValue = state.SkipBlankPageSetting;
    m_sensitivity = state.BlankPageSensitivitySetting;
    if (device) {
        m_limits = DeviceSizeLimitsOf(*device);
        _KFSCANINFO info = device->GetScanInfo();
        // Cleared first, so that a query that leaves the value alone reads as "not supported". The
        // second query below clears it for the same reason.
        info.Value = 0;
        device->QueryValue(kf::device::EdgeCleanupSupported, info);
        m_edgeCleanupSupported = info.Value == 1;
        if (m_edgeCleanupSupported) {
            m_edgeCleanupValue = state.EdgeCleanupSetting;
            // A setting never chosen takes its first value from the scanner's own feature state,
            // reduced to 0 or 1.
            if (m_edgeCleanupValue == kEdgeCleanupUnset) {
                info.Value = 0;
                device->QueryValue(kf::device::ReadHardwareFeature, info);
                m_edgeCleanupValue = info.Value != 0 ? 1 : 0;
            }
        }
    }
    RefreshImprovementControls();
    // Noted before the list is filled, because showing the size sends text through the edits and
    // that can reach the record. Deactivate puts these two values back.
    m_initialWidth = record.PageWidth;
    m_initialHeight = record.PageHeight;
    FillPageSizeList();
}

// Rebuilds each improvement control from the record, or from m_kept when unapplied choices are
// being carried over. A control that the scanner, the colour mode or outside settings rule out is
// mostly unticked as well as disabled, so StorePageSettings later writes it as off. It runs at
// set-up and on each configuration change.
template <typename T> void CKeyfoldPageConfigBaseT<T>::RefreshImprovementControls()
{
    _KFCONFIG* record = this->config();
    if (!record) return;
    const ConfigureState& state = configureState();
    m_vrsGoverns = false;
    // The record's own settings string is asked for first. The default one is tried only if that
    // read fails and the record names a VRS configuration; a string that reads successfully but is
    // empty means "no settings" and is not followed by the default.
    if (state.LucentaAvailable) {
        if (IKeyfoldConfig* store = this->store()) {
            BSTR text;
            if (SUCCEEDED(store->GetConfigRegistryString("LucentaConfig", &text)))
                m_enhancementSettings = !text.empty();
            else if (!kf::core::fieldText(record->VRSConfig).empty() && SUCCEEDED(store->GetConfigRegistryString("Default/LucentaConfig", &text)))
                m_enhancementSettings = !text.empty();
        }
    } else {
        m_vrsGoverns = kf::shared::IsVrsProfileAvailable(kf::core::fieldText(record->VRSConfig));
    }
    // Either source takes over crop, straighten, autorotate and edge cleanup, so their boxes are
    // cleared and disabled through governedBox. Colour dropout is closed by the enhancement
    // settings alone.
    const bool governed = m_enhancementSettings || m_vrsGoverns;
    auto setBox = [this](int id, bool enabled, bool checked) {
        this->item(id).enable(enabled);
        this->button(id).setCheck(checked ? BST_CHECKED : BST_UNCHECKED);
    };

    if (m_caps.doubleFeed && hasDoubleFeedControls()) {
        this->item(IDC_DOUBLE_FEED).enable(true);
        // The value is a set of flags: one for detection on, one for prompt. The action is
        // selected even while detection is off, so ticking the box later shows the stored choice.
        this->comboBox(IDC_DOUBLE_FEED_ACTION).setCurSel((m_doubleFeedValue & kDoubleFeedPrompt) ? 1 : 0);
        const bool on = (m_doubleFeedValue & kDoubleFeedOn) != 0;
        this->button(IDC_DOUBLE_FEED).setCheck(on ? BST_CHECKED : BST_UNCHECKED);
        this->item(IDC_DOUBLE_FEED_ACTION_LABEL).enable(on);
        this->item(IDC_DOUBLE_FEED_ACTION).enable(on);
    }

    this->item(IDC_SKIP_BLANK).enable(true);
    TrackBar& slider = this->trackBar(IDC_BLANK_SENSITIVITY);
    slider.setRange(0, 100);
    slider.setTicFreq(1);
    slider.setPos(static_cast<int>(m_sensitivity));
    this->item(IDC_BLANK_SENSITIVITY_TEXT).setText(std::to_string(m_sensitivity) + "%");
    const bool skip = (m_blankPageValue & kSkipBlankOn) != 0;
    this->button(IDC_SKIP_BLANK).setCheck(skip ? BST_CHECKED : BST_UNCHECKED);
    for (int id : {IDC_BLANK_SENSITIVITY, IDC_BLANK_SENSITIVITY_LABEL, IDC_BLANK_SENSITIVITY_TEXT}) this->item(id).enable(skip);

    const LONG mode = record->DataType;
    // Dropout is not offered in colour mode, without the FILTER capability, or while enhancement
    // settings exist.
    if (mode == static_cast<LONG>(KFCNFGMODE_COLOR) || !m_caps.filter || m_enhancementSettings) {
        for (int id : {IDC_DROPOUT, IDC_DROPOUT_RED, IDC_DROPOUT_GREEN, IDC_DROPOUT_BLUE}) setBox(id, false, false);
    } else {
        this->item(IDC_DROPOUT).enable(true);
        // The value has one full byte per colour: 0xFF is red, 0xFF00 green and 0xFF0000 blue.
        // Another non-zero value, say 0x8080, ticks the main box but leaves the three buttons as
        // they are.
        const DWORD dropout = static_cast<DWORD>(m_kept ? m_kept->dropout : record->ColorDropOut);
        if (dropout != 0) {
            for (int id : {IDC_DROPOUT_RED, IDC_DROPOUT_GREEN, IDC_DROPOUT_BLUE}) this->item(id).enable(true);
            this->button(IDC_DROPOUT).setCheck(BST_CHECKED);
            const int chosen = dropout == 0xFF ? IDC_DROPOUT_RED : dropout == 0xFF00 ? IDC_DROPOUT_GREEN : dropout == 0xFF0000 ? IDC_DROPOUT_BLUE : 0;
            if (chosen != 0)
                for (int id : {IDC_DROPOUT_RED, IDC_DROPOUT_GREEN, IDC_DROPOUT_BLUE})
                    this->button(id).setCheck(id == chosen ? BST_CHECKED : BST_UNCHECKED);
        } else {
            for (int id : {IDC_DROPOUT_RED, IDC_DROPOUT_GREEN, IDC_DROPOUT_BLUE}) this->item(id).enable(false);
        }
    }

    // Invert belongs to bitonal scans and moire reduction to the other modes, so one of the two is
    // always cleared here. Moire reduction also needs a vertical resolution of at most 300: a
    // record at 300 gets the box, one at 301 does not.
    if (mode != static_cast<LONG>(KFCNFGMODE_BITONAL)) {
        setBox(IDC_INVERT, false, false);
        const bool offered = m_caps.moire && record->Yresolution <= 300;
        setBox(IDC_MOIRE, offered, offered && (m_kept ? m_kept->moire : record->Moire != 0));
    } else {
        setBox(IDC_INVERT, m_caps.invert, m_caps.invert && (m_kept ? m_kept->negative : record->Negative != 0));
        setBox(IDC_MOIRE, false, false);
    }

    if (m_caps.duplex) {
        this->button(IDC_DUPLEX).setCheck((m_kept ? m_kept->duplex : record->Duplex != 0) ? BST_CHECKED : BST_UNCHECKED);
    } else {
        setBox(IDC_DUPLEX, false, false);
        // Unlike the other unsupported settings, a leftover duplex value is removed from the
        // record at once. The page is marked changed so that the correction is stored on the next
        // apply.
        if (record->Duplex > 0) {
            record->Duplex = 0;
            this->MarkChanged(true);
        }
    }

    // Shared rule for the boxes that outside settings can take over: the field's value shows only
    // if the scanner has the feature and nothing governs it.
    const auto governedBox = [&](int id, bool capable, LONG field) {
        if (!capable || governed)
            setBox(id, false, false);
        else
            setBox(id, true, field != 0);
    };
    governedBox(IDC_AUTOCROP, m_caps.crop, m_kept ? LONG{m_kept->crop} : record->Crop);
    governedBox(IDC_STRAIGHTEN, m_caps.deskew, m_kept ? LONG{m_kept->deskew} : record->Deskew);

    if (!m_caps.autorotate) {
        setBox(IDC_AUTOROTATE, false, false);
        this->item(IDC_AUTOROTATE).show(SW_HIDE);
    } else {
        this->item(IDC_AUTOROTATE).show(SW_SHOW);
        governedBox(IDC_AUTOROTATE, true, m_kept ? LONG{m_kept->autorotate} : record->Autorotate90);
    }

    if (!m_edgeCleanupSupported) {
        this->item(IDC_EDGE_CLEANUP).show(SW_HIDE);
    } else {
        this->item(IDC_EDGE_CLEANUP).show(SW_SHOW);
        // Edge cleanup comes from the carried value, not from a field of the record; a value other
        // than 1 shows as unticked.
        governedBox(IDC_EDGE_CLEANUP, true, m_edgeCleanupValue == 1 ? 1 : 0);
    }
}

// Lists only the sizes that fit the scanner's limits, then selects the one that matches the
// record. A size with no match among them selects the custom entry, which also decides the two
// radio buttons and whether the edits are open.
template <typename T> void CKeyfoldPageConfigBaseT<T>::FillPageSizeList()
{
    _KFCONFIG* record = this->config();
    if (!record) return;
    m_table = PageSizeTable;
    ComboBox& list = this->comboBox(IDC_SIZE_LIST);
    list.resetContent();
    const std::vector<int> offered = OfferedEntries(m_limits);
    // The custom index doubles as "none found yet" here, and onStandardClicked reads m_letterIndex
    // the same way.
    int firstStandard = kCustomPageSizeIndex;
    bool letterOffered = false;
    for (int index : offered) {
        const PageSizeEntry& entry = m_table[static_cast<std::size_t>(index)];
        const int item = list.addString(this->moduleText(entry.stringId));
        list.setItemData(item, index);
        if (entry.stringId == kLetterNameId) {
            m_letterIndex = index;
            letterOffered = true;
        }
        if (!entry.isCustom() && firstStandard == kCustomPageSizeIndex) firstStandard = index;
    }
    // Without Letter, "Standard:" on an unknown size takes the first size offered.
    if (!letterOffered) m_letterIndex = firstStandard;
    const int match = MatchPageSize(offered, record->PageWidth, record->PageHeight);
    list.setCurSel(FindPageSizeItem(match));
    m_metric = m_table[static_cast<std::size_t>(match)].metric != 0;
    const bool custom = match == kCustomPageSizeIndex;
    this->button(IDC_SIZE_STANDARD).setCheck(custom ? BST_UNCHECKED : BST_CHECKED);
    this->button(IDC_SIZE_CUSTOM).setCheck(custom ? BST_CHECKED : BST_UNCHECKED);
    // Must come before ShowPageSize: for a standard size the edits are then read-only, and
    // onSizeEdited ignores the texts written into them instead of taking a rounded display value
    // as the page size.
    setSizeEditable(custom);
    ShowPageSize();
}

// Looks the item up by its displayed name, since sorting separates list positions from table
// indexes. An index outside the table gives CB_ERR, which as a selection means none.
template <typename T> int CKeyfoldPageConfigBaseT<T>::FindPageSizeItem(int tableIndex)
{
    if (tableIndex < 0 || tableIndex >= static_cast<int>(kPageSizeCount)) return CB_ERR;
    return this->comboBox(IDC_SIZE_LIST).findStringExact(-1, this->moduleText(m_table[static_cast<std::size_t>(tableIndex)].stringId));
}

// Read-only is more than appearance: onSizeEdited drops changes from a read-only field, so this
// also decides whether the texts can alter the record.
template <typename T> void CKeyfoldPageConfigBaseT<T>::setSizeEditable(bool editable)
{
    this->edit(IDC_SIZE_WIDTH).setReadOnly(!editable);
    this->edit(IDC_SIZE_HEIGHT).setReadOnly(!editable);
}

// Writes the record's size into the edits in the current unit. Since writing a text can itself
// mark the page dirty, the mark is taken back if the page was not dirty before; a mere display
// must not count as a user's edit.
template <typename T> void CKeyfoldPageConfigBaseT<T>::ShowPageSize()
{
    _KFCONFIG* record = this->config();
    if (!record) return;
    const bool wasDirty = this->isDirty();
    const char separator = kf::core::currentLocale().decimalSeparator;
    // Each text set comes back through the edit's change handling; the record is read before either.
    const LONG width = record->PageWidth;
    const LONG height = record->PageHeight;
    if (m_metric) {
        this->item(IDC_SIZE_WIDTH).setText(std::to_string(RoundedMillimetres(width)));
        this->item(IDC_SIZE_HEIGHT).setText(std::to_string(RoundedMillimetres(height)));
        this->item(IDC_SIZE_UNIT).setText(this->moduleText(kMillimetresText));
    } else {
        this->item(IDC_SIZE_WIDTH).setText(InchesText(width, separator));
        this->item(IDC_SIZE_HEIGHT).setText(InchesText(height, separator));
        this->item(IDC_SIZE_UNIT).setText(this->moduleText(kInchesText));
    }
    if (!wasDirty && this->isDirty()) this->MarkChanged(false);
    this->staticControl(IDC_SIZE_UNIT).redraw();
}

// Copies a table entry's size into the record and takes over its unit, so a metric size also
// switches the display to millimetres. It checks neither the index nor the record; callers do so
// first.
template <typename T> void CKeyfoldPageConfigBaseT<T>::takeEntrySize(int tableIndex)
{
    const PageSizeEntry& entry = m_table[static_cast<std::size_t>(tableIndex)];
    m_metric = entry.metric != 0;
    const PageSize size = EntrySize(entry);
    this->config()->PageWidth = static_cast<LONG>(size.width);
    this->config()->PageHeight = static_cast<LONG>(size.height);
}

template <typename T> void CKeyfoldPageConfigBaseT<T>::onSizeSelected()
{
    ComboBox& list = this->comboBox(IDC_SIZE_LIST);
    const int selected = list.getCurSel();
    if (selected == CB_ERR || !this->config()) return;
    const LPARAM index = list.getItemData(selected);
    // Rejects a failed item-data read too, since CB_ERR is negative.
    if (index < 0 || index >= static_cast<LPARAM>(kPageSizeCount)) return;
    const PageSizeEntry& entry = m_table[static_cast<std::size_t>(index)];
    // Choosing the custom entry keeps the current size as the starting point and only opens the
    // edits; a standard entry replaces the size and closes them.
    if (entry.isCustom()) {
        this->button(IDC_SIZE_STANDARD).setCheck(BST_UNCHECKED);
        this->button(IDC_SIZE_CUSTOM).setCheck(BST_CHECKED);
        setSizeEditable(true);
        this->item(IDC_SIZE_WIDTH).setFocus();
    } else {
        takeEntrySize(static_cast<int>(index));
        this->button(IDC_SIZE_STANDARD).setCheck(BST_CHECKED);
        this->button(IDC_SIZE_CUSTOM).setCheck(BST_UNCHECKED);
        setSizeEditable(false);
    }
    this->MarkChanged(true);
    ShowPageSize();
}

// Keeps the present size if the table knows it, and otherwise falls back to Letter or, without
// Letter, to the first standard size offered.
template <typename T> void CKeyfoldPageConfigBaseT<T>::onStandardClicked()
{
    _KFCONFIG* record = this->config();
    if (!record) return;
    int entry = MatchPageSize(AllEntries(), record->PageWidth, record->PageHeight);
    if (entry == kCustomPageSizeIndex) entry = m_letterIndex;
    if (entry == kCustomPageSizeIndex) {
        // No standard size is offered: the size stays custom.
        this->button(IDC_SIZE_STANDARD).setCheck(BST_UNCHECKED);
        this->button(IDC_SIZE_CUSTOM).setCheck(BST_CHECKED);
        return;
    }
    const int item = FindPageSizeItem(entry);
    ComboBox& list = this->comboBox(IDC_SIZE_LIST);
    // With the right item already selected nothing is written, so clicking Standard again does not
    // mark the page changed.
    if (item != list.getCurSel()) {
        list.setCurSel(item);
        takeEntrySize(entry);
        this->MarkChanged(true);
        ShowPageSize();
    }
    setSizeEditable(false);
}

// Moves the list to the custom entry and opens the edits. The width and height stay as they were.
template <typename T> void CKeyfoldPageConfigBaseT<T>::onCustomClicked()
{
    const int item = FindPageSizeItem(kCustomPageSizeIndex);
    ComboBox& list = this->comboBox(IDC_SIZE_LIST);
    if (list.getCurSel() != item) {
        list.setCurSel(item);
        this->MarkChanged(true);
        ShowPageSize();
    }
    setSizeEditable(true);
}

// Takes each change of a size text into the record, in thousandths of an inch. It runs for the
// user's typing and also for texts the page sets itself, so it must leave the record alone when
// the text only repeats the current size.
template <typename T> void CKeyfoldPageConfigBaseT<T>::onSizeEdited(bool width)
{
    _KFCONFIG* record = this->config();
    Edit& field = this->edit(width ? IDC_SIZE_WIDTH : IDC_SIZE_HEIGHT);
    if (!record || field.isReadOnly()) return;
    std::string text = kf::core::cutAtCharacter(field.text(), kSizeTextLimit);
    if (!IsNumericText(text)) {
        // Setting the cleaned text raises a new change, which brings the remaining characters back
        // through this method; this call ends without touching the record.
        field.setText(NumericCharacters(text));
        field.showBalloonTip(this->moduleText(kInvalidEntryTitle), this->moduleText(kInvalidEntryText), TTI_ERROR);
        return;
    }
    LONG& value = width ? record->PageWidth : record->PageHeight;
    const double typed = ParseSizeText(text);
    LONG next = value;
    if (m_metric) {
        // Whole millimetres are coarser than the stored unit, so a text equal to the displayed
        // value keeps the exact size. A width of 8500 is 215.9 mm and shows as 216; converting 216
        // back would give 8504. Other values are converted as mm * 10000 / 254, with a half added
        // for rounding.
        if (typed != static_cast<double>(RoundedMillimetres(value))) next = SaturatedSize(typed * 10000.0 / 254.0 + 0.5);
    } else {
        next = SaturatedSize(typed * 1000.0 + 0.5);
    }
    if (m_limits.maximaApply()) {
        const LONG maximum = width ? m_limits.maximumWidth : m_limits.maximumHeight;
        // A small excess is treated as rounding and pulled back to the maximum: with a maximum
        // width of 8500, typing 216 mm gives 8504, which is 4 over and becomes 8500. The width
        // allows up to 20 over, the height up to 19. The 64-bit difference cannot overflow for a
        // saturated size.
        const long long over = static_cast<long long>(next) - maximum;
        if (over > 0 && (width ? over <= 20 : over < 20)) next = maximum;
    }
    // Only a real difference marks the page changed, which keeps a rewritten but equal text from
    // making it dirty.
    if (next != value) {
        value = next;
        this->MarkChanged(true);
    }
}

// Checks the limits once the user leaves a size edit, because a half-typed number is often out of
// range. With a minimum of 2000, typing 1.5 inches stores 1500; on leaving, a balloon appears and
// the size becomes 2000. A size within the limits is just shown again in its normal form.
template <typename T> void CKeyfoldPageConfigBaseT<T>::onSizeLeft(bool width)
{
    _KFCONFIG* record = this->config();
    if (!record) return;
    LONG& value = width ? record->PageWidth : record->PageHeight;
    const LONG maximum = width ? m_limits.maximumWidth : m_limits.maximumHeight;
    const LONG minimum = width ? m_limits.truncatedMinimumWidth() : m_limits.truncatedMinimumHeight();
    // The maximum counts only if the scanner reports usable maxima; the minimum is tested in any
    // case.
    const bool tooLarge = m_limits.maximaApply() && value > maximum;
    const bool tooSmall = value < minimum;
    if (!m_validateSize || (!tooLarge && !tooSmall)) {
        ShowPageSize();
        return;
    }
    Edit& field = this->edit(width ? IDC_SIZE_WIDTH : IDC_SIZE_HEIGHT);
    const bool numeric = IsNumericText(field.text());
    const unsigned title = !numeric ? kInvalidEntryTitle : tooLarge ? kTooLargeText : kTooSmallText;
    field.showBalloonTip(this->moduleText(title), this->moduleText(tooLarge ? kAdjustedToMaximumText : kAdjustedToMinimumText), TTI_ERROR);
    if (tooSmall) value = minimum;
    if (tooLarge) value = maximum;
    // Held off while the texts are rewritten, so that a focus change during that time does not
    // report and adjust a second time.
    m_validateSize = false;
    ShowPageSize();
    m_validateSize = true;
}

// Most clicks only mark the page changed, since the controls themselves hold the choice until
// StorePageSettings reads them. Cases that open or close dependent controls do that first. Ids not
// handled here go to the base page.
template <typename T> void CKeyfoldPageConfigBaseT<T>::onCommand(int id, int code)
{
    switch (id) {
    case IDC_DUPLEX:
    case IDC_DROPOUT_RED:
    case IDC_DROPOUT_GREEN:
    case IDC_DROPOUT_BLUE:
    case IDC_AUTOCROP:
    case IDC_AUTOROTATE:
    case IDC_MOIRE:
    case IDC_STRAIGHTEN:
    case IDC_INVERT:
    case IDC_EDGE_CLEANUP:
        if (code == BN_CLICKED) this->MarkChanged(true);
        return;
    case IDC_DOUBLE_FEED_ACTION:
        if (code == CBN_SELCHANGE) this->MarkChanged(true);
        return;
    case IDC_DROPOUT:
        if (code != BN_CLICKED) return;
        if (this->button(IDC_DROPOUT).getCheck() == BST_CHECKED) {
            for (int r : {IDC_DROPOUT_RED, IDC_DROPOUT_GREEN, IDC_DROPOUT_BLUE}) this->item(r).enable(true);
            // Ticking dropout needs a colour, so red is chosen when none of the three buttons is
            // set. An earlier choice survives switching dropout off and on.
            if (this->button(IDC_DROPOUT_RED).getCheck() != BST_CHECKED && this->button(IDC_DROPOUT_GREEN).getCheck() != BST_CHECKED &&
                this->button(IDC_DROPOUT_BLUE).getCheck() != BST_CHECKED)
                this->button(IDC_DROPOUT_RED).setCheck(BST_CHECKED);
        } else {
            for (int r : {IDC_DROPOUT_RED, IDC_DROPOUT_GREEN, IDC_DROPOUT_BLUE}) this->item(r).enable(false);
        }
        this->MarkChanged(true);
        return;
    case IDC_DOUBLE_FEED:
        if (code != BN_CLICKED || !hasDoubleFeedControls()) return;
        for (int r : {IDC_DOUBLE_FEED_ACTION_LABEL, IDC_DOUBLE_FEED_ACTION}) this->item(r).enable(doubleFeedCheck() == BST_CHECKED);
        this->MarkChanged(true);
        return;
    case IDC_SKIP_BLANK:
        if (code != BN_CLICKED) return;
        for (int r : {IDC_BLANK_SENSITIVITY, IDC_BLANK_SENSITIVITY_TEXT, IDC_BLANK_SENSITIVITY_LABEL})
            this->item(r).enable(this->button(IDC_SKIP_BLANK).getCheck() == BST_CHECKED);
        this->MarkChanged(true);
        return;
    case IDC_SIZE_UNIT:
        if (code != STN_CLICKED) return;
        // Changes the display only: the size is the same, the page is not marked changed, and
        // limits are not enforced meanwhile. applyPage therefore saves the unit whether or not
        // anything else changed.
        m_metric = !m_metric;
        m_validateSize = false;
        ShowPageSize();
        m_validateSize = true;
        return;
    case IDC_SIZE_STANDARD:
        if (code == BN_CLICKED) onStandardClicked();
        return;
    case IDC_SIZE_CUSTOM:
        if (code == BN_CLICKED) onCustomClicked();
        return;
    case IDC_SIZE_LIST:
        if (code == CBN_SELCHANGE) onSizeSelected();
        return;
    case IDC_SIZE_WIDTH:
    case IDC_SIZE_HEIGHT:
        if (code == EN_CHANGE) onSizeEdited(id == IDC_SIZE_WIDTH);
        if (code == EN_KILLFOCUS) onSizeLeft(id == IDC_SIZE_WIDTH);
        return;
    default:
        ScanConfigPage<T>::onCommand(id, code);
    }
}

// Reads the slider itself instead of the message's position, so each kind of scroll is handled
// alike. The value goes straight into m_sensitivity, which is why keepUnappliedEdits has no need
// to save it.
template <typename T> void CKeyfoldPageConfigBaseT<T>::onHScroll(int id, int /*code*/, int /*position*/)
{
    if (id != IDC_BLANK_SENSITIVITY) return;
    const int position = this->trackBar(IDC_BLANK_SENSITIVITY).getPos();
    this->item(IDC_BLANK_SENSITIVITY_TEXT).setText(std::to_string(position) + "%");
    m_sensitivity = static_cast<DWORD>(position);
    this->MarkChanged(true);
}

// Takes a copy of the user's unapplied choices just before RefreshImprovementControls resets the
// controls from the record. The record itself is not changed. A ticked dropout with no colour
// button set keeps the record's own value.
template <typename T> void CKeyfoldPageConfigBaseT<T>::keepUnappliedEdits()
{
    const _KFCONFIG* record = this->config();
    if (!record) return;
    const auto checked = [this](int id) { return this->button(id).getCheck() == BST_CHECKED; };
    LONG dropout = 0;
    if (checked(IDC_DROPOUT))
        dropout = checked(IDC_DROPOUT_RED) ? 0xFF : checked(IDC_DROPOUT_GREEN) ? 0xFF00 : checked(IDC_DROPOUT_BLUE) ? 0xFF0000 : record->ColorDropOut;
    m_kept = KeptEdits{checked(IDC_DUPLEX), checked(IDC_AUTOCROP), checked(IDC_MOIRE), checked(IDC_STRAIGHTEN), checked(IDC_INVERT),
                       checked(IDC_AUTOROTATE), dropout};
    // The carried values are the page's own: they take the controls as they stand.
    if (m_caps.doubleFeed && hasDoubleFeedControls())
        m_doubleFeedValue = doubleFeedCheck() == BST_CHECKED ? (kDoubleFeedOn | (doubleFeedActionSelection() == 1 ? kDoubleFeedPrompt : 0)) : 0;
    m_blankPageValue = checked(IDC_SKIP_BLANK) ? kSkipBlankOn : 0;
    // A disabled box was cleared by the refresh, not by the user. Without this test a carried 1
    // would turn into 0 while outside settings govern the box, and a later refresh could not tick
    // it again.
    if (m_edgeCleanupSupported && this->item(IDC_EDGE_CLEANUP).isEnabled()) m_edgeCleanupValue = checked(IDC_EDGE_CLEANUP) ? 1 : 0;
}

// Moves the controls' state into the record and the carried members. Cleared, disabled boxes are
// stored as off. The page size is absent because the size handlers have already written it. When
// dropout is ticked without a colour button, the record keeps the colour it had.
template <typename T> void CKeyfoldPageConfigBaseT<T>::StorePageSettings()
{
    _KFCONFIG* record = this->config();
    if (!record) return;
    const auto checked = [this](int id) { return this->button(id).getCheck() == BST_CHECKED; };
    record->Duplex = checked(IDC_DUPLEX) ? 1 : 0;
    if (checked(IDC_DROPOUT)) {
        if (checked(IDC_DROPOUT_RED))
            record->ColorDropOut = 0xFF;
        else if (checked(IDC_DROPOUT_GREEN))
            record->ColorDropOut = 0xFF00;
        else if (checked(IDC_DROPOUT_BLUE))
            record->ColorDropOut = 0xFF0000;
    } else {
        record->ColorDropOut = 0;
    }
    record->Crop = checked(IDC_AUTOCROP) ? 1 : 0;
    record->Autorotate90 = checked(IDC_AUTOROTATE) ? 1 : 0;
    record->Moire = checked(IDC_MOIRE) ? 1 : 0;
    record->Deskew = checked(IDC_STRAIGHTEN) ? 1 : 0;
    record->Negative = checked(IDC_INVERT) ? 1 : 0;
    // Built up from zero, so the prompt flag is set only together with detection on; unticking
    // detection drops the chosen action too.
    m_doubleFeedValue = 0;
    if (m_caps.doubleFeed && doubleFeedCheck() == BST_CHECKED) {
        m_doubleFeedValue = kDoubleFeedOn;
        if (doubleFeedActionSelection() == 1) m_doubleFeedValue |= kDoubleFeedPrompt;
    }
    m_blankPageValue = checked(IDC_SKIP_BLANK) ? kSkipBlankOn : 0;
    if (m_edgeCleanupSupported) m_edgeCleanupValue = checked(IDC_EDGE_CLEANUP) ? 1 : 0;
    record->flags |= KFCNFGFLAG_SAVE;
}

template <typename T> HRESULT CKeyfoldPageConfigBaseT<T>::applyPage()
{
    ConfigureState& state = configureState();
    this->markPageApplied();
    _KFCONFIG* record = this->config();
    // A record flagged for retry is stored again even if the user touched nothing, by treating the
    // page as changed.
    if (record && (record->flags & KFCNFGFLAG_RETRY) && !this->isDirty()) this->setChanged(true);
    if (this->isDirty() || this->isChanged()) {
        StorePageSettings();
        this->notifyConfigChange();
        // Return or a button can apply the page before a size edit has been through onSizeLeft, so
        // the maxima are enforced here once more, without a balloon.
        if (record && m_limits.maximaApply()) {
            if (record->PageHeight > m_limits.maximumHeight) record->PageHeight = m_limits.maximumHeight;
            if (record->PageWidth > m_limits.maximumWidth) record->PageWidth = m_limits.maximumWidth;
        }
        // A scanner without the feature stores it off.
        state.DoubleFeedDetectionSetting = m_doubleFeedValue;
        state.EdgeCleanupSetting = m_edgeCleanupSupported ? m_edgeCleanupValue : 0;
        state.SkipBlankPageSetting = m_blankPageValue;
        state.BlankPageSensitivitySetting = m_sensitivity;
    }
    state.UnitsIndicator = m_metric ? 1 : 0;
    // Sent on each apply, after the new unit is in the shared state, so that pages reading it on
    // this message find the current value.
    if (kf::ui::Frame* frame = this->frame()) frame->broadcast(WM_NOTIFYUNITSCHANGE, 0, 0);
    this->setDirty(false, false);
    this->setChanged(false);
    return S_OK;
}

// Size edits reach the record at once, so a page left while dirty must put back the size noted at
// set-up. Ticks need no such step, as they are not in the record before StorePageSettings.
template <typename T> HRESULT CKeyfoldPageConfigBaseT<T>::Deactivate()
{
    if (_KFCONFIG* record = this->config(); record && this->isDirty()) {
        record->PageHeight = m_initialHeight;
        record->PageWidth = m_initialWidth;
    }
    return ScanConfigPage<T>::Deactivate();
}

// Moving the focus to the Standard button takes it off a size edit, whose loss of focus runs
// onSizeLeft before help opens. The controls can be reached only while the window exists.
template <typename T> HRESULT CKeyfoldPageConfigBaseT<T>::Help(std::string_view helpDirectory)
{
    if (this->isWindow()) this->item(IDC_SIZE_STANDARD).setFocus();
    return ScanConfigPage<T>::Help(helpDirectory);
}

// Works on key presses before the controls get them: Return settles an oversized page, the
// separator keys follow the locale, and F1 is remembered for onHelp.
template <typename T> bool CKeyfoldPageConfigBaseT<T>::translateAccelerator(const KeyMessage& key)
{
    if (key.message != WM_KEYDOWN) return false;
    const char separator = kf::core::currentLocale().decimalSeparator;
    switch (key.key) {
    case VK_RETURN: {
        const _KFCONFIG* record = this->config();
        if (!record || !m_limits.maximaApply()) return false;
        bool moved = false;
        // Focus goes to the other edit first, so a field that holds an oversized value loses the
        // focus and onSizeLeft reduces it; then the focus returns to it. If both sizes are too
        // large, the width ends up with the focus. True is returned only if a size was over its
        // maximum.
        if (record->PageHeight > m_limits.maximumHeight) {
            this->item(IDC_SIZE_WIDTH).setFocus();
            this->item(IDC_SIZE_HEIGHT).setFocus();
            moved = true;
        }
        if (record->PageWidth > m_limits.maximumWidth) {
            this->item(IDC_SIZE_HEIGHT).setFocus();
            this->item(IDC_SIZE_WIDTH).setFocus();
            moved = true;
        }
        return moved;
    }
    case VK_OEM_COMMA:
        // Either separator key types the one the locale uses: with a decimal point, the comma key
        // is replaced by the decimal key, and with a decimal comma the period and decimal keys
        // become a comma. False lets the replaced key continue to the edit.
        if (separator == '.') key.replacement = VK_DECIMAL;
        return false;
    case VK_OEM_PERIOD:
    case VK_DECIMAL:
        if (separator == ',') key.replacement = VK_OEM_COMMA;
        return false;
    case VK_F1: m_helpKey = true; return false;
    default: return false;
    }
}

// Help asked for with F1 opens the page's topic, while other requests go to the base class. The
// flag is cleared on use, so one key press affects one request.
template <typename T> bool CKeyfoldPageConfigBaseT<T>::onHelp(const HelpInfo& info)
{
    if (m_helpKey) {
        m_helpKey = false;
        return kf::shared::ShowHelpTopic(kPageHelpDocument, kHelpAnchor);
    }
    return ScanConfigPage<T>::onHelp(info);
}

// Topic numbers do not follow the order of the controls: the height has 0x2001 but the width
// 0x200C. Controls with no topic of their own, such as the labels, give 0.
template <typename T> unsigned CKeyfoldPageConfigBaseT<T>::helpTopic(int controlId) const
{
    switch (controlId) {
    case IDC_SIZE_HEIGHT: return 0x2001;
    case IDC_SIZE_LIST: return 0x2002;
    case IDC_AUTOCROP: return 0x2003;
    case IDC_MOIRE: return 0x2004;
    case IDC_STRAIGHTEN: return 0x2005;
    case IDC_DUPLEX: return 0x2006;
    case IDC_SKIP_BLANK: return 0x2007;
    case IDC_DROPOUT: return 0x2008;
    case IDC_DROPOUT_RED: return 0x2009;
    case IDC_DROPOUT_GREEN: return 0x200A;
    case IDC_DROPOUT_BLUE: return 0x200B;
    case IDC_SIZE_WIDTH: return 0x200C;
    case IDC_SIZE_UNIT: return 0x200D;
    case IDC_SIZE_STANDARD: return 0x200E;
    case IDC_SIZE_CUSTOM: return 0x200F;
    case IDC_INVERT: return 0x2010;
    case IDC_AUTOROTATE: return 0x2011;
    case IDC_DOUBLE_FEED: return 0x2012;
    case IDC_DOUBLE_FEED_ACTION: return 0x2013;
    case IDC_BLANK_SENSITIVITY: return 0x2014;
    case IDC_EDGE_CLEANUP: return 0x2015;
    default: return 0;
    }
}

// The kept copy lives only for this one refresh. If it stayed, later refreshes would show these
// old choices in place of the record's values.
template <typename T> LRESULT CKeyfoldPageConfigBaseT<T>::onUserMessage(unsigned message, WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    if (message == WM_NOTIFYCONFIGCHANGE) {
        if (this->isDirty() || this->isChanged()) keepUnappliedEdits();
        RefreshImprovementControls();
        m_kept.reset();
    }
    return 0;
}

// The member definitions are in this source file, so these two lines generate the code for both
// page classes. Another page class built on the template would need its own line here, or it would
// fail to link.
template class CKeyfoldPageConfigBaseT<CKeyfoldPageConfig>;
template class CKeyfoldPageConfigBaseT<CKeyfoldPageConfigDFD>;

} // namespace kf::config
