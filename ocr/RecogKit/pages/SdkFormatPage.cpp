/*
 * Shows and edits two settings of one OCR configuration, the input page description and the output
 * level, as two groups of radio buttons. On opening, the page reads the destination format, greys
 * the output radios that format does not offer, then turns the stored values into checked radios.
 * Clicks change only the two member values and mark the page dirty; applying a dirty page writes
 * both values back through the settings object. The tables below translate between control ids and
 * stored values in both directions.
 */
#include "ocr/RecogKit/pages/SdkFormatPage.h"

#include "platform/core/Log.h"

#include <array>

namespace kf::ocr {
namespace {

using namespace kf::ui;

constexpr unsigned kTitleId = 108;
constexpr unsigned kHelpFileId = 109;
constexpr unsigned kDocStringId = 110;

// The ids of each radio group must be consecutive in the order automatic to spreadsheet, because
// onInitDialog walks them as a range. kGroup on the first radio of each set starts a new group, so
// that checking an output radio does not clear the input choice.
DialogTemplate makeTemplate()
{
    DialogTemplate t;
    t.id = 500;
    t.cx = 315;
    t.cy = 220;
    t.style = kChild;
    t.font = FontSpec{.face = "MS Shell Dlg", .points = 8};
    auto& c = t.controls;
    const ControlStyle radio = kAutoCheck | kTabStop;
    c.push_back({-1, ControlKind::GroupBox, "Input Format", {7, 7, 301, 80}});
    c.push_back({IDC_INPUT_AUTO, ControlKind::RadioButton, "Automatic", {17, 20, 200, 10}, radio | kGroup});
    c.push_back({IDC_INPUT_SINGLE, ControlKind::RadioButton, "Single column, no table", {17, 32, 200, 10}, radio});
    c.push_back({IDC_INPUT_MULTI, ControlKind::RadioButton, "Multiple columns, no table", {17, 44, 200, 10}, radio});
    c.push_back({IDC_INPUT_TABLE, ControlKind::RadioButton, "Single column with table", {17, 56, 200, 10}, radio});
    c.push_back({IDC_INPUT_SHEET, ControlKind::RadioButton, "Spreadsheet", {17, 68, 200, 10}, radio});
    c.push_back({-1, ControlKind::GroupBox, "Output Format", {7, 95, 301, 92}});
    c.push_back({IDC_OUTPUT_AUTO, ControlKind::RadioButton, "Automatic", {17, 108, 200, 10}, radio | kGroup});
    c.push_back({IDC_OUTPUT_PLAIN, ControlKind::RadioButton, "No formatting", {17, 120, 200, 10}, radio});
    c.push_back({IDC_OUTPUT_RETAIN, ControlKind::RadioButton, "Retain fonts and paragraphs", {17, 132, 200, 10}, radio});
    c.push_back({IDC_OUTPUT_FLOWING, ControlKind::RadioButton, "Flowing page", {17, 144, 200, 10}, radio});
    c.push_back({IDC_OUTPUT_TRUEPAGE, ControlKind::RadioButton, "True page", {17, 156, 200, 10}, radio});
    // Starts disabled, so it stays greyed for a destination format without a row in kOffers, while
    // the other output radios stay enabled.
    c.push_back({IDC_OUTPUT_SHEET, ControlKind::RadioButton, "Spreadsheet", {17, 168, 200, 10}, radio | kDisabled});
    return t;
}

// The input radios, the value each writes and the bits it is shown for, tested in this order.
struct InputChoice {
    int id;
    LONG value;
    LONG bits;
};
// Order matters when a value holds the bits of several rows: 0x106 contains both 0x102 and 0x104
// and is shown as single column, the first match.
constexpr std::array<InputChoice, 4> kInputs{{
    {IDC_INPUT_SINGLE, 0x102, 0x102},
    {IDC_INPUT_MULTI, 0x104, 0x104},
    {IDC_INPUT_TABLE, 0x202, 0x202},
    {IDC_INPUT_SHEET, 0x204, 0x204},
}};
// Needs no row in kInputs, as it completes none of the masks: 0x404 & 0x104 gives 0x004, not
// 0x104, so the search falls through to "Automatic".
constexpr LONG kInputAutomatic = 0x404;

// The output radios by level (0 to 5).
constexpr std::array<int, 6> kOutputByLevel{IDC_OUTPUT_AUTO,     IDC_OUTPUT_PLAIN,    IDC_OUTPUT_RETAIN,
                                            IDC_OUTPUT_TRUEPAGE, IDC_OUTPUT_FLOWING, IDC_OUTPUT_SHEET};

// Which of 510 to 514 a destination format offers; nothing for a code the table does not name.
struct OutputOffer {
    LONG code;
    // Index i belongs to control IDC_OUTPUT_PLAIN + i. The "Automatic" radio has no column and is
    // never disabled here.
    std::array<bool, 5> enabled; // 510, 511, 512, 513, 514
};
// Codes are compared for equality, not as bit masks, so a combined value such as 48 matches no row
// and leaves the radios as the template made them.
constexpr std::array<OutputOffer, 8> kOffers{{
    {16, {true, false, false, false, false}},
    {32, {true, true, false, false, false}},
    {64, {true, true, true, true, false}},
    {128, {true, false, false, false, false}},
    {256, {true, true, false, false, true}},
    {512, {true, true, true, true, false}},
    {1024, {false, false, false, true, false}},
    {2048, {false, false, false, true, false}},
}};

} // namespace

template <typename Flavour>
COPSDK_FormatConfig<Flavour>::COPSDK_FormatConfig()
    : Base(makeTemplate(), PageResources{kTitleId, kHelpFileId, kDocStringId, 0}, std::string())
{
}

template <typename Flavour> bool COPSDK_FormatConfig<Flavour>::onInitDialog()
{
    Base::onInitDialog();
    const auto settings = this->settings();
    if (!settings) return true;

    if (FAILED(settings->GetDestinationFormat(&m_destinationFormat)))
        kf::core::logWarning("OCR format page: the destination format cannot be read");
    for (const OutputOffer& offer : kOffers) {
        if (offer.code != m_destinationFormat) continue;
        // Has to come before the output level is shown, since that step asks the radio itself
        // whether it is enabled.
        for (int i = 0; i < 5; ++i) this->item(IDC_OUTPUT_PLAIN + i).enable(offer.enabled[static_cast<std::size_t>(i)]);
    }

    // A read that fails leaves the stored value, which shows "Automatic".
    settings->GetPageDescription(m_settingsId, &m_pageDescription);
    int input = IDC_INPUT_AUTO;
    for (const InputChoice& choice : kInputs)
        if ((m_pageDescription & choice.bits) == choice.bits) {
            input = choice.id;
            break;
        }
    // Sets both states over the whole id range, so exactly one radio of the group ends up checked.
    for (int id = IDC_INPUT_AUTO; id <= IDC_INPUT_SHEET; ++id) this->button(id).setCheck(id == input ? BST_CHECKED : BST_UNCHECKED);

    settings->GetOutputFormat(m_settingsId, &m_outputLevel);
    int output = IDC_OUTPUT_AUTO;
    // Keeps the index inside kOutputByLevel. A level outside 1 to 5 shows "Automatic" but is left
    // unchanged in the member, and the page is not marked dirty for it.
    if (m_outputLevel >= 1 && m_outputLevel <= 5) {
        const int levelRadio = kOutputByLevel[static_cast<std::size_t>(m_outputLevel)];
        if (this->item(levelRadio).isEnabled()) {
            output = levelRadio;
        } else if (m_outputLevel != 0) {
            // The format does not offer the stored level: "Automatic" takes its place, to be written.
            m_outputLevel = 0;
            // Makes the replacement reach the store even if the user touches nothing. With format
            // 16 only "No formatting" is enabled, so a stored level 2 becomes 0 here and is
            // written on the next apply.
            this->setDirty(true);
        }
    }
    for (int id = IDC_OUTPUT_AUTO; id <= IDC_OUTPUT_SHEET; ++id) this->button(id).setCheck(id == output ? BST_CHECKED : BST_UNCHECKED);
    return true;
}

// Marks the page dirty only on a real change, so clicking the radio of the value already held
// causes no write. Returning to the first value after a change does not clear the mark.
template <typename Flavour> void COPSDK_FormatConfig<Flavour>::store(LONG& field, LONG value)
{
    if (field == value) return;
    field = value;
    this->setDirty(true);
}

template <typename Flavour> void COPSDK_FormatConfig<Flavour>::onCommand(int id, int code)
{
    if (code == BN_CLICKED) {
        if (id == IDC_INPUT_AUTO) return store(m_pageDescription, kInputAutomatic);
        // Writes the row's exact value, dropping extra bits: a stored 0x302 is shown as single
        // column, and clicking that radio turns it into 0x102.
        for (const InputChoice& choice : kInputs)
            if (choice.id == id) return store(m_pageDescription, choice.value);
        // The position in the table is the level, not the place on screen: "Flowing page" stands
        // above "True page" but is level 4, and "True page" is level 3.
        for (std::size_t level = 0; level < kOutputByLevel.size(); ++level)
            if (kOutputByLevel[level] == id) return store(m_outputLevel, static_cast<LONG>(level));
    }
    // Reached for other notifications and for clicks on controls that neither table knows; a click
    // on one of the radios is finished above.
    Base::onCommand(id, code);
}

template <typename Flavour> HRESULT COPSDK_FormatConfig<Flavour>::applyPage()
{
    if (!this->isDirty()) return S_OK;
    if (const auto settings = this->settings()) {
        // Both calls run; the first failure is the one reported.
        const HRESULT description = settings->SetPageDescription(m_settingsId, m_pageDescription);
        const HRESULT level = settings->SetOutputFormat(m_settingsId, m_outputLevel);
        // A failure is passed to storeFailed while the method still returns S_OK. It leaves before
        // the dirty mark is cleared, and a later apply of a dirty page writes both values again,
        // including one that had succeeded.
        if (FAILED(description) || FAILED(level)) {
            this->storeFailed(FAILED(description) ? description : level);
            return S_OK;
        }
    }
    this->setDirty(false);
    return S_OK;
}

// The member definitions live in this source file, so other sources can link only against the
// flavours instantiated here.
template class COPSDK_FormatConfig<Glue16Flavour>;
template class COPSDK_FormatConfig<Glue15Flavour>;

} // namespace kf::ocr
