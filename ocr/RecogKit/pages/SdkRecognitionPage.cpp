/*
 * Fills the page from the engine's settings, follows the user's edits in member variables, and
 * writes them back on Apply. onInitDialog gets the settings from the bridge and fill reads them
 * one after another; from then on the handlers behind onCommand and onHScroll copy control state
 * into the members and mark the page dirty. applyPage sends the members, not the controls, to the
 * engine. The lists are sorted, so entries carry numbers that lead back to the member vectors. The
 * files dialog can change the user dictionaries, so onBrowse reads them again afterwards.
 */
#include "ocr/RecogKit/pages/SdkRecognitionPage.h"

#include "ocr/RecogKit/pages/UserDictionaryDialogs.h"
#include "platform/core/Log.h"
#include "platform/core/SystemFacts.h"
#include "platform/core/Text.h"
#include "platform/ui/MessageBox.h"

#include <utility>

namespace kf::ocr {
namespace {

using namespace kf::ui;

constexpr unsigned kTitleId = 105;
constexpr unsigned kHelpFileId = 106;
constexpr unsigned kDocStringId = 107;
constexpr unsigned kFrameCaptionId = 101;
constexpr unsigned kNoneTextId = 111;
constexpr unsigned kUnavailableCaptionId = 116;
constexpr unsigned kUnavailableTextId = 117;
// Longest professional dictionary name, in bytes, that the page keeps and hands back to the
// engine.
constexpr std::size_t kSlotBytes = 63;

// The dictionary controls start disabled; onUseDictionariesClicked enables them once the check box
// state is known. Because the lists are sorted, a position in them says nothing about the order in
// which the engine delivered the names.
DialogTemplate makeTemplate()
{
    DialogTemplate t;
    t.id = 300;
    t.cx = 315;
    t.cy = 220;
    t.style = kChild;
    t.font = FontSpec{.face = "MS Shell Dlg", .points = 8};
    auto& c = t.controls;
    c.push_back({-1, ControlKind::Static, "Languages in document:", {7, 7, 140, 8}});
    c.push_back({IDC_OCR_LANGUAGES, ControlKind::ListBox, "", {7, 18, 140, 140},
                 kSorted | kMultipleSel | kNotify | kTabStop | kBorder});
    c.push_back({IDC_OCR_USEDICTS, ControlKind::CheckBox, "Use languages and dictionaries to improve accuracy",
                 {157, 7, 151, 20}, kAutoCheck | kMultiLine | kTabStop});
    c.push_back({IDC_OCR_USERDICT_LABEL, ControlKind::Static, "User dictionary:", {157, 32, 140, 8}, kDisabled});
    c.push_back({IDC_OCR_USERDICT, ControlKind::ComboBox, "", {157, 43, 128, 100}, kSorted | kTabStop | kDisabled});
    c.push_back({IDC_OCR_USERDICT_BROWSE, ControlKind::PushButton, "...", {289, 42, 19, 14}, kTabStop | kDisabled});
    c.push_back({IDC_OCR_VERTICAL_LABEL, ControlKind::Static, "Professional Dictionaries:", {157, 62, 140, 8}, kDisabled});
    c.push_back({IDC_OCR_VERTICAL, ControlKind::ListBox, "", {157, 73, 151, 85},
                 kSorted | kMultipleSel | kNotify | kTabStop | kBorder | kDisabled});
    c.push_back({-1, ControlKind::EtchedLine, "", {7, 164, 301, 1}});
    c.push_back({-1, ControlKind::Static, "Reject Character:", {7, 172, 70, 8}});
    c.push_back({IDC_OCR_REJECT, ControlKind::Edit, "", {80, 170, 20, 12}, kTabStop | kBorder});
    c.push_back({-1, ControlKind::Static, "Missing Character:", {157, 172, 70, 8}});
    c.push_back({IDC_OCR_MISSING, ControlKind::Edit, "", {230, 170, 20, 12}, kTabStop | kBorder});
    c.push_back({-1, ControlKind::EtchedLine, "", {7, 187, 301, 1}});
    c.push_back({-1, ControlKind::Static, "Recognition Quality:", {7, 196, 70, 8}});
    c.push_back({IDC_OCR_TRADEOFF, ControlKind::TrackBar, "", {80, 192, 160, 14}, kAutoTicks | kTabStop});
    c.push_back({-1, ControlKind::Static, "Fast", {80, 207, 30, 8}});
    c.push_back({-1, ControlKind::Static, "Accurate", {210, 207, 30, 8}, kRightText});
    return t;
}

// Number 0 is left out of the sorted fill because fill puts it on top by itself. Numbers 119 to
// 122 are not shown at all: 118 and 123 pass, 120 does not.
bool isLanguageOffered(LONG number) { return number != 0 && (number < 119 || number > 122); }

} // namespace

std::string symbolText(std::uint16_t symbol)
{
    // Half of a surrogate pair is no character and has no UTF-8 form, so the field stays empty.
    if (symbol >= 0xD800 && symbol <= 0xDFFF) return {};
    return kf::core::utf16ToUtf8(std::u16string(1, static_cast<char16_t>(symbol)));
}

std::optional<std::uint16_t> symbolOf(const std::string& text)
{
    if (text.empty() || text == " " || !kf::core::isValidUtf8(text)) return std::nullopt;
    const std::u16string units = kf::core::utf8ToUtf16(text);
    if (units.empty()) return std::nullopt;
    const char16_t first = units.front();
    if (first >= 0xD800 && first <= 0xDFFF) return std::nullopt; // beyond U+FFFF
    // The test above catches a lone space; this one catches a longer text that begins with a
    // space, such as " a".
    if (first == u' ') return std::nullopt;
    return static_cast<std::uint16_t>(first);
}

// Turns "/dicts/my.words.ud" into "my.words", while ".ud" keeps its whole name because its dot
// comes first.
std::string dictionaryDisplayName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return name;
}

template <typename Flavour>
COPSDK_OCRConfig<Flavour>::COPSDK_OCRConfig()
    : Base(makeTemplate(), PageResources{kTitleId, kHelpFileId, kDocStringId, 0}, std::string())
{
}

template <typename Flavour> bool COPSDK_OCRConfig<Flavour>::onInitDialog()
{
    Base::onInitDialog();
    if (Frame* frame = this->frame()) frame->setCaption(Base::moduleText(kFrameCaptionId));
    TrackBar& tradeoff = this->trackBar(IDC_OCR_TRADEOFF);
    // Three positions, 0 to 2. The range has to stand before fill sets the position.
    tradeoff.setRange(0, 2, true);
    this->edit(IDC_OCR_REJECT).limitText(1);
    this->edit(IDC_OCR_MISSING).limitText(1);
    const auto settings = this->settings();
    // Without engine settings the page still opens, with its lists empty.
    if (!settings) return true;
    if (!fill(*settings)) kf::core::logWarning("OCR page: a setting of the engine cannot be read; the page shows what it read before");
    greyOutUnusedSettings();
    return true;
}

// A field whose setting the engine keeps but never reads is disabled rather than offered; its value is
// still written back unchanged by Apply.
template <typename Flavour> void COPSDK_OCRConfig<Flavour>::greyOutUnusedSettings()
{
    const auto use = this->template findObject<IRecogKitSettingUse>();
    // An engine that cannot tell which settings it uses leaves both fields enabled.
    if (!use) return;
    constexpr std::pair<int, const char*> kFields[] = {
        {IDC_OCR_REJECT, "Kernel.RejectionSymbol"},
        {IDC_OCR_MISSING, "Kernel.MissingSymbol"},
    };
    for (const auto& [id, name] : kFields) {
        // Starts as TRUE so that a failed query leaves the field enabled.
        BOOL used = TRUE;
        if (SUCCEEDED(use->IsSettingUsed(name, &used)) && !used) this->item(id).enable(false);
    }
}

template <typename Flavour> bool COPSDK_OCRConfig<Flavour>::fill(typename Base::Settings& settings)
{
    // Each read that fails ends the filling here.
    if (FAILED(settings.GetLanguages(&m_languageNames, &m_languageStates, &m_languageCount))) return false;
    // The count is cut to the shorter of the two vectors, so every number below it is a valid
    // index into names and states alike. With 130 names and 125 states it becomes 125.
    m_languageCount = std::min<LONG>(m_languageCount, static_cast<LONG>(std::min(m_languageNames.size(), m_languageStates.size())));
    ListBox& languages = this->listBox(IDC_OCR_LANGUAGES);
    languages.resetContent();
    for (LONG number = 0; number < m_languageCount; ++number) {
        if (!isLanguageOffered(number)) continue;
        const std::size_t n = static_cast<std::size_t>(number);
        const int index = languages.addString(m_languageNames[n]);
        // addString returns the place the sorted list chose. The language number is stored with
        // the entry because onLanguagesChanged needs it to find the right state.
        languages.setItemData(index, number);
        languages.setSel(m_languageStates[n] != 0, index);
    }
    // Language 0 goes in after the sorted fill and at a fixed position, so it stays first whatever
    // its name.
    if (m_languageCount > 0) {
        languages.insertString(0, m_languageNames[0]);
        languages.setItemData(0, 0);
        languages.setSel(m_languageStates[0] != 0, 0);
    }

    LONG verticalCount = 0;
    if (FAILED(settings.GetVerticalDicts(&m_verticalNames, &verticalCount))) return false;
    std::vector<std::string> selected;
    LONG selectedCount = 0;
    if (FAILED(settings.GetSelectedVerticalDicts(m_settingsId, &selected, &selectedCount))) return false;
    m_selectedVertical.clear();
    // Stops at the reported count, at the names really delivered and at the number of dictionaries
    // that exist, whichever comes first.
    for (LONG i = 0; i < selectedCount && static_cast<std::size_t>(i) < selected.size() && i < verticalCount; ++i)
        m_selectedVertical.push_back(kf::core::cutAtCharacter(selected[static_cast<std::size_t>(i)], kSlotBytes));
    ListBox& vertical = this->listBox(IDC_OCR_VERTICAL);
    vertical.resetContent();
    for (const std::string& name : m_verticalNames) vertical.addString(name);
    // Names are matched without regard to case. A selected name that the list lacks selects
    // nothing but stays in m_selectedVertical, so Apply hands it back unless the user changes the
    // selection.
    for (const std::string& name : m_selectedVertical)
        for (int i = 0; i < vertical.getCount(); ++i)
            if (kf::core::equalsNoCase(vertical.getText(i), name)) {
                vertical.setSel(true, i);
                break;
            }

    if (FAILED(settings.GetUserDicts(&m_userDictionaries, &m_userDictionaryCount, &m_valuesRead))) return false;
    if (FAILED(settings.GetSelectedUserDict(m_settingsId, &m_currentDictionary))) return false;
    fillUserDictionaries();

    LONG spell = 0;
    if (FAILED(settings.GetSpell(m_settingsId, &spell))) return false;
    this->button(IDC_OCR_USEDICTS).setCheck(spell ? BST_CHECKED : BST_UNCHECKED);
    // Run directly to take the check box state into m_useDictionaries and to enable or disable the
    // dictionary controls. It also marks the page dirty, which the end of fill undoes.
    onUseDictionariesClicked();

    if (FAILED(settings.GetRejectionSymbol(m_settingsId, &m_rejection))) return false;
    // m_rejection already holds the symbol here, so a change notice for this text would find
    // nothing new in onSymbolChanged.
    this->item(IDC_OCR_REJECT).setText(symbolText(m_rejection));
    if (FAILED(settings.GetMissingSymbol(m_settingsId, &m_missing))) return false;
    this->item(IDC_OCR_MISSING).setText(symbolText(m_missing));

    if (FAILED(settings.GetRMTradeoff(m_settingsId, &m_tradeoff))) return false;
    // The slider runs against the setting: trade-off 0 stands at position 2 under "Accurate",
    // trade-off 2 at position 0 under "Fast". onHScroll uses the same subtraction to get back.
    this->trackBar(IDC_OCR_TRADEOFF).setPos(2 - m_tradeoff);
    // Has to come last, since filling the controls has itself marked the page dirty.
    this->setDirty(false);
    return true;
}

// Rebuilds the combo box from m_userDictionaries and selects m_currentDictionary. A current path
// that is not in the vector leaves the box without a selection; onBrowse deals with that case
// after its own refill.
template <typename Flavour> void COPSDK_OCRConfig<Flavour>::fillUserDictionaries()
{
    ComboBox& combo = this->comboBox(IDC_OCR_USERDICT);
    combo.resetContent();
    int current = -1;
    for (std::size_t i = 0; i < m_userDictionaries.size(); ++i) {
        const int index = combo.addString(dictionaryDisplayName(m_userDictionaries[i]));
        // Stored as index plus one, because 0 marks "[none]". The second vector element carries 2.
        combo.setItemData(index, static_cast<LPARAM>(i + 1));
    }
    // Searched after the fill is complete, as each sorted insertion can move earlier entries.
    for (int index = 0; index < combo.getCount(); ++index) {
        const auto data = static_cast<std::size_t>(combo.getItemData(index));
        if (data >= 1 && data <= m_userDictionaries.size() && m_userDictionaries[data - 1] == m_currentDictionary) current = index;
    }
    // "[none]" on top, after the sorted fill.
    combo.insertString(0, Base::moduleText(kNoneTextId));
    combo.setItemData(0, 0);
    // "[none]" has pushed the others down by one, so a dictionary found at 1 is now at 2.
    if (m_currentDictionary.empty()) current = 0;
    else if (current >= 0) ++current;
    combo.setCurSel(current);
}

// Reads the whole list again instead of tracking the single change. Languages that are not in the
// list keep the state the engine gave, and Apply returns it unchanged.
template <typename Flavour> void COPSDK_OCRConfig<Flavour>::onLanguagesChanged()
{
    ListBox& languages = this->listBox(IDC_OCR_LANGUAGES);
    for (int index = 0; index < m_languageCount && index < languages.getCount(); ++index) {
        const LPARAM number = languages.getItemData(index);
        if (number >= 0 && number < m_languageCount) m_languageStates[static_cast<std::size_t>(number)] = languages.getSel(index) == 1 ? 1 : 0;
    }
    this->setDirty(true);
}

template <typename Flavour> void COPSDK_OCRConfig<Flavour>::onVerticalChanged()
{
    ListBox& vertical = this->listBox(IDC_OCR_VERTICAL);
    m_selectedVertical.clear();
    for (int index : vertical.getSelItems()) m_selectedVertical.push_back(kf::core::cutAtCharacter(vertical.getText(index), kSlotBytes));
    this->setDirty(true);
}

template <typename Flavour> void COPSDK_OCRConfig<Flavour>::onUseDictionariesClicked()
{
    m_useDictionaries = this->button(IDC_OCR_USEDICTS).getCheck() == BST_CHECKED;
    for (int id : {IDC_OCR_USERDICT_LABEL, IDC_OCR_USERDICT, IDC_OCR_USERDICT_BROWSE, IDC_OCR_VERTICAL_LABEL, IDC_OCR_VERTICAL})
        this->item(id).enable(m_useDictionaries);
    this->setDirty(true);
}

// Text that gives no symbol, such as an emptied field, leaves the last good symbol in place. An
// equal symbol is ignored so that it does not make the page dirty.
template <typename Flavour> void COPSDK_OCRConfig<Flavour>::onSymbolChanged(int id)
{
    const auto symbol = symbolOf(this->item(id).text());
    if (!symbol || *symbol == symbolOfField(id)) return;
    symbolOfField(id) = *symbol;
    this->setDirty(true);
}

template <typename Flavour> void COPSDK_OCRConfig<Flavour>::onBrowse()
{
    std::string buffer = m_currentDictionary;
    const std::string previous = m_currentDictionary;
    // This reference keeps the bridge alive while the modal dialog runs, for the dialog stores a
    // bare pointer. With no object the pointer is null, and the dialog then works without
    // settings.
    ComPtr<IUnknown> bridge = this->objects().empty() ? ComPtr<IUnknown>() : this->objects().front();
    runUserDictionaryFiles<Flavour>(bridge.get(), buffer, this->window());

    if (const auto settings = this->settings()) {
        // The dialog may have added or removed dictionaries, so the list held here is released and
        // read anew before the combo box is rebuilt.
        settings->ReleaseUserDicts();
        if (FAILED(settings->GetUserDicts(&m_userDictionaries, &m_userDictionaryCount, &m_valuesRead)))
            kf::core::logWarning("OCR page: the user dictionaries cannot be read again");
    }
    m_currentDictionary = buffer;
    fillUserDictionaries();
    ComboBox& combo = this->comboBox(IDC_OCR_USERDICT);
    // "[none]" counts as listed; any other choice must be among the dictionaries just read.
    const bool listed = buffer.empty() || std::find(m_userDictionaries.begin(), m_userDictionaries.end(), buffer) != m_userDictionaries.end();
    if (listed) {
        if (!previous.empty() && buffer != previous) this->setDirty(true);
        return;
    }
    // The chosen dictionary is no longer there: the user is told, and the choice falls back to
    // "[none]" at entry 0.
    messageBox(this->window(), Base::moduleText(kUnavailableTextId), Base::moduleText(kUnavailableCaptionId), MB_OK);
    m_currentDictionary.clear();
    combo.setCurSel(0);
}

template <typename Flavour> void COPSDK_OCRConfig<Flavour>::onCommand(int id, int code)
{
    if (id == IDC_OCR_LANGUAGES && code == LBN_SELCHANGE) return onLanguagesChanged();
    if (id == IDC_OCR_VERTICAL && code == LBN_SELCHANGE) return onVerticalChanged();
    if (id == IDC_OCR_USERDICT && code == CBN_SELCHANGE) {
        ComboBox& combo = this->comboBox(IDC_OCR_USERDICT);
        // No selection is treated as entry 0, whose number 0 gives the empty path.
        const int index = std::max(0, combo.getCurSel());
        const auto data = static_cast<std::size_t>(combo.getItemData(index));
        m_currentDictionary = data >= 1 && data <= m_userDictionaries.size() ? m_userDictionaries[data - 1] : std::string();
        return this->setDirty(true);
    }
    if (id == IDC_OCR_USEDICTS && code == BN_CLICKED) return onUseDictionariesClicked();
    if ((id == IDC_OCR_REJECT || id == IDC_OCR_MISSING) && code == EN_CHANGE) return onSymbolChanged(id);
    if ((id == IDC_OCR_REJECT || id == IDC_OCR_MISSING) && code == EN_KILLFOCUS) {
        // Leaving a field without a usable symbol puts back the character the page still holds, so
        // field and member agree again.
        if (!symbolOf(this->item(id).text())) this->item(id).setText(symbolText(symbolOfField(id)));
        return;
    }
    if (id == IDC_OCR_USERDICT_BROWSE && code == BN_CLICKED) return onBrowse();
    Base::onCommand(id, code);
}

// Ignores the event's details and reads the slider itself, so each kind of movement takes the same
// path. An event that leaves the position unchanged does not make the page dirty.
template <typename Flavour> void COPSDK_OCRConfig<Flavour>::onHScroll(int /*id*/, int /*code*/, int /*position*/)
{
    const LONG tradeoff = 2 - this->trackBar(IDC_OCR_TRADEOFF).getPos();
    if (tradeoff == m_tradeoff) return;
    m_tradeoff = tradeoff;
    this->setDirty(true);
}

template <typename Flavour> HRESULT COPSDK_OCRConfig<Flavour>::applyPage()
{
    if (!this->isDirty()) return S_OK;
    const auto settings = this->settings();
    // With no engine to write to, the edits count as done so that the page does not stay dirty.
    if (!settings) {
        this->setDirty(false);
        return S_OK;
    }
    // Every call runs; the first failure is the one the user hears of, and the page stays dirty.
    HRESULT first = S_OK;
    const auto note = [&first](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    };
    // The complete state vector goes back, including languages the page does not show.
    note(settings->SetLanguages(m_settingsId, m_languageStates));
    note(settings->SetSelectedVerticalDicts(m_settingsId, m_selectedVertical, static_cast<LONG>(m_selectedVertical.size())));
    note(settings->SetSelectedUserDict(m_settingsId, m_currentDictionary));
    // One check box drives both spelling settings, though fill reads just the first of them.
    note(settings->SetSpell(m_settingsId, m_useDictionaries ? 1 : 0));
    note(settings->SetSpellCorrection(m_settingsId, m_useDictionaries ? 1 : 0));
    note(settings->SetRejectionSymbol(m_settingsId, m_rejection));
    note(settings->SetMissingSymbol(m_settingsId, m_missing));
    note(settings->SetRMTradeoff(m_settingsId, m_tradeoff));
    // The failure is passed to storeFailed, while the method itself still returns S_OK.
    if (FAILED(first)) {
        kf::core::logWarning("OCR page: the engine refused a recognition setting");
        this->storeFailed(first);
        return S_OK;
    }
    this->setDirty(false);
    return S_OK;
}

// The member bodies stand in this source file, so each flavour in use must be instantiated here or
// its page will not link.
template class COPSDK_OCRConfig<Glue16Flavour>;
template class COPSDK_OCRConfig<Glue15Flavour>;

} // namespace kf::ocr
