/*
 * Shows and edits the tone map of the active scan configuration. The sliders are filled from the
 * record, each move updates its label and the cached preview, and the record takes the slider
 * values only when the page is applied. Defaults is different: it writes the record at once and
 * reloads the sliders from it, so leaving a dirty page puts back the six values taken when the
 * page opened. The colour mode in the record decides which sliders work and which fields are
 * stored.
 */
#include "config/AdvancedImgCtrl.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/ui/Painter.h"
#include "shared/HelpDisplay.h"
#include "shared/ScannerDevice.h"

#include <charconv>

namespace kf::config {
namespace {

using namespace kf::ui;

constexpr const char* kHelpAnchor = "#advanced_settings_tab.htm";
constexpr unsigned kSamplePicture = 278;
// The defaults when the scanner cannot say.
constexpr LONG kFallbackGamma = 150;

// Controls with id -1 are captions and the frame, which no code looks up. The preview is
// owner-drawn, so its picture comes from onDrawItem.
DialogTemplate makeTemplate()
{
    DialogTemplate t;
    t.id = 134;
    t.cx = 260;
    t.cy = 190;
    t.style = kChild;
    auto& c = t.controls;
    c.push_back({-1, ControlKind::GroupBox, "Grayscale/Color Settings", {7, 4, 246, 178}});
    c.push_back({-1, ControlKind::Static, "Saturation:", {14, 20, 60, 8}});
    c.push_back({IDC_SATURATION, ControlKind::TrackBar, "", {14, 30, 110, 16}, kTabStop | kAutoTicks | kGroup});
    c.push_back({IDC_SATURATION_TEXT, ControlKind::Static, "%d %", {126, 33, 30, 8}});
    c.push_back({-1, ControlKind::Static, "Hue:", {14, 56, 60, 8}});
    c.push_back({IDC_HUE, ControlKind::TrackBar, "", {14, 66, 110, 16}, kTabStop | kAutoTicks});
    c.push_back({IDC_HUE_TEXT, ControlKind::Static, "", {126, 69, 30, 8}});
    c.push_back({-1, ControlKind::Static, "Gamma:", {14, 92, 60, 8}});
    c.push_back({IDC_GAMMA, ControlKind::TrackBar, "", {14, 102, 110, 16}, kTabStop | kAutoTicks});
    c.push_back({IDC_GAMMA_TEXT, ControlKind::Static, "", {126, 105, 30, 8}});
    c.push_back({IDC_TONE_DEFAULTS, ControlKind::PushButton, "Defaults", {14, 130, 50, 14}, kTabStop});
    c.push_back({IDC_TONE_PREVIEW, ControlKind::Static, "", {162, 18, 84, 112}, kOwnerDraw});
    return t;
}

// Formats with std::to_chars, which ignores the locale, so the decimal sign is a point everywhere:
// 1.5 gives "1.50".
std::string twoDecimals(float value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    while (text.size() < 4) text.insert(text.begin(), ' ');
    return text;
}

std::string percentText(LONG value) { return std::to_string(value) + " %"; }
// The two escaped bytes are the degree sign in UTF-8.
std::string degreesText(LONG value) { return std::to_string(value) + " \xC2\xB0"; }
// Turns a slider step into hundredths of gamma. Position 10 gives 10 / 20 + 1 = 1.5; the added
// 0.005 makes it 150.5 before the cast cuts it to 150, so a float just under the exact value does
// not lose a hundredth. Positions 0 to 32 cover 100 to 260.
LONG gammaOfPosition(int position) { return static_cast<LONG>((static_cast<float>(position) / 20.0f + 1.0f + 0.005f) * 100.0f); }
bool has(LONG mode, DWORD bit) { return (static_cast<DWORD>(mode) & bit) != 0; }

} // namespace

CAdvancedImgCtrl::CAdvancedImgCtrl() : ScanConfigPage(makeTemplate(), PageResources{135, 136, 137, 0}, kHelpAnchor) {}

bool CAdvancedImgCtrl::onInitDialog()
{
    ConfigurePage::onInitDialog();
    m_picture = TonePicture(Image::resource("Configure", kSamplePicture));
    if (_KFCONFIG* record = findActiveConfig()) {
        const _KFCFGMAP& tone = record->ToneMap;
        // Deactivate reads these back by index, so the order here and there must stay the same.
        m_saved = {tone.Saturation, tone.Hue, tone.RedGamma, tone.GreenGamma, tone.BlueGamma, tone.GreyGamma};
        loadControls();
    } else {
        // Nothing to edit: the controls say so.
        for (int id : {IDC_SATURATION, IDC_HUE, IDC_GAMMA, IDC_TONE_DEFAULTS}) item(id).enable(false);
    }
    computePreview();
    return true;
}

// Fills sliders and labels from the record, then enables what the colour mode allows. The mode
// bits are tested in a fixed order, so a record with several of them follows the first match.
void CAdvancedImgCtrl::loadControls()
{
    const _KFCONFIG* record = config();
    if (!record) return;
    const _KFCFGMAP& tone = record->ToneMap;
    TrackBar& saturation = trackBar(IDC_SATURATION);
    saturation.setRange(1, 100, false);
    saturation.setTicFreq(5);
    saturation.setPos(tone.Saturation);
    item(IDC_SATURATION_TEXT).setText(percentText(tone.Saturation));
    TrackBar& hue = trackBar(IDC_HUE);
    hue.setRange(0, 360);
    hue.setTicFreq(18);
    // A stored hue of 0 is shown as 1, and applyPage likewise stores 1 for position 0. The label
    // is centred on 180: a hue of 180 reads 0 degrees, a hue of 270 reads 90.
    const int huePosition = tone.Hue == 0 ? 1 : tone.Hue;
    hue.setPos(huePosition);
    item(IDC_HUE_TEXT).setText(degreesText(huePosition <= 1 ? -180 : huePosition - 180));
    TrackBar& gamma = trackBar(IDC_GAMMA);
    gamma.setRange(0, 32);
    gamma.setTicFreq(2);
    const auto greyGamma = [&] {
        // The reverse of gammaOfPosition: 150 gives 50 * 20 / 100 = position 10. The product is
        // formed in long long, so a large stored value cannot overflow it. Values between two
        // steps are cut down: 163 also lands on step 12, the place of 160.
        gamma.setPos(static_cast<int>((static_cast<long long>(tone.GreyGamma) - 100) * 20 / 100));
        item(IDC_GAMMA_TEXT).setText(twoDecimals(static_cast<float>(tone.GreyGamma) / 100.0f));
    };
    const LONG mode = record->DataType;
    if (has(mode, KFCNFGMODE_BITONAL)) {
        for (int id : {IDC_GAMMA, IDC_SATURATION, IDC_HUE, IDC_TONE_DEFAULTS}) item(id).enable(false);
        greyGamma();
    } else if (has(mode, KFCNFGMODE_GREY)) {
        greyGamma();
        item(IDC_SATURATION).enable(false);
        item(IDC_HUE).enable(false);
        item(IDC_TONE_DEFAULTS).enable(true);
        item(IDC_GAMMA).enable(true);
    } else if (has(mode, KFCNFGMODE_COLOR) || has(mode, KFCNFGMODE_AUTOSCAN)) {
        // One slider stands for three gammas, so it shows their mean. 140, 150 and 160 add up to
        // 450: position 150 * 20 / 300 = 10, label 1.50.
        const long long sum = static_cast<long long>(tone.RedGamma) + tone.GreenGamma + tone.BlueGamma;
        gamma.setPos(static_cast<int>((sum - 300) * 20 / 300));
        item(IDC_GAMMA_TEXT).setText(twoDecimals(static_cast<float>(sum) / 300.0f));
        for (int id : {IDC_SATURATION, IDC_HUE, IDC_TONE_DEFAULTS, IDC_GAMMA}) item(id).enable(true);
    }
}

void CAdvancedImgCtrl::computePreview()
{
    const _KFCONFIG* record = config();
    if (!record) {
        m_preview = Image();
        return;
    }
    const LONG mode = record->DataType;
    // Hue and saturation come from the sliders, not from the record, so the preview shows moves
    // that are not applied yet.
    const ColourMatrix matrix = has(mode, KFCNFGMODE_COLOR) || has(mode, KFCNFGMODE_AUTOSCAN)
                                    ? ColourPreviewMatrix(trackBar(IDC_HUE).getPos(), trackBar(IDC_SATURATION).getPos())
                                    : GreyscaleMatrix();
    // A bitonal configuration is previewed with a neutral gamma, whatever its disabled slider
    // shows.
    const float gamma = has(mode, KFCNFGMODE_BITONAL) ? 1.0f : PreviewGamma(trackBar(IDC_GAMMA).getPos());
    m_preview = m_picture.toned(matrix, gamma);
}

void CAdvancedImgCtrl::onDrawItem(DrawItem& drawn)
{
    if (drawn.controlId != IDC_TONE_PREVIEW || !drawn.painter) return;
    const Rect area = drawn.rect;
    drawn.painter->frameRect(area, 0x808080);
    // Without a record the preview is an empty image, and only the frame is drawn.
    if (m_preview.width() <= 0) return;
    // The picture keeps clear of the frame: an area 100 wide gives edges 2 and 95.
    drawn.painter->drawImage(m_preview, Rect{2, 2, 2 + area.width() - 7, 2 + area.height() - 7});
}

void CAdvancedImgCtrl::redrawPreview()
{
    // onDrawItem paints only the cached image, so the image must be made before the redraw is
    // asked for.
    computePreview();
    staticControl(IDC_TONE_PREVIEW).redraw();
}

void CAdvancedImgCtrl::markChanged()
{
    // Makes applyPage store the tone map even if the page does not count as dirty by then.
    m_storeAnyway = true;
    MarkChanged(true);
}

void CAdvancedImgCtrl::onHScroll(int id, int /*code*/, int /*position*/)
{
    if (id != IDC_SATURATION && id != IDC_HUE && id != IDC_GAMMA) return;
    // The position is read from the slider itself, so the scroll code and position passed in are
    // not needed.
    const int p = trackBar(id).getPos();
    if (id == IDC_SATURATION) item(IDC_SATURATION_TEXT).setText(percentText(p));
    if (id == IDC_HUE) item(IDC_HUE_TEXT).setText(degreesText(p - 180));
    if (id == IDC_GAMMA) item(IDC_GAMMA_TEXT).setText(twoDecimals(static_cast<float>(p) / 20.0f + 1.0f));
    redrawPreview();
    markChanged();
}

void CAdvancedImgCtrl::onCommand(int id, int code)
{
    if (id == IDC_TONE_DEFAULTS && code == BN_CLICKED) {
        onDefaults();
        return;
    }
    ScanConfigPage::onCommand(id, code);
}

// Takes the scanner's gammas, or the fallback for all four when there is no device or it cannot
// answer. Nothing is assigned until GetScanInfo has returned, so a failure cannot leave a mixture
// of both.
void CAdvancedImgCtrl::onDefaults()
{
    _KFCONFIG* record = config();
    if (!record) return;
    _KFCFGMAP& tone = record->ToneMap;
    LONG red = kFallbackGamma, green = kFallbackGamma, blue = kFallbackGamma, grey = kFallbackGamma;
    if (auto device = kf::shared::ScannerDevice::create(record->hwguid)) {
        try {
            const _KFSCANINFO info = device->GetScanInfo();
            red = info.RedGamma;
            green = info.GreenGamma;
            blue = info.BlueGamma;
            // Grey gets the mean of the three colours: 150, 160 and 170 give 160.
            grey = static_cast<LONG>((static_cast<long long>(red) + green + blue) / 3);
        } catch (const kf::core::HResultError& e) {
            // The scanner could not say: the values of a scanner that cannot be asked.
            kf::core::logWarning(std::string("advanced image: the scanner's gamma defaults are unknown: ") + e.what());
        }
    }
    tone.RedGamma = red;
    tone.GreenGamma = green;
    tone.BlueGamma = blue;
    tone.GreyGamma = grey;
    tone.Hue = 180;
    tone.Saturation = 50;
    // Has to follow the writes above, since it reads the record; the preview then reads the
    // sliders set here.
    loadControls();
    redrawPreview();
    markChanged();
}

HRESULT CAdvancedImgCtrl::applyPage()
{
    markPageApplied();
    _KFCONFIG* record = config();
    // After a Retry at the lock question the sheet opens again with the edits already in the
    // record and no slider moved. The editor has cleared the save flag by then, so the page must
    // store once more to raise it.
    if (record && (record->flags & KFCNFGFLAG_RETRY) && !isDirty()) m_storeAnyway = true;
    if (record && (isDirty() || m_storeAnyway)) {
        _KFCFGMAP& tone = record->ToneMap;
        const int hue = trackBar(IDC_HUE).getPos();
        const LONG gamma = gammaOfPosition(trackBar(IDC_GAMMA).getPos());
        const LONG mode = record->DataType;
        if (has(mode, KFCNFGMODE_GREY)) {
            tone.GreyGamma = gamma;
        } else if (has(mode, KFCNFGMODE_COLOR) || has(mode, KFCNFGMODE_AUTOSCAN)) {
            // The single slider sets all three colours, so gammas that differed before become
            // equal.
            tone.RedGamma = tone.GreenGamma = tone.BlueGamma = gamma;
            tone.Hue = hue == 0 ? 1 : hue;
            tone.Saturation = trackBar(IDC_SATURATION).getPos();
        }
        // Raised in bitonal mode as well, although no tone value was taken there.
        record->flags |= KFCNFGFLAG_SAVE;
    }
    setDirty(false, false);
    setChanged(false);
    m_storeAnyway = false;
    if (record && has(record->DataType, KFCNFGMODE_BITONAL)) notifyConfigChange();
    return S_OK;
}

// Needed because Defaults writes to the record before any Apply. A page that was just applied is
// no longer dirty, so its values stay.
HRESULT CAdvancedImgCtrl::Deactivate()
{
    if (_KFCONFIG* record = config(); record && isDirty()) {
        _KFCFGMAP& tone = record->ToneMap;
        tone.Saturation = m_saved[0];
        tone.Hue = m_saved[1];
        tone.RedGamma = m_saved[2];
        tone.GreenGamma = m_saved[3];
        tone.BlueGamma = m_saved[4];
        tone.GreyGamma = m_saved[5];
    }
    return ScanConfigPage::Deactivate();
}

HRESULT CAdvancedImgCtrl::Help(std::string_view /*helpDirectory*/)
{
    const bool shown = kf::shared::ShowHelpTopic(kPageHelpDocument, kHelpAnchor);
    if (isWindow()) item(IDC_TONE_PREVIEW).setFocus();
    return shown ? S_OK : E_FAIL;
}

bool CAdvancedImgCtrl::translateAccelerator(const KeyMessage& key)
{
    if (key.key != VK_F1) return false;
    // Once per key press, however long the key repeats.
    if (key.message == WM_KEYDOWN && !m_f1Down) kf::shared::ShowHelpTopic(kPageHelpDocument, kHelpAnchor);
    // Any other message for F1 clears the mark, so the next press opens help again. The key is
    // never reported as handled.
    m_f1Down = key.message == WM_KEYDOWN;
    return false;
}

unsigned CAdvancedImgCtrl::helpTopic(int controlId) const
{
    switch (controlId) {
    case IDC_SATURATION_TEXT: return 0x1001;
    case IDC_SATURATION: return 0x1002;
    case IDC_HUE: return 0x1003;
    case IDC_HUE_TEXT: return 0x1004;
    case IDC_GAMMA: return 0x1005;
    case IDC_GAMMA_TEXT: return 0x1006;
    case IDC_TONE_PREVIEW: return 0x1007;
    case IDC_TONE_DEFAULTS: return 0x1008;
    default: return 0;
    }
}

LRESULT CAdvancedImgCtrl::onUserMessage(unsigned message, WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    if (message == WM_NOTIFYCONFIGCHANGE) {
        // The record may have another colour mode now. The sliders are loaded first, because the
        // preview is computed from their positions.
        loadControls();
        redrawPreview();
    }
    return 0;
}

} // namespace kf::config
