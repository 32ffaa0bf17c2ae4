/*
 * Runs the options page on which a scanner button gets its destination categories, progress and
 * delivery switches, job separator and file naming. Activate reads the button events from the
 * store into m_events, and fillButtonList puts them into the button list and hands over to
 * selectButton, which loads one event into the controls. Edits only mark the page dirty; applyPage
 * checks them, writes the separator and naming values, broadcasts the option bits and stores the
 * event itself unless another page reports that it took the change. The index m_selected and the
 * shared ActiveChannel both point into m_events, and selectButton moves m_selected first and
 * ActiveChannel last.
 */
#include "config/KeyfoldProps.h"

#include "config/ConfigureState.h"
#include "platform/com/Activation.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/ui/Controls.h"
#include "shared/HelpDisplay.h"
#include "shared/OptionFlags.h"
#include "shared/ResourceMessageBox.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kf::config {
namespace {

using namespace kf::ui;
using kf::core::fieldText;

constexpr std::string_view kHelpAnchor = "#selecting_options_for_keyfold.htm";

// The option boxes: control, the bit it sets, and whether it is one of the destination categories.
struct OptionBox {
    int id;
    DWORD bit;
    bool category;
};
// Reading, showing and enabling the boxes all walk this table, so a new category needs only a row
// here. A new box that is no category must also be added to the switches list in selectButton, or
// its stored state is never shown.
constexpr OptionBox kOptionBoxes[] = {
    {IDC_CAT_DOCS, KFCNFGFLAG_DOCS, true},
    {IDC_CAT_IMAGES, KFCNFGFLAG_IMAGES, true},
    {IDC_CAT_TEXT, KFCNFGFLAG_TEXT, true},
    {IDC_CAT_PDF, KFCNFGFLAG_PDF, true},
    {IDC_CAT_EMAIL, KFCNFGFLAG_EMAIL, true},
    {IDC_CAT_STORE, KFCNFGFLAG_STORE, true},
    {IDC_CAT_COPY, KFCNFGFLAG_COPY, true},
    {IDC_CAT_STI, KFCNFGFLAG_STI, true},
    {IDC_SHOW_ALL, KFCNFGFLAG_SHOWALL, false},
    {IDC_SHOW_PROGRESS, KFCNFGFLAG_SWPRGSS, false},
    {IDC_SHOW_STATUS, KFCNFGFLAG_SWSTATS, false},
    {IDC_INSTANT_DELIVERY, KFCNFGFLAG_INSTDELIVERY, false},
    {IDC_JOB_SEPARATOR, KFCNFGFLAG_JOBSEP, false},
    {IDC_MULTI_DESTINATIONS, KFCNFGFLAG_MULTI_DEST, false},
};
// Without a chosen category a button offers images, text and email.
constexpr DWORD kDefaultCategories = KFCNFGFLAG_IMAGES | KFCNFGFLAG_TEXT | KFCNFGFLAG_EMAIL;

struct HelpTopic {
    int id;
    unsigned topic;
};
constexpr HelpTopic kHelpTopics[] = {
    {IDC_BUTTONS, 0x4001}, {IDC_SHOW_ALL, 0x4002}, {IDC_SELECT_CATEGORIES, 0x4003}, {IDC_CAT_DOCS, 0x4004},
    {IDC_CAT_EMAIL, 0x4005}, {IDC_CAT_IMAGES, 0x4006}, {IDC_CAT_STORE, 0x4007}, {IDC_CAT_TEXT, 0x4008},
    {IDC_CAT_COPY, 0x4009}, {IDC_CAT_PDF, 0x400A}, {IDC_CAT_STI, 0x400B}, {IDC_SHOW_PROGRESS, 0x400C},
    {IDC_SHOW_STATUS, 0x400D}, {IDC_INSTANT_DELIVERY, 0x4018}, {IDC_JOB_SEPARATOR, 0x4019},
    {IDC_SEPARATE_ON_BLANK, 0x401A}, {IDC_SENSITIVITY, 0x401B}, {IDC_SEPARATE_ON_COUNT, 0x401C},
    {IDC_SEPARATOR_COUNT, 0x401D}, {IDC_CUSTOM_NAMING, 0x401E}, {IDC_INSERT_TOKEN, 0x401F}, {IDC_TOKENS, 0x4020},
    {IDC_MULTI_DESTINATIONS, 0x4021}, {IDC_PATTERN, 0x4022},
};

// A string id that is not in the table gives an empty text, not an error.
std::string text(unsigned id) { return kf::core::StringTable::forModule("Configure").text(id).value_or(std::string()); }

// The job-separator count as typed: at most 11 characters, read as a decimal number (0 for none).
long countOf(const std::string& typed)
{
    // Reading stops at the first character that is no digit, so "12x" counts as 12, and an empty
    // field gives 0. A number too large for long comes back as the largest long, which still
    // passes as a positive count.
    return std::strtol(typed.substr(0, 11).c_str(), nullptr, 10);
}

} // namespace

DialogTemplate optionsPageTemplate()
{
    DialogTemplate t;
    t.id = 105;
    t.cx = 420;
    t.cy = 242;
    t.style = kChild;
    auto& c = t.controls;
    const auto check = kTabStop | kAutoCheck;
    c.push_back({400, ControlKind::GroupBox, "Select Button:", {7, 4, 406, 30}});
    c.push_back({IDC_BUTTONS, ControlKind::ComboBox, "", {15, 15, 220, 12}, kTabStop});

    c.push_back({402, ControlKind::GroupBox, "Destination categories", {7, 38, 200, 132}});
    c.push_back({IDC_SHOW_ALL, ControlKind::RadioButton, "Show all destinations", {15, 49, 185, 10}, kTabStop | kGroup});
    c.push_back({IDC_SELECT_CATEGORIES, ControlKind::RadioButton, "Select destinations", {15, 60, 185, 10}});
    // Rows start at y = 72 and step by 11, so the eighth sits at 149 and ends at 159, inside the
    // group box that ends at 38 + 132 = 170. More than one further row needs a taller box.
    const std::pair<int, const char*> categories[] = {
        {IDC_CAT_DOCS, "Document management"}, {IDC_CAT_IMAGES, "Image editors (i.e. Paint)"},
        {IDC_CAT_TEXT, "Text editing applications (i.e. Word)"}, {IDC_CAT_PDF, "PDF applications "},
        {IDC_CAT_EMAIL, "Email"}, {IDC_CAT_STORE, "Storage and CD-R/W"}, {IDC_CAT_COPY, "Fax and Print"},
        {IDC_CAT_STI, "STI event forwarding"},
    };
    int y = 72;
    for (const auto& [id, label] : categories) {
        // Only the first row carries kGroup: it closes the radio group above, so that the arrow
        // keys treat the two radio buttons and the check boxes as separate groups.
        c.push_back({id, ControlKind::CheckBox, label, {27, y, 175, 10}, check | (y == 72 ? kGroup : kNoStyle)});
        y += 11;
    }

    c.push_back({403, ControlKind::GroupBox, "Progress and delivery", {213, 38, 200, 50}});
    c.push_back({IDC_SHOW_PROGRESS, ControlKind::CheckBox, "Show progress window", {221, 49, 185, 10}, check | kGroup});
    // This box lies hidden under the progress box, but it still takes part: selectButton sets its
    // check from the event and readOptionBits reads it back, so the stored bit survives an Apply.
    c.push_back({IDC_SHOW_STATUS, ControlKind::CheckBox, "Show status updates", {221, 49, 185, 10}, check | kHidden | kDisabled});
    c.push_back({IDC_INSTANT_DELIVERY, ControlKind::CheckBox, "Instant delivery", {221, 60, 185, 10}, check});
    c.push_back({IDC_MULTI_DESTINATIONS, ControlKind::CheckBox, "Enable scanning to multiple destinations", {221, 71, 185, 10}, check});

    c.push_back({404, ControlKind::GroupBox, "Job separator", {213, 92, 200, 78}});
    c.push_back({IDC_JOB_SEPARATOR, ControlKind::CheckBox, "Use job separator when scanning multiple pages", {221, 103, 188, 10}, check | kGroup});
    c.push_back({IDC_SEPARATE_ON_BLANK, ControlKind::RadioButton, "When a blank page is detected", {229, 115, 170, 10}, kTabStop | kGroup});
    c.push_back({IDC_SENSITIVITY_LABEL, ControlKind::Static, "Sensitivity", {241, 128, 40, 8}});
    c.push_back({IDC_SENSITIVITY, ControlKind::TrackBar, "", {281, 126, 95, 12}, kTabStop});
    c.push_back({IDC_SENSITIVITY_VALUE, ControlKind::Static, "", {380, 128, 28, 8}});
    c.push_back({IDC_SEPARATE_ON_COUNT, ControlKind::RadioButton, "When the number of images reaches", {229, 142, 150, 10}});
    c.push_back({IDC_SEPARATOR_COUNT, ControlKind::Edit, "", {381, 141, 26, 12}, kTabStop | kBorder | kDigitsOnly});

    c.push_back({405, ControlKind::GroupBox, "File naming", {7, 174, 406, 62}});
    c.push_back({IDC_CUSTOM_NAMING, ControlKind::CheckBox, "Use custom file naming", {15, 186, 150, 10}, check | kGroup});
    c.push_back({IDC_PATTERN, ControlKind::Edit, "", {15, 200, 250, 12}, kTabStop | kBorder | kDisabled});
    c.push_back({IDC_INSERT_TOKEN, ControlKind::PushButton, "<", {270, 200, 16, 12}, kTabStop | kDisabled});
    c.push_back({IDC_TOKENS, ControlKind::ComboBox, "", {291, 200, 115, 12}, kTabStop | kDisabled});
    c.push_back({406, ControlKind::Static, "Preview:", {15, 219, 38, 8}});
    c.push_back({IDC_PREVIEW, ControlKind::Edit, "", {55, 217, 351, 12}, kBorder | kReadOnly});
    return t;
}

// The naming part reaches the page through two callbacks: one marks the page dirty, the other goes
// through m_clock on each call, so a clock exchanged later takes effect without rebuilding
// m_naming.
CKeyfoldProps::CKeyfoldProps()
    : ConfigurePage(optionsPageTemplate(), kf::ui::PageResources{101, 102, 103, 0}, std::string(kHelpAnchor)),
      m_clock([] { return static_cast<std::int64_t>(std::time(nullptr)); }),
      m_naming(*this, [this] { setDirty(true); }, [this] { return m_clock(); })
{
}

std::string CKeyfoldProps::pageString(unsigned id) const { return text(id); }

std::string CKeyfoldProps::keyOf(int index) const
{
    // The key name addresses the button's stored values, while the display name is what the list
    // shows; an invalid index gives an empty key.
    return validIndex(index) ? fieldText(m_events[static_cast<std::size_t>(index)].keyname) : std::string();
}

// ---- Activate, Apply and help ----------------------------------------------------------------------

HRESULT CKeyfoldProps::Activate(const Window& parent, const Rect* rect, BOOL modal)
{
    // The events must be in m_events before the base class activates the page, since onInitDialog
    // fills the button list from them. Without the store object the activation fails; if only the
    // event list cannot be loaded, the page still opens with an empty list.
    const ConfigureState& state = configureState();
    m_store.reset();
    const HRESULT created = CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, m_store.putVoid());
    if (FAILED(created)) return created;
    m_store->SetActiveHardware(state.ActiveHardwareClsid, state.ActiveHardwareName.c_str());
    m_events.clear();
    LONG count = 0;
    if (SUCCEEDED(m_store->LoadEventInfo(state.ActiveHardwareName, &count))) {
        for (LONG i = 0; i < count; ++i) {
            _KFEVENT event{};
            // An unreadable event is left out, so an index into m_events need not be the store's
            // position: if event 1 of 0, 1 and 2 fails, the store's event 2 ends up at index 1.
            // Later reads therefore go by key name.
            if (FAILED(m_store->GetEvent(i, &event))) continue;
            event.hwguid = state.ActiveHardwareClsid;
            m_events.push_back(event);
        }
    }
    return ConfigurePage<CKeyfoldProps>::Activate(parent, rect, modal);
}

HRESULT CKeyfoldProps::Help(std::string_view /*helpDirectory*/)
{
    if (isWindow()) comboBox(IDC_BUTTONS).setFocus();
    kf::shared::ShowHelpTopic(kPageHelpDocument, kHelpAnchor);
    return S_OK;
}

bool CKeyfoldProps::translateAccelerator(const KeyMessage& key)
{
    // F1 is only noted here and the key is passed on; the help request that follows finds the flag
    // in onHelp, opens the page's own topic and clears the flag. Help requested in another way
    // goes to the base class.
    if (key.message == WM_KEYDOWN && key.key == VK_F1) m_helpKey = true;
    return false;
}

bool CKeyfoldProps::onHelp(const HelpInfo& info)
{
    if (m_helpKey) {
        m_helpKey = false;
        return kf::shared::ShowHelpTopic(kPageHelpDocument, kHelpAnchor);
    }
    return ConfigurePage<CKeyfoldProps>::onHelp(info);
}

unsigned CKeyfoldProps::helpTopic(int controlId) const
{
    // A control without an entry yields 0 as its topic.
    for (const HelpTopic& h : kHelpTopics)
        if (h.id == controlId) return h.topic;
    return 0;
}

HRESULT CKeyfoldProps::applyPage()
{
    if (IsPageDirty() != S_OK) return S_OK;
    // Both checks come before the first write, so a rejected pattern or count leaves the store
    // untouched.
    if ((m_naming.customNaming() && !m_naming.checkUnique()) || !checkSeparatorCount()) return E_UNEXPECTED;
    DWORD bits = readOptionBits(0);
    if (!(bits & KFCNFGFLAG_SHOWALL) && !(bits & KFCNFGFLAG_ALL)) bits |= kDefaultCategories;
    Frame* owner = frame();
    // With no valid button, frame or store there is nothing to write to, and the page counts as
    // applied.
    if (!validIndex(m_selected) || !owner || !m_store) {
        setDirty(false);
        return S_OK;
    }
    _KFEVENT& event = m_events[static_cast<std::size_t>(m_selected)];
    const std::string keyname = fieldText(event.keyname);
    // A failing write keeps the page dirty and the frame open; OK again writes everything anew.
    if (const HRESULT hr = writeJobSeparator(m_selected); FAILED(hr)) {
        storeFailed(hr);
        return E_FAIL;
    }
    if (const HRESULT hr = m_naming.write(*m_store, keyname); FAILED(hr)) {
        storeFailed(hr);
        return E_FAIL;
    }
    // The flag has to be cleared right before the broadcast: a page that takes over the change
    // answers with WM_NOTIFYCONFIGTAKEN, which sets it through onUserMessage. If it is still clear
    // afterwards, no page took the change and the event is stored here.
    m_changeTaken = false;
    const std::string name = fieldText(event.name);
    // The button pages read the name as a std::string that lives for the call.
    owner->broadcast(WM_NOTIFYCONFIGCHANGE, static_cast<WPARAM>(bits & kOptionBitsMask), reinterpret_cast<LPARAM>(&name));
    // Only the bits inside kOptionBitsMask are replaced; all other flags of the event keep their
    // value.
    event.flags = (event.flags & ~kOptionBitsMask) | (bits & kOptionBitsMask);
    if (!m_changeTaken) {
        // The user-edit mark is set on a copy and reaches m_events only after the store accepted
        // the event, so a failed write does not leave the mark behind in memory.
        _KFEVENT stored = event;
        stored.flags |= KFCNFGFLAG_USEREDIT;
        if (const HRESULT hr = m_store->StoreEventInfo(configureState().ActiveHardwareName, &stored); FAILED(hr)) {
            storeFailed(hr);
            return E_FAIL;
        }
        event.flags = stored.flags;
    }
    // selectButton compares the boxes with m_selectedFlags to see whether there is something to
    // save, so the value has to follow what was just applied.
    m_selectedFlags = event.flags;
    setDirty(false);
    return S_OK;
}

// ---- Messages --------------------------------------------------------------------------------------

bool CKeyfoldProps::onInitDialog()
{
    ConfigurePage<CKeyfoldProps>::onInitDialog();
    // This must be known before the list is filled: filling it selects a button, and showing and
    // enabling the STI box depends on m_buttonEvents.
    m_buttonEvents = kf::shared::HasScannerButtonEvents();
    m_naming.initialise();
    fillButtonList(true, false);
    return true;
}

void CKeyfoldProps::onCommand(int id, int code)
{
    switch (id) {
    case IDC_SHOW_PROGRESS: case IDC_SHOW_STATUS: case IDC_CAT_DOCS: case IDC_CAT_IMAGES: case IDC_CAT_TEXT:
    case IDC_CAT_PDF: case IDC_CAT_EMAIL: case IDC_CAT_STORE: case IDC_CAT_STI: case IDC_CAT_COPY:
    case IDC_INSTANT_DELIVERY: case IDC_MULTI_DESTINATIONS:
        if (code == BN_CLICKED) setDirty(true);
        return;
    case IDC_JOB_SEPARATOR:
        if (code != BN_CLICKED) return;
        // Only the separator bit is passed on; count and sensitivity are read from the store
        // again, so ticking the box brings back the stored values, not ones typed before it was
        // cleared.
        loadJobSeparator(button(IDC_JOB_SEPARATOR).getCheck() == BST_CHECKED ? KFCNFGFLAG_JOBSEP : 0,
                         configureState().ActiveChannel);
        setDirty(true);
        return;
    case IDC_SEPARATE_ON_BLANK:
    case IDC_SEPARATE_ON_COUNT:
        if (code != BN_CLICKED) return;
        setSeparatorMode(id == IDC_SEPARATE_ON_BLANK);
        setDirty(true);
        return;
    case IDC_SHOW_ALL:
        if (code != BN_CLICKED) return;
        // The ticked categories are remembered before showCategoryBits ticks all of them; the
        // other radio button restores them from m_categoryMemory.
        m_categoryMemory = readOptionBits(0);
        button(IDC_SHOW_ALL).setCheck(BST_CHECKED);
        button(IDC_SELECT_CATEGORIES).setCheck(BST_UNCHECKED);
        enableCategories(false);
        showCategoryBits(KFCNFGFLAG_ALL);
        setDirty(true);
        return;
    case IDC_SELECT_CATEGORIES:
        if (code != BN_CLICKED) return;
        button(IDC_SHOW_ALL).setCheck(BST_UNCHECKED);
        button(IDC_SELECT_CATEGORIES).setCheck(BST_CHECKED);
        enableCategories(true);
        // If nothing was remembered, the defaults are shown, the same ones applyPage would add for
        // an empty choice.
        if (!(m_categoryMemory & KFCNFGFLAG_ALL)) m_categoryMemory |= kDefaultCategories;
        showCategoryBits(m_categoryMemory);
        setDirty(true);
        return;
    case IDC_CUSTOM_NAMING:
        if (code == BN_CLICKED) m_naming.onCustomNamingClicked();
        return;
    case IDC_INSERT_TOKEN:
        if (code == BN_CLICKED) m_naming.onInsertToken();
        return;
    case IDC_SEPARATOR_COUNT:
        // Setting the text from code sends these notifications too. Comparing with m_countText,
        // which loadJobSeparator updates before it fills the field, keeps loading from looking
        // like an edit; while selectButton switches to another button, ActiveChannel still differs
        // from m_selected and has the same effect.
        if ((code == EN_UPDATE || code == EN_CHANGE) && configureState().ActiveChannel == m_selected &&
            edit(IDC_SEPARATOR_COUNT).text().substr(0, 11) != m_countText)
            setDirty(true);
        return;
    case IDC_PATTERN:
        if (code == EN_CHANGE) m_naming.onPatternChanged();
        else if (code == EN_KILLFOCUS) m_naming.onPatternKillFocus();
        return;
    case IDC_BUTTONS:
        if (code == CBN_SELCHANGE) selectButton();
        return;
    default:
        ConfigurePage<CKeyfoldProps>::onCommand(id, code);
    }
}

void CKeyfoldProps::onHScroll(int /*id*/, int /*code*/, int /*position*/)
{
    // The percentage is taken from the slider itself, not from the message's position, so the
    // label matches for every kind of scroll. The id is ignored, so a second scrolling control
    // would need a check here.
    char value[16];
    std::snprintf(value, sizeof value, "%d%%", trackBar(IDC_SENSITIVITY).getPos());
    staticControl(IDC_SENSITIVITY_VALUE).setText(value);
    setDirty(true);
}

LRESULT CKeyfoldProps::onUserMessage(unsigned message, WPARAM wParam, LPARAM /*lParam*/)
{
    if (message == WM_NOTIFYCONFIGTAKEN) {
        m_changeTaken = true;
        return 0;
    }
    if (message == WM_NOTIFYCONFIGCHANGE) {
        // Two codes concern the list: -1 selects anew in the existing items, -2 also rebuilds
        // them. Other values are ignored here.
        const auto code = static_cast<LONG>(wParam);
        if (code == -1) fillButtonList(false);
        else if (code == -2) fillButtonList(true);
    }
    return 0;
}

// ---- Option bits -----------------------------------------------------------------------------------

DWORD CKeyfoldProps::readOptionBits(DWORD from) const
{
    // The const_cast serves only to reach the controls; nothing on the page is changed. Bits of
    // "from" that have no row in the table pass through, except the fax and copy-marker bits
    // cleared below, while a row's bit follows its box alone.
    auto& self = const_cast<CKeyfoldProps&>(*this);
    DWORD bits = from;
    for (const OptionBox& box : kOptionBoxes) {
        if (self.button(box.id).getCheck() == BST_CHECKED) bits |= box.bit;
        else bits &= ~box.bit;
    }
    // The page never writes fax or the copy marker: "Fax and Print" stands for COPY.
    bits &= ~(KFCNFGFLAG_FAX | KFCNFGFLAG_MKCOPY);
    // Without scanner button events the STI bit is dropped whatever the box shows.
    if (!m_buttonEvents) bits &= ~KFCNFGFLAG_STI;
    return bits;
}

void CKeyfoldProps::showCategoryBits(DWORD bits)
{
    for (const OptionBox& box : kOptionBoxes) {
        if (!box.category) continue;
        // A stored fax bit shows up as a tick at "Fax and Print". An event with only FAX set thus
        // appears ticked, and readOptionBits returns it as COPY.
        bool checked = (bits & box.bit) != 0;
        if (box.id == IDC_CAT_COPY) checked = (bits & (KFCNFGFLAG_FAX | KFCNFGFLAG_COPY)) != 0;
        if (box.id == IDC_CAT_STI) checked = checked && m_buttonEvents;
        button(box.id).setCheck(checked ? BST_CHECKED : BST_UNCHECKED);
    }
}

void CKeyfoldProps::enableCategories(bool enabled)
{
    for (const OptionBox& box : kOptionBoxes)
        if (box.category) button(box.id).enable(enabled && (box.id != IDC_CAT_STI || m_buttonEvents));
}

// ---- The button list -------------------------------------------------------------------------------

void CKeyfoldProps::fillButtonList(bool refill, bool reread)
{
    ConfigureState& state = configureState();
    ComboBox& list = comboBox(IDC_BUTTONS);
    if (reread && m_store && validIndex(state.ActiveChannel)) {
        // The entry is read again by its key name: the store lists keys by name, so a position may
        // name another button once an event was added after the page loaded.
        _KFEVENT& entry = m_events[static_cast<std::size_t>(state.ActiveChannel)];
        _KFEVENT fresh{};
        if (SUCCEEDED(m_store->GetEventDetails(state.ActiveHardwareName.c_str(), entry.keyname, &fresh))) {
            fresh.hwguid = state.ActiveHardwareClsid;
            entry = fresh;
        }
    }
    if (refill) {
        list.resetContent();
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            const int item = list.addString(fieldText(m_events[i].name));
            // The item data carries the index into m_events, so selectButton can find the event
            // without relying on the item's position or text.
            list.setItemData(item, static_cast<LPARAM>(i));
        }
    }
    // With an active button and defined pages, the event is found by the page's name, and the last
    // one wins if names repeat. Otherwise the active channel is kept. If neither fits, -1 leaves
    // the list without a selection.
    int chosen = -1;
    const std::string pageName = state.ActiveButton >= 0 && !state.DefinedPages.empty()
                                     ? state.pageName(static_cast<DWORD>(state.ActiveButton)) : std::string();
    for (std::size_t i = 0; i < m_events.size(); ++i) {
        if (state.ActiveButton >= 0 && !state.DefinedPages.empty()) {
            if (fieldText(m_events[i].name) == pageName) chosen = static_cast<int>(i);
        } else if (validIndex(state.ActiveChannel)) {
            chosen = state.ActiveChannel;
        }
    }
    list.setCurSel(chosen);
    // Clearing the mark first keeps selectButton from asking whether to save; clearing it again
    // afterwards removes marks set while the controls were being loaded.
    setDirty(false);
    selectButton();
    setDirty(false);
}

void CKeyfoldProps::selectButton()
{
    ComboBox& list = comboBox(IDC_BUTTONS);
    // At this point the list already shows the new button, but m_selected and the controls still
    // belong to the previous one, which is why Apply writes to the right event. Moving m_selected
    // before this question would save the edits under the new button.
    if (IsPageDirty() == S_OK && validIndex(m_selected) &&
        (readOptionBits(0) & kOptionBitsMask) != (m_selectedFlags & kOptionBitsMask)) {
        if (kf::shared::ShowResourceMessageBox(window(), 315, 316, MB_YESNO) == IDYES) {
            Apply();
            setDirty(false);
        }
    }
    const int current = list.getCurSel();
    // No selection becomes -1, which validIndex rejects below, so the controls stay as they are.
    const LPARAM data = current >= 0 ? list.getItemData(current) : -1;
    const int index = static_cast<int>(data);
    if (!validIndex(index)) return;
    const _KFEVENT& event = m_events[static_cast<std::size_t>(index)];
    // m_selectedFlags must be set before loadJobSeparator runs, which uses it to choose the
    // starting sensitivity.
    m_selectedFlags = event.flags;
    m_selected = index;
    m_categoryMemory = event.flags;
    if (event.flags & KFCNFGFLAG_SHOWALL) {
        button(IDC_SHOW_ALL).setCheck(BST_CHECKED);
        button(IDC_SELECT_CATEGORIES).setCheck(BST_UNCHECKED);
        enableCategories(false);
        showCategoryBits(KFCNFGFLAG_ALL);
    } else {
        button(IDC_SHOW_ALL).setCheck(BST_UNCHECKED);
        button(IDC_SELECT_CATEGORIES).setCheck(BST_CHECKED);
        enableCategories(true);
        showCategoryBits(event.flags);
    }
    const std::pair<int, DWORD> switches[] = {{IDC_SHOW_PROGRESS, KFCNFGFLAG_SWPRGSS}, {IDC_SHOW_STATUS, KFCNFGFLAG_SWSTATS},
                                              {IDC_INSTANT_DELIVERY, KFCNFGFLAG_INSTDELIVERY}, {IDC_MULTI_DESTINATIONS, KFCNFGFLAG_MULTI_DEST}};
    for (const auto& [id, bit] : switches) button(id).setCheck(event.flags & bit ? BST_CHECKED : BST_UNCHECKED);
    loadJobSeparator(event.flags, index);
    loadFileName(index);
    configureState().ActiveChannel = index;
}

void CKeyfoldProps::loadFileName(int index)
{
    const std::string button = validIndex(index) ? fieldText(m_events[static_cast<std::size_t>(index)].name) : std::string();
    m_naming.load(m_store.get(), keyOf(index), configureState().ActiveHardwareName, button);
}

// ---- Job separator ---------------------------------------------------------------------------------

void CKeyfoldProps::setSeparatorMode(bool onBlank)
{
    // Exactly one of the two modes is checked, and only its own inputs are enabled: the slider
    // with its labels, or the count field.
    button(IDC_SEPARATE_ON_BLANK).setCheck(onBlank ? BST_CHECKED : BST_UNCHECKED);
    button(IDC_SEPARATE_ON_COUNT).setCheck(onBlank ? BST_UNCHECKED : BST_CHECKED);
    for (int id : {IDC_SENSITIVITY, IDC_SENSITIVITY_VALUE, IDC_SENSITIVITY_LABEL}) control(id).enable(onBlank);
    edit(IDC_SEPARATOR_COUNT).enable(!onBlank);
}

void CKeyfoldProps::loadJobSeparator(DWORD requested, int index)
{
    // Of "requested" only the separator bit matters; the format and the stored values come from
    // the event at this index. selectButton passes the stored flags, a click on the box passes the
    // new state.
    if (!validIndex(index)) return;
    const _KFEVENT& event = m_events[static_cast<std::size_t>(index)];
    DWORD j = requested;
    if (!(event.transfer & KFTRANSFER_MPAGE)) {
        // Single-page formats cannot be separated: a stored separator is cleared by the next Apply.
        button(IDC_JOB_SEPARATOR).enable(false);
        if (j & KFCNFGFLAG_JOBSEP) setDirty(true);
        j &= ~KFCNFGFLAG_JOBSEP;
    } else {
        button(IDC_JOB_SEPARATOR).enable(true);
    }
    DWORD sensitivity = 0;
    if (j & KFCNFGFLAG_JOBSEP) {
        button(IDC_JOB_SEPARATOR).setCheck(BST_CHECKED);
        for (int id : {IDC_SEPARATE_ON_BLANK, IDC_SEPARATE_ON_COUNT, IDC_SENSITIVITY, IDC_SENSITIVITY_VALUE, IDC_SENSITIVITY_LABEL})
            control(id).enable(true);
        DWORD count = 0;
        const std::string path = "EventProfiles\\" + keyOf(index) + "\\";
        if (m_store && FAILED(m_store->GetConfigRegistryDWORD(path + "JobSepPageCount", &count))) count = 0;
        if (m_store && FAILED(m_store->GetConfigRegistryDWORD(path + "BlankPageSensitivity", &sensitivity))) sensitivity = 0;
        // A button that had no separator when it was loaded starts at 50 rather than 0, so the
        // first tick shows "50%". For a button that already had one, a stored 0 is a real setting
        // and stays.
        if (sensitivity == 0 && !(m_selectedFlags & KFCNFGFLAG_JOBSEP)) sensitivity = 50;
        // The mode is not stored separately: a page count of 5 selects the count mode and shows
        // "5", while 0 means separation on blank pages.
        if (count != 0) {
            m_countText = std::to_string(count);
            setSeparatorMode(false);
        } else {
            setSeparatorMode(true);
        }
    } else {
        // Sensitivity is still 0 on this path, so the slider drops to 0 and the label reads "0%"
        // while the separator is off.
        button(IDC_JOB_SEPARATOR).setCheck(BST_UNCHECKED);
        for (int id : {IDC_SEPARATE_ON_BLANK, IDC_SEPARATE_ON_COUNT, IDC_SEPARATOR_COUNT, IDC_SENSITIVITY,
                       IDC_SENSITIVITY_VALUE, IDC_SENSITIVITY_LABEL})
            control(id).enable(false);
        button(IDC_SEPARATE_ON_BLANK).setCheck(BST_UNCHECKED);
        button(IDC_SEPARATE_ON_COUNT).setCheck(BST_UNCHECKED);
        m_countText.clear();
    }
    TrackBar& track = trackBar(IDC_SENSITIVITY);
    track.setRange(0, 100, false);
    track.setTicFreq(1);
    track.setPos(static_cast<int>(std::min<DWORD>(sensitivity, 100)));
    char value[16];
    std::snprintf(value, sizeof value, "%d%%", static_cast<int>(sensitivity));
    staticControl(IDC_SENSITIVITY_VALUE).setText(value);
    edit(IDC_SEPARATOR_COUNT).setText(m_countText);
}

bool CKeyfoldProps::checkSeparatorCount()
{
    // With the separator off, neither radio button is checked, so the count is not examined. In
    // count mode an empty field or 0 is refused, because a stored 0 would read back as blank-page
    // mode.
    if (button(IDC_SEPARATE_ON_COUNT).getCheck() != BST_CHECKED || configureState().ActiveChannel != m_selected) return true;
    Edit& count = edit(IDC_SEPARATOR_COUNT);
    if (countOf(count.text()) > 0) return true;
    // The message box appears only if the balloon could not be shown.
    if (!count.showBalloonTip(text(333), text(2017), TTI_ERROR))
        messageBox(window(), text(2017), text(333), MB_OK);
    return false;
}

HRESULT CKeyfoldProps::writeJobSeparator(int index)
{
    if (!m_store || !validIndex(index)) return S_OK;
    Edit& countField = edit(IDC_SEPARATOR_COUNT);
    long count = 0;
    // With the separator off or set to blank pages the count is written as 0, so that no old count
    // brings back the count mode at the next load.
    if (button(IDC_JOB_SEPARATOR).getCheck() != BST_CHECKED || button(IDC_SEPARATE_ON_BLANK).getCheck() == BST_CHECKED) {
        countField.setText("");
    } else {
        // m_countText takes over the applied text, and later edits are measured against it.
        m_countText = countField.text().substr(0, 11);
        count = countOf(m_countText);
    }
    const std::string path = "EventProfiles\\" + keyOf(index) + "\\";
    HRESULT hr = m_store->SetConfigRegistryDWORD(path + "JobSepPageCount", static_cast<DWORD>(count < 0 ? 0 : count));
    // The second value is written only if the first succeeded, and the caller gets the first
    // failure.
    if (SUCCEEDED(hr))
        hr = m_store->SetConfigRegistryDWORD(path + "BlankPageSensitivity", static_cast<DWORD>(trackBar(IDC_SENSITIVITY).getPos()));
    return hr;
}

} // namespace kf::config
