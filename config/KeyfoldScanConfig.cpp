/*
 * Fills a property page from a configuration record and the scanner's device object, keeps its
 * controls consistent while the user works, and writes the result back. onInitDialog finds the
 * record and lets setUpFromDevice load the controls; m_deviceReady then decides whether
 * StoreScanSettings may write mode, tone and resolution. Edits mark the page changed, and
 * applyPage checks the name, stores and notifies. A lock click also writes to the record at once,
 * so Deactivate has to take back an unapplied one. Whether VirtualReScan governs is asked afresh
 * at each use, and the name field gaining focus refreshes brightness and contrast.
 */
#include "config/KeyfoldScanConfig.h"

#include "platform/com/Activation.h"
#include "platform/core/Format.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/ui/Image.h"
#include "platform/ui/Keyboard.h"
#include "shared/EnhancementComponents.h"
#include "shared/OptionFlags.h"
#include "shared/HelpDisplay.h"
#include "shared/ScannerDevice.h"

#include <algorithm>

namespace kf::config {
namespace {

using namespace kf::ui;

constexpr unsigned kResolutionText = 328;
constexpr unsigned kPercentText = 329;
constexpr unsigned kAutoText = 330;
constexpr unsigned kAutoDetectText = 331;
constexpr unsigned kUnnamedText = 332;
constexpr unsigned kColorText = 335;
constexpr unsigned kInvalidEntryText = 2001;
// VirtualReScan's brightness and contrast have their zero point here.
constexpr LONG kVrsZero = 32768;

DialogTemplate makeTemplate()
{
    DialogTemplate t;
    t.id = 126;
    t.cx = 260;
    t.cy = 190;
    t.style = kChild;
    auto& c = t.controls;
    c.push_back({-1, ControlKind::Static, "Name:", {7, 9, 30, 8}});
    c.push_back({IDC_SCAN_NAME, ControlKind::Edit, "", {40, 7, 180, 12}, kTabStop | kBorder});
    // Both lock icons occupy one rectangle and the locked one starts hidden. showLock swaps them,
    // and onLButtonDown relies on the shared place when it tests only the unlocked icon's
    // rectangle.
    c.push_back({IDC_UNLOCKED_ICON, ControlKind::Icon, "", {230, 5, 16, 16}});
    c.push_back({IDC_LOCKED_ICON, ControlKind::Icon, "", {230, 5, 16, 16}, kHidden});
    c.push_back({-1, ControlKind::GroupBox, "Mode", {7, 26, 246, 28}});
    // kGroup here and on the resolution slider bounds the radio group, so the three modes exclude
    // each other. The doubled ampersand draws as a single one.
    c.push_back({IDC_MODE_BITONAL, ControlKind::RadioButton, "Black&&White", {15, 38, 70, 10}, kTabStop | kGroup | kAutoCheck});
    c.push_back({IDC_MODE_GREY, ControlKind::RadioButton, "Grayscale", {95, 38, 70, 10}, kAutoCheck});
    c.push_back({IDC_MODE_COLOR, ControlKind::RadioButton, "Color", {175, 38, 70, 10}, kAutoCheck});
    c.push_back({-1, ControlKind::GroupBox, "Resolution", {7, 58, 246, 50}});
    c.push_back({IDC_RESOLUTION, ControlKind::TrackBar, "", {15, 70, 180, 16}, kTabStop | kAutoTicks | kGroup});
    c.push_back({IDC_RESOLUTION_TEXT, ControlKind::Static, "%d dpi", {200, 73, 48, 8}});
    c.push_back({IDC_SCALE_LEFT, ControlKind::Static, "", {15, 90, 30, 8}});
    c.push_back({IDC_SCALE_THIRD, ControlKind::Static, "", {67, 90, 30, 8}});
    c.push_back({IDC_SCALE_TWO_THIRDS, ControlKind::Static, "", {118, 90, 30, 8}});
    c.push_back({IDC_SCALE_RIGHT, ControlKind::Static, "", {165, 90, 30, 8}, kRightText});
    c.push_back({-1, ControlKind::GroupBox, "Tone", {7, 112, 246, 60}});
    c.push_back({-1, ControlKind::Static, "Brightness:", {15, 126, 45, 8}});
    c.push_back({IDC_BRIGHTNESS, ControlKind::TrackBar, "", {62, 123, 136, 16}, kTabStop | kAutoTicks | kGroup});
    c.push_back({IDC_BRIGHTNESS_TEXT, ControlKind::Static, "%d %", {200, 126, 48, 8}});
    c.push_back({-1, ControlKind::Static, "Contrast:", {15, 148, 45, 8}});
    c.push_back({IDC_CONTRAST, ControlKind::TrackBar, "", {62, 145, 136, 16}, kTabStop | kAutoTicks});
    c.push_back({IDC_CONTRAST_TEXT, ControlKind::Static, "%d %", {200, 148, 48, 8}});
    return t;
}

// Puts a number into one of the module's texts. If the lookup or the formatting throws
// HResultError, the bare number is returned, so 300 becomes "300" and the label is still filled.
std::string format(unsigned id, LONG value)
{
    try {
        return kf::core::formatMessage(CKeyfoldScanConfig::moduleText(id), {std::int64_t{value}});
    } catch (const kf::core::HResultError&) {
        return std::to_string(value);
    }
}

} // namespace

CKeyfoldScanConfig::CKeyfoldScanConfig()
    : ScanConfigPage<CKeyfoldScanConfig>(makeTemplate(), PageResources{122, 123, 124, 0}, "#scan_settings_tab.htm")
{
}

bool CKeyfoldScanConfig::onInitDialog()
{
    ConfigurePage::onInitDialog();
    staticControl(IDC_UNLOCKED_ICON).setIcon(Image::resource("Configure", 214));
    staticControl(IDC_LOCKED_ICON).setIcon(Image::resource("Configure", 213));
    _KFCONFIG* record = findActiveConfig();
    // Without a record the controls stay as the template made them, and m_initialised stays false,
    // so typing a name marks nothing as changed.
    if (!record) return true;

    Edit& name = edit(IDC_SCAN_NAME);
    name.setFont(FontSpec{.face = "Tahoma", .points = 0, .pixelHeight = 13, .weight = 100});
    name.setText(kf::core::fieldText(record->name));

    // A device call that fails ends the set-up here; the page then stores only name and lock.
    try {
        m_deviceReady = setUpFromDevice(*record);
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning(std::string("scan settings: the device's set-up ended early: ") + e.what());
        m_deviceReady = false;
    }
    // Name and lock come from the record alone, so they are shown even when the device's set-up
    // failed.
    m_locked = (record->flags & KFCNFGFLAG_LOCK) != 0;
    showLock();
    // An edit control reports EN_CHANGE for text set by the program too. This is set only after
    // the name was filled in, so that loading the page does not count as a change by the user.
    m_initialised = true;
    m_lockedAtStart = m_locked;
    return true;
}

// Returns false when there is no device object and lets HResultError from a device call reach
// onInitDialog; both leave m_deviceReady false. Controls and record fields filled in before an
// exception keep their new values.
bool CKeyfoldScanConfig::setUpFromDevice(_KFCONFIG& record)
{
    auto device = kf::shared::ScannerDevice::create(record.hwguid);
    if (!device) return false;

    m_autoCapable = device->GetCapabilities().find("AUTOSCAN") != std::string::npos;
    m_resolutions = parseResolutions(device->GetResolutions(), maximumResolution(device->GetModelName()));

    TrackBar& resolution = trackBar(IDC_RESOLUTION);
    // The slider runs over indexes into m_resolutions, not over dpi values, so each reader of its
    // position must check it against lastIndex before looking up the value.
    const int last = m_resolutions.lastIndex();
    if (last >= 0) {
        resolution.setRange(0, last);
        resolution.setTicFreq(1);
        const auto entry = [&](int index) { return std::to_string(m_resolutions.values[static_cast<std::size_t>(index)]); };
        // The captions name the values at the start, one third, two thirds and the end of the
        // list, with the divisions truncating. For 100, 150, 200, 300, 400, 600 and 1200 the last
        // index is 6, so indexes 0, 2, 4 and 6 give 100, 200, 400 and 1200.
        const unsigned lastIndex = static_cast<unsigned>(last);
        item(IDC_SCALE_LEFT).setText(entry(0));
        item(IDC_SCALE_THIRD).setText(entry(static_cast<int>(lastIndex / 3)));
        item(IDC_SCALE_TWO_THIRDS).setText(entry(static_cast<int>((2 * lastIndex) / 3)));
        item(IDC_SCALE_RIGHT).setText(entry(last));
        // The result is used as an index at once, so chooseResolution has to return a value from 0
        // to last.
        const int chosen = chooseResolution(m_resolutions, record.Xresolution, record.Yresolution);
        item(IDC_RESOLUTION_TEXT).setText(format(kResolutionText, m_resolutions.values[static_cast<std::size_t>(chosen)]));
        resolution.setPos(chosen);
    } else {
        // Nothing to offer: the record's resolution stays as it is.
        resolution.enable(false);
        item(IDC_RESOLUTION_TEXT).setText(format(kResolutionText, record.Xresolution));
    }

    const _KFSCANINFO info = device->GetScanInfo();
    _KFCFGMAP& tone = record.ToneMap;
    // A zero tone value counts as not set and is replaced in the record itself, before the user
    // applies anything. Values already there are kept.
    if (tone.RedGamma == 0) tone.RedGamma = info.RedGamma;
    if (tone.GreenGamma == 0) tone.GreenGamma = info.GreenGamma;
    if (tone.BlueGamma == 0) tone.BlueGamma = info.BlueGamma;
    // Grey takes the truncated mean of the three colour gammas: 18, 18 and 22 give 19. The sum is
    // made in long long so that large values cannot overflow LONG.
    if (tone.GreyGamma == 0)
        tone.GreyGamma = static_cast<LONG>((static_cast<long long>(info.RedGamma) + info.GreenGamma + info.BlueGamma) / 3);
    if (tone.Hue == 0) tone.Hue = 180;
    if (tone.Saturation == 0) tone.Saturation = 50;

    // Must be set before the next call, which passes it to VirtualReScan when asking for the
    // settings.
    m_deviceName = device->GetDeviceName();
    ShowBrightnessContrast(record.Intensity, record.Contrast);
    for (int id : {IDC_BRIGHTNESS, IDC_CONTRAST}) {
        trackBar(id).setRange(0, 100);
        trackBar(id).setTicFreq(5);
    }

    const DWORD mode = static_cast<DWORD>(record.DataType);
    button(IDC_MODE_BITONAL).setCheck(BST_UNCHECKED);
    button(IDC_MODE_GREY).setCheck(BST_UNCHECKED);
    button(IDC_MODE_COLOR).setCheck(BST_UNCHECKED);
    // The first matching bit wins, so a record with both the bitonal and the colour bit shows as
    // Black&White. If only KFCNFGMODE_AUTOSCAN is set and the device lacks that ability, no button
    // is checked, and StoreScanSettings then leaves DataType as it was.
    if (mode & KFCNFGMODE_BITONAL) {
        button(IDC_MODE_BITONAL).setCheck(BST_CHECKED);
        showSlider(IDC_CONTRAST, IDC_CONTRAST_TEXT, false);
    } else if (mode & KFCNFGMODE_GREY) {
        button(IDC_MODE_GREY).setCheck(BST_CHECKED);
    } else if (mode & KFCNFGMODE_COLOR) {
        button(IDC_MODE_COLOR).setCheck(BST_CHECKED);
    } else if (m_autoCapable && (mode & KFCNFGMODE_AUTOSCAN)) {
        // Auto mode has no button of its own: it uses the Color button, whose caption setAutoMode
        // changes.
        button(IDC_MODE_COLOR).setCheck(BST_CHECKED);
        setAutoMode(true);
    }
    return true;
}

// True only with a record, with Lucenta off and with the record's VRS profile available. The
// answer is not cached, so it can differ between two calls while the page is open.
bool CKeyfoldScanConfig::vrsGoverns() const
{
    const _KFCONFIG* record = config();
    return record && !kf::shared::IsLucentaEnabled() && kf::shared::IsVrsProfileAvailable(kf::core::fieldText(record->VRSConfig));
}

// Chooses which values to show. VirtualReScan's settings replace the arguments when it governs;
// otherwise an untouched page shows the record's values, and a changed page shows the arguments,
// so the user's unsaved slider positions survive a refresh.
void CKeyfoldScanConfig::ShowBrightnessContrast(LONG brightness, LONG contrast)
{
    if (vrsGoverns()) {
        ComPtr<IKeyfoldVRS> vrs;
        // If the object cannot be created, the values passed in are shown.
        if (SUCCEEDED(CoCreateInstance(CLSID_KeyfoldVRS, nullptr, CLSCTX_ALL, IKeyfoldVRS::iid, vrs.putVoid())) && vrs) {
            for (auto [type, value] : {std::pair<int, LONG*>{1, &brightness}, std::pair<int, LONG*>{2, &contrast}}) {
                VARIANT answer;
                if (vrs->GetScannerSetting(m_deviceName, type, &answer) != S_OK) continue;
                const auto number = answer.i4();
                // An answer that is not a number keeps the value passed in. A number is taken
                // relative to kVrsZero and held to the sliders' range: 32818 gives 50, 32700 gives
                // 0 and 32900 gives 100.
                if (!number) continue;
                *value = std::clamp<LONG>(static_cast<LONG>(static_cast<long long>(*number) - kVrsZero), 0, 100);
            }
        }
    } else if (!isDirty() && !isChanged() && config()) {
        brightness = config()->Intensity;
        contrast = config()->Contrast;
    }
    trackBar(IDC_BRIGHTNESS).setPos(brightness);
    trackBar(IDC_CONTRAST).setPos(contrast);
    // In auto mode the labels keep saying "Auto".
    if (m_autoMode) return;
    item(IDC_BRIGHTNESS_TEXT).setText(format(kPercentText, brightness));
    item(IDC_CONTRAST_TEXT).setText(format(kPercentText, contrast));
}

// Only the label is hidden; the slider stays visible but disabled, and keeps its position.
void CKeyfoldScanConfig::showSlider(int slider, int label, bool shown)
{
    item(slider).enable(shown);
    item(label).show(shown ? SW_SHOW : SW_HIDE);
}

// Switches the controls between automatic detection and a mode the user picks. The Color button
// stays enabled in both states, because clicking it is the way out of auto mode.
void CKeyfoldScanConfig::setAutoMode(bool on)
{
    m_autoMode = on;
    item(IDC_MODE_BITONAL).enable(!on);
    item(IDC_MODE_GREY).enable(!on);
    item(IDC_BRIGHTNESS).enable(!on);
    item(IDC_CONTRAST).enable(!on);
    if (on) {
        item(IDC_MODE_COLOR).setText(moduleText(kAutoDetectText));
        item(IDC_CONTRAST_TEXT).setText(moduleText(kAutoText));
        item(IDC_BRIGHTNESS_TEXT).setText(moduleText(kAutoText));
        // Black&White may have hidden this label, and "Auto" must be visible even when auto mode
        // is entered straight from there.
        item(IDC_CONTRAST_TEXT).show(SW_SHOW);
    } else {
        item(IDC_MODE_COLOR).setText(moduleText(kColorText));
        // The sliders kept their positions during auto mode, so the percentages can be restored
        // from them.
        item(IDC_BRIGHTNESS_TEXT).setText(format(kPercentText, trackBar(IDC_BRIGHTNESS).getPos()));
        item(IDC_CONTRAST_TEXT).setText(format(kPercentText, trackBar(IDC_CONTRAST).getPos()));
    }
}

void CKeyfoldScanConfig::showLock()
{
    item(IDC_UNLOCKED_ICON).show(m_locked ? SW_HIDE : SW_SHOW);
    item(IDC_LOCKED_ICON).show(m_locked ? SW_SHOW : SW_HIDE);
}

std::string CKeyfoldScanConfig::nameText() { return fitConfigurationName(item(IDC_SCAN_NAME).text()); }

void CKeyfoldScanConfig::onCommand(int id, int code)
{
    switch (id) {
    case IDC_SCAN_NAME:
        if ((code == EN_CHANGE || code == EN_UPDATE) && m_initialised) MarkChanged(true);
        if (code == EN_CHANGE && !IsValidConfigurationName(item(IDC_SCAN_NAME).text()))
            edit(IDC_SCAN_NAME).showBalloonTip(moduleText(kInvalidEntryText), moduleText(kUnnamedText), TTI_ERROR);
        // hideBalloonTip is called only for an invalid name, and the replacement text is set only
        // when it returns false.
        if (code == EN_KILLFOCUS && !IsValidConfigurationName(item(IDC_SCAN_NAME).text()) && !edit(IDC_SCAN_NAME).hideBalloonTip())
            item(IDC_SCAN_NAME).setText(moduleText(kUnnamedText));
        // Focus on the name field serves as the refresh point: Help, a configuration change notice
        // and a refused apply all move it there. Without a completed set-up the sliders hold
        // nothing worth refreshing.
        if (code == EN_SETFOCUS && m_deviceReady) {
            ShowBrightnessContrast(trackBar(IDC_BRIGHTNESS).getPos(), trackBar(IDC_CONTRAST).getPos());
            if (vrsGoverns()) {
                for (auto [slider, label] : {std::pair{IDC_BRIGHTNESS, IDC_BRIGHTNESS_TEXT}, std::pair{IDC_CONTRAST, IDC_CONTRAST_TEXT}})
                    if (item(slider).isEnabled()) showSlider(slider, label, false);
            } else if (!m_autoMode) {
                showSlider(IDC_BRIGHTNESS, IDC_BRIGHTNESS_TEXT, true);
                // Black&White has no contrast, so its slider stays disabled here as it does after
                // a click on that button.
                if (button(IDC_MODE_BITONAL).getCheck() != BST_CHECKED) showSlider(IDC_CONTRAST, IDC_CONTRAST_TEXT, true);
            }
        }
        return;
    case IDC_MODE_BITONAL:
        if (code != BN_CLICKED) return;
        showSlider(IDC_CONTRAST, IDC_CONTRAST_TEXT, false);
        MarkChanged(true);
        return;
    case IDC_MODE_GREY:
        if (code != BN_CLICKED) return;
        if (!vrsGoverns()) showSlider(IDC_CONTRAST, IDC_CONTRAST_TEXT, true);
        MarkChanged(true);
        return;
    case IDC_MODE_COLOR:
        if (code == BN_CLICKED) onColourClicked();
        return;
    default:
        ConfigurePage::onCommand(id, code);
    }
}

// A plain click picks colour. Ctrl+click enters auto mode if the device offers it, and once in
// auto mode any click leaves it, with or without Ctrl. When VirtualReScan governs, auto mode is
// not toggled and the click only marks a change.
void CKeyfoldScanConfig::onColourClicked()
{
    if (vrsGoverns()) {
        MarkChanged(true);
        return;
    }
    if ((m_autoMode || isKeyDown(VK_CONTROL)) && m_autoCapable) setAutoMode(!m_autoMode);
    if (!m_autoMode) showSlider(IDC_CONTRAST, IDC_CONTRAST_TEXT, true);
    MarkChanged(true);
}

void CKeyfoldScanConfig::onHScroll(int id, int code, int /*position*/)
{
    // These two codes neither update a label nor mark a change.
    if (code == TB_LINEUP || code == TB_LINEDOWN) return;
    if (id != IDC_RESOLUTION && id != IDC_BRIGHTNESS && id != IDC_CONTRAST) return;
    TrackBar& slider = trackBar(id);
    // For TB_TOP and TB_BOTTOM the end of the range is used instead of the slider's own position.
    const int position = code == TB_TOP ? slider.getRangeMin() : code == TB_BOTTOM ? slider.getRangeMax() : slider.getPos();
    if (id == IDC_RESOLUTION) {
        // Turns the index into dpi for the label: position 2 in a list of 150, 200 and 300 shows
        // 300.
        if (position >= 0 && position <= m_resolutions.lastIndex())
            item(IDC_RESOLUTION_TEXT).setText(format(kResolutionText, m_resolutions.values[static_cast<std::size_t>(position)]));
    } else {
        item(id == IDC_BRIGHTNESS ? IDC_BRIGHTNESS_TEXT : IDC_CONTRAST_TEXT).setText(format(kPercentText, position));
    }
    MarkChanged(true);
}

// Toggles the lock when the click falls on the icon. The icon's rectangle is in screen coordinates
// and the click in the page's, so the corners are converted first.
void CKeyfoldScanConfig::onLButtonDown(Point point)
{
    const Window icon = item(IDC_UNLOCKED_ICON);
    const Rect screen = icon.windowRect();
    const Point topLeft = window().screenToClient({screen.left, screen.top});
    const Point bottomRight = window().screenToClient({screen.right, screen.bottom});
    // The right and bottom edges lie outside: an icon from x 100 to 116 takes clicks at 100 to
    // 115.
    if (point.x < topLeft.x || point.x >= bottomRight.x || point.y < topLeft.y || point.y >= bottomRight.y) return;
    m_locked = !m_locked;
    showLock();
    // The flag goes into the record now, not on apply; Deactivate undoes it if the change is
    // dropped.
    if (_KFCONFIG* record = config()) {
        if (m_locked)
            record->flags |= KFCNFGFLAG_LOCK;
        else
            record->flags &= ~KFCNFGFLAG_LOCK;
    }
    MarkChanged(true);
}

// A bad name ends the call before the page is marked applied or the record is touched, and puts
// the user back in the name field.
HRESULT CKeyfoldScanConfig::applyPage()
{
    if (!IsValidConfigurationName(nameText())) {
        messageBox(window(), moduleText(kUnnamedText), moduleText(kInvalidEntryText), MB_ICONHAND);
        item(IDC_SCAN_NAME).setFocus();
        return E_FAIL;
    }
    markPageApplied();
    _KFCONFIG* record = config();
    // A record with the retry flag or with no flags at all is stored even if the user changed
    // nothing. The test comes before the next line clears a flag, so a record holding just
    // kFixedConfigurationFlag does not count as having none.
    if (record && ((record->flags & KFCNFGFLAG_RETRY) || record->flags == 0) && !isDirty()) setChanged(true);
    if (record && (record->flags & kFixedConfigurationFlag)) record->flags &= ~kFixedConfigurationFlag;
    // The notice goes out after the record is complete, and the marks are cleared only when
    // storing succeeded.
    if ((isDirty() || isChanged()) && StoreScanSettings()) {
        notifyConfigChange();
        setDirty(false, false);
        setChanged(false);
    }
    return S_OK;
}

// Copies the controls into the record and returns false, with nothing written, if there is no
// record or the name is invalid. A name longer than the record's field is cut to fit.
bool CKeyfoldScanConfig::StoreScanSettings()
{
    _KFCONFIG* record = config();
    if (!record) return false;
    const std::string name = nameText();
    if (!IsValidConfigurationName(name)) return false;
    kf::core::copyToFieldTruncated(record->name, sizeof record->name, name);
    // Mode, tone and resolution are the page's only when the device's set-up completed; otherwise the
    // controls never showed the record's values and storing them would overwrite it with the template's.
    if (m_deviceReady) {
        // Auto mode has to be tested first, because the Color button is checked in that mode too.
        if (m_autoMode)
            record->DataType = static_cast<LONG>(KFCNFGMODE_AUTOSCAN);
        else if (button(IDC_MODE_BITONAL).getCheck() == BST_CHECKED)
            record->DataType = static_cast<LONG>(KFCNFGMODE_BITONAL);
        else if (button(IDC_MODE_GREY).getCheck() == BST_CHECKED)
            record->DataType = static_cast<LONG>(KFCNFGMODE_GREY);
        else if (button(IDC_MODE_COLOR).getCheck() == BST_CHECKED)
            record->DataType = static_cast<LONG>(KFCNFGMODE_COLOR);
        // While VirtualReScan governs, the sliders show its values, which must not replace the
        // record's own.
        if (!vrsGoverns()) {
            record->Intensity = trackBar(IDC_BRIGHTNESS).getPos();
            record->Contrast = trackBar(IDC_CONTRAST).getPos();
        }
        const int position = trackBar(IDC_RESOLUTION).getPos();
        // With an empty resolution list no position passes, so the record keeps its resolution.
        // Otherwise both axes get the same value, even if they differed before.
        if (position >= 0 && position <= m_resolutions.lastIndex())
            record->Xresolution = record->Yresolution = m_resolutions.values[static_cast<std::size_t>(position)];
    }
    record->flags |= KFCNFGFLAG_SAVE;
    if (m_locked)
        record->flags |= KFCNFGFLAG_LOCK;
    else
        record->flags &= ~KFCNFGFLAG_LOCK;
    return true;
}

// applyPage clears the changed mark after storing, so a mark still set here means unstored edits.
// In that case a lock that differs from the one found at the start is put back, in the page and in
// the record.
HRESULT CKeyfoldScanConfig::Deactivate()
{
    if (isChanged() && m_locked != m_lockedAtStart) {
        m_locked = m_lockedAtStart;
        if (_KFCONFIG* record = config()) {
            if (m_locked)
                record->flags |= KFCNFGFLAG_LOCK;
            else
                record->flags &= ~KFCNFGFLAG_LOCK;
        }
    }
    return ScanConfigPage::Deactivate();
}

HRESULT CKeyfoldScanConfig::Help(std::string_view helpDirectory)
{
    if (isWindow()) item(IDC_SCAN_NAME).setFocus();
    return ScanConfigPage::Help(helpDirectory);
}

// Only notes that F1 was pressed and returns false, so the key is not consumed and the help
// request can still follow.
bool CKeyfoldScanConfig::translateAccelerator(const KeyMessage& key)
{
    if (key.message == WM_KEYDOWN && key.key == VK_F1) m_helpKey = true;
    return false;
}

// Tells F1 apart from other help requests: after F1 the page's topic opens, otherwise the base
// class answers. The note is cleared on use so that it affects one request only.
bool CKeyfoldScanConfig::onHelp(const HelpInfo& info)
{
    if (m_helpKey) {
        m_helpKey = false;
        return kf::shared::ShowHelpTopic(kPageHelpDocument, "#scan_settings_tab.htm");
    }
    return ScanConfigPage::onHelp(info);
}

unsigned CKeyfoldScanConfig::helpTopic(int controlId) const
{
    switch (controlId) {
    case IDC_SCAN_NAME: return 0x3001;
    case IDC_UNLOCKED_ICON: return 0x3002;
    case IDC_MODE_BITONAL: return 0x3003;
    case IDC_MODE_GREY: return 0x3004;
    case IDC_MODE_COLOR: return 0x3005;
    case IDC_RESOLUTION: return 0x3006;
    case IDC_RESOLUTION_TEXT: return 0x3007;
    case IDC_BRIGHTNESS: return 0x3008;
    case IDC_BRIGHTNESS_TEXT: return 0x3009;
    case IDC_CONTRAST: return 0x300A;
    case IDC_CONTRAST_TEXT: return 0x300B;
    default: return 0;
    }
}

// Moving the focus to the name field makes it send EN_SETFOCUS, and onCommand then reloads
// brightness and contrast and decides anew whether their sliders are enabled.
LRESULT CKeyfoldScanConfig::onUserMessage(unsigned message, WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    if (message == WM_NOTIFYCONFIGCHANGE) item(IDC_SCAN_NAME).setFocus();
    return 0;
}

} // namespace kf::config
