/*
 * Shows a Lucenta settings string as a dialog page and turns the edited controls back into such a
 * string. Opening the page reads the defaults and the settings in force, and LoadControls parses
 * them into m_values and sets the controls. Edits mostly just mark the page dirty; applying it
 * reads the controls, composes the string, stores it and broadcasts the change. m_current is the
 * string last loaded or saved, and m_usage says whether it applies at all (0 means no settings).
 * LoadControls relies on m_usage being set first, and ComposeSettings on m_values being up to
 * date.
 */
#include "imaging/LucentaEngine/CLucentaEngineConfig.h"

#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/ui/Image.h"
#include "platform/ui/Keyboard.h"
#include "shared/HelpDisplay.h"

#include <array>
#include <cstdlib>

namespace kf::lucenta {
namespace {

using namespace kf::ui;

constexpr unsigned kTitleId = 103;
constexpr unsigned kHelpFileId = 104;
constexpr unsigned kDocStringId = 105;
constexpr std::string_view kHelpDocument = "LucentaHelp\\LucentaHelp.htm";
constexpr const char* kModule = "LucentaEngine";

DialogTemplate makeTemplate()
{
    DialogTemplate t;
    t.id = 102;
    t.cx = 250;
    t.cy = 149;
    t.style = kChild;
    t.font = FontSpec{.face = "Tahoma", .points = 8};
    auto& c = t.controls;
    const ControlStyle box = kAutoCheck | kMultiLine | kTabStop;
    // Controls with id -1 are never addressed by the code below.
    c.push_back({-1, ControlKind::Icon, "", {16, 7, 20, 20}});
    c.push_back({IDC_LUC_USAGE, ControlKind::ComboBox, "", {47, 12, 196, 30}, kTabStop});
    c.push_back({-1, ControlKind::GroupBox, "Features", {6, 31, 237, 109}});
    c.push_back({IDC_LUC_AUTOCROP, ControlKind::CheckBox, "AutoCrop to original", {13, 46, 95, 8}, box | kGroup});
    c.push_back({IDC_LUC_DESKEW, ControlKind::CheckBox, "Straighten image", {13, 59, 95, 8}, box});
    c.push_back({IDC_LUC_COLORDETECT, ControlKind::CheckBox, "Auto detect color", {13, 72, 95, 8}, box});
    c.push_back({IDC_LUC_BLANK, ControlKind::CheckBox, "Skip blank originals", {13, 85, 95, 8}, box});
    c.push_back({IDC_LUC_ROTATE_LABEL, ControlKind::Static, "Rotate image:", {13, 101, 91, 8}});
    c.push_back({IDC_LUC_ROTATE, ControlKind::ComboBox, "", {13, 110, 90, 30}, kTabStop});
    c.push_back({IDC_LUC_EDGECLEANUP, ControlKind::CheckBox, "Perform edge cleanup", {112, 46, 124, 8}, box});
    c.push_back({IDC_LUC_DESPECKLE, ControlKind::CheckBox, "Despeckle", {112, 59, 124, 8}, box});
    c.push_back({IDC_LUC_DROPOUT, ControlKind::CheckBox, "Color dropout:", {112, 72, 124, 10}, box});
    c.push_back({IDC_LUC_DROPOUT_CHANNEL, ControlKind::ComboBox, "", {122, 83, 114, 30}, kTabStop});
    c.push_back({IDC_LUC_BITDEPTH_LABEL, ControlKind::Static, "Bit depth reduction:", {112, 101, 122, 8}});
    c.push_back({IDC_LUC_BITDEPTH, ControlKind::ComboBox, "", {112, 110, 124, 30}, kTabStop});
    return t;
}

// A missing string gives empty text, so fill still adds an entry for it and the later list
// positions do not shift.
std::string moduleText(unsigned id)
{
    return kf::core::StringTable::forModule(kModule).text(id).value_or(std::string());
}

// The leading decimal integer of text, as atoi reads it.
int leadingInt(const std::string& text) { return std::atoi(text.c_str()); }

// The fields of an item's value: the value and its fields taken off one by one with ':'.
struct Fields {
    // Must stay declared before rest, which is initialised from it. It keeps the whole item while
    // take() shortens rest: for "AutoColorDetect=1:50" value is "1:50", the first take() returns
    // "1" and rest is then "50".
    std::string value;
    std::string rest;
    explicit Fields(const std::string& text, std::string_view key) : value(GetTokenValue(text, key)), rest(value) {}
    std::string take() { return TakeField(rest, ':'); }
};

} // namespace

CLucentaEngineConfig::CLucentaEngineConfig()
    : ConfigurePage(makeTemplate(), PageResources{kTitleId, kHelpFileId, kDocStringId, 0}, std::string())
{
}

std::string CLucentaEngineConfig::pageString(unsigned id) const { return moduleText(id); }

// Any state other than BST_CHECKED counts as off.
bool CLucentaEngineConfig::isChecked(int id) { return button(id).getCheck() == BST_CHECKED; }
void CLucentaEngineConfig::check(int id, bool on) { button(id).setCheck(on ? BST_CHECKED : BST_UNCHECKED); }

bool CLucentaEngineConfig::onInitDialog()
{
    ConfigurePage::onInitDialog();
    // Adds the strings first to last, both included. The list position is what the settings work
    // with, so the string ids must keep their order: 2002 to 2006 give the rotate positions 0 to
    // 4, the range LoadControls accepts.
    const auto fill = [this](int id, unsigned first, unsigned last) {
        ComboBox& list = comboBox(id);
        for (unsigned text = first; text <= last; ++text) list.addString(moduleText(text));
    };
    fill(IDC_LUC_USAGE, 2000, 2001);
    fill(IDC_LUC_ROTATE, 2002, 2006);
    fill(IDC_LUC_DROPOUT_CHANNEL, 2007, 2009);
    fill(IDC_LUC_BITDEPTH, 2010, 2014);

    // The store is whichever object answers for it; another object counts as none.
    m_store = findObject<IKeyfoldConfig>();
    // Without a store the page still opens with its lists filled, but no settings are loaded into
    // the controls.
    if (!m_store) return true;
    BSTR defaults;
    // On failure m_defaults stays as it was; ParseSettings then finds its items in the other
    // sources.
    if (SUCCEEDED(m_store->GetConfigRegistryString("Default/LucentaConfig", &defaults))) m_defaults = defaults;
    m_current = LucentaSettingsInForce(*m_store);
    // Set before LoadControls, which would otherwise treat the settings as switched off or on by
    // an earlier value.
    m_usage = m_current.empty() ? 0 : 1;
    LoadControls(m_current);
    return true;
}

// Clears the switches and list choices only; margins, thresholds and other texts stay. In
// LoadControls the parse that follows overwrites each of these values for which the defaults or
// the factory settings hold a complete item.
void CLucentaEngineConfig::ResetSettings()
{
    m_values.autoCrop = m_values.autoDeskew = m_values.colorDetect = m_values.blankRemoval = false;
    m_values.edgeCleanup = m_values.despeckle = false;
    m_dropout = false;
    m_values.rotate = -1;
    m_dropoutPosition = -1;
    m_values.bdrType = -1;
}

// Fills m_values and the controls from settings but leaves m_current alone, so a caller can show a
// working string that is not yet saved. The order matters: m_pixelType is found before the parse,
// which uses it, and the enabling comes last because it depends on the parsed values and the check
// boxes.
void CLucentaEngineConfig::LoadControls(const std::string& settings)
{
    std::string text = settings;
    comboBox(IDC_LUC_USAGE).setCurSel(m_usage);
    if (m_usage < 1) {
        ResetSettings();
        text.clear();
    }
    // Stays 1 when there is no store or no active configuration, which leaves all features
    // available.
    m_pixelType = 1;
    if (m_store) {
        _KFCONFIG* config = nullptr;
        if (SUCCEEDED(m_store->GetActiveConfig(&config)) && config) m_pixelType = config->DataType;
    }
    ParseSettings(text);
    // Clears the choices whose controls EnableFeatureControls disables under the same condition,
    // so a later save does not carry a setting the user cannot reach. With colour detection on,
    // nothing is cleared.
    if (m_pixelType != 1 && !m_values.colorDetect) {
        m_values.despeckle = false;
        m_values.bdrType = -1;
    }
    if (m_pixelType == 4 && !m_values.colorDetect) {
        m_dropoutPosition = -1;
        m_dropout = false;
    }
    check(IDC_LUC_AUTOCROP, m_values.autoCrop);
    check(IDC_LUC_DESKEW, m_values.autoDeskew);
    check(IDC_LUC_COLORDETECT, m_values.colorDetect);
    check(IDC_LUC_BLANK, m_values.blankRemoval);
    check(IDC_LUC_EDGECLEANUP, m_values.edgeCleanup);
    check(IDC_LUC_DESPECKLE, m_values.despeckle);
    check(IDC_LUC_DROPOUT, m_dropout);

    // -1 is kept and means no selection; other values outside the list become 0, so
    // "RotateImage=7" selects the first entry.
    if (m_values.rotate < -1 || m_values.rotate > 4) m_values.rotate = 0;
    comboBox(IDC_LUC_ROTATE).setCurSel(m_values.rotate);
    // An impossible channel switches dropout off instead of picking another one. The box was
    // already set from m_dropout above, so it has to be cleared again here.
    if (m_dropoutPosition < -1 || m_dropoutPosition > 3) {
        m_dropoutPosition = -1;
        m_dropout = false;
        check(IDC_LUC_DROPOUT, false);
    }
    comboBox(IDC_LUC_DROPOUT_CHANNEL).setCurSel(m_dropoutPosition);
    item(IDC_LUC_DROPOUT_CHANNEL).enable(m_dropout);
    if (m_values.bdrType < -1 || m_values.bdrType > 4) m_values.bdrType = 0;
    comboBox(IDC_LUC_BITDEPTH).setCurSel(m_values.bdrType);
    EnableFeatureControls(m_usage > 0);
}

// Fills m_values, m_dropout and m_dropoutPosition item by item, so one string may supply the crop
// margins and another the threshold. An item that is complete in none of the sources leaves its
// members unchanged.
void CLucentaEngineConfig::ParseSettings(const std::string& settings)
{
    // In order of precedence: the given string, the stored defaults, the factory settings.
    const std::array<std::string, 3> sources{settings, m_defaults, GetFactorySettings()};
    LucentaPageValues& v = m_values;
    // Each item from the first source in which it is complete.
    const auto margins = [&](std::string_view key, bool& on, std::string& top, std::string& bottom, std::string& left,
                             std::string& right) {
        // An item is taken whole or not at all. "AutoCrop=1:2:3:4" has a flag and three margins
        // but no fourth, so all five values come from the next source and margins of two sources
        // never mix.
        for (const std::string& source : sources) {
            Fields f(source, key);
            const std::string first = f.take(), t = f.take(), b = f.take(), l = f.take();
            if (f.value.empty() || first.empty() || t.empty() || b.empty() || l.empty() || f.rest.empty()) continue;
            on = first == "1";
            top = t, bottom = b, left = l, right = f.rest;
            return;
        }
    };
    const auto flagAndRest = [&](std::string_view key, bool& on, std::string& rest) {
        for (const std::string& source : sources) {
            Fields f(source, key);
            const std::string first = f.take();
            if (f.value.empty() || f.rest.empty()) continue;
            // Only exactly "1" switches the feature on; any other text counts as off.
            on = first == "1";
            rest = f.rest;
            return;
        }
    };
    margins("AutoCrop=", v.autoCrop, v.cropTop, v.cropBottom, v.cropLeft, v.cropRight);
    for (const std::string& source : sources)
        if (const std::string value = GetTokenValue(source, "AutoDeskew="); !value.empty()) {
            v.autoDeskew = value == "1";
            break;
        }
    flagAndRest("AutoColorDetect=", v.colorDetect, v.colorDetectThreshold);
    flagAndRest("BlankPageRemoval=", v.blankRemoval, v.blankThreshold);
    margins("EdgeCleanup=", v.edgeCleanup, v.edgeTop, v.edgeBottom, v.edgeLeft, v.edgeRight);
    for (const std::string& source : sources) {
        Fields f(source, "Despeckle=");
        const std::string first = f.take(), radius = f.take();
        if (f.value.empty() || first.empty() || radius.empty() || f.rest.empty()) continue;
        v.despeckle = first == "1";
        v.despeckleRadius = radius;
        v.despeckleNumber = f.rest;
        break;
    }
    for (const std::string& source : sources)
        if (const std::string value = GetTokenValue(source, "RotateImage="); !value.empty()) {
            // Text without leading digits reads as 0, as atoi does, and so selects the first
            // entry.
            v.rotate = leadingInt(value);
            break;
        }
    for (const std::string& source : sources) {
        Fields f(source, "ColorDropout=");
        const std::string first = f.take();
        if (f.value.empty() || first.empty() || f.rest.empty()) continue;
        // The item stores the channel counted from 1, with 0 for off, while the list counts from
        // 0. "ColorDropout=2:30" gives dropout on, position 1 and tolerance "30"; ComposeSettings
        // adds the 1 back. "0:30" gives off and position -1.
        m_dropout = first != "0";
        m_dropoutPosition = leadingInt(first) - 1;
        v.dropoutTolerance = f.rest;
        break;
    }
    // Threshold and background are taken together from one source, as a pair.
    for (const std::string& source : sources) {
        Fields f(source, "CDThresholdBackground=");
        const std::string threshold = f.take();
        if (threshold.empty() || f.rest.empty()) continue;
        v.cdThreshold = threshold;
        v.cdBackground = f.rest;
        break;
    }
    for (const std::string& source : sources) {
        Fields f(source, "BDR=");
        const std::string first = f.take(), sensitivity = f.take();
        if (f.value.empty() || first.empty() || sensitivity.empty() || f.rest.empty()) continue;
        v.bdrType = leadingInt(first);
        v.bdrSensitivity = sensitivity;
        v.bdrThreshold = f.rest;
        break;
    }
    // Where the bit depth list can be used it must show a choice, so a type outside 0 to 4 becomes
    // 2, one of the two types with which OnBitDepthChanged leaves despeckle available.
    if ((m_pixelType == 1 || v.colorDetect) && (v.bdrType < 0 || v.bdrType > 4)) v.bdrType = 2;
}

// Sets every feature control to the same state first and then disables those that do not fit, so
// the exceptions must come after the loop. The usage list is left out, so the user can always
// switch the settings on again. For example, with pixel type 4 and no colour detection, despeckle,
// bit depth with its label, and both dropout controls end up disabled.
void CLucentaEngineConfig::EnableFeatureControls(bool enable)
{
    for (int id : {IDC_LUC_AUTOCROP, IDC_LUC_DESKEW, IDC_LUC_COLORDETECT, IDC_LUC_BLANK, IDC_LUC_ROTATE, IDC_LUC_EDGECLEANUP,
                   IDC_LUC_DESPECKLE, IDC_LUC_DROPOUT, IDC_LUC_DROPOUT_CHANNEL, IDC_LUC_BITDEPTH, IDC_LUC_BITDEPTH_LABEL,
                   IDC_LUC_ROTATE_LABEL})
        item(id).enable(enable);
    if (!m_values.colorDetect) {
        if (m_pixelType != 1)
            for (int id : {IDC_LUC_DESPECKLE, IDC_LUC_BITDEPTH_LABEL, IDC_LUC_BITDEPTH}) item(id).enable(false);
        if (m_pixelType == 4)
            for (int id : {IDC_LUC_DROPOUT, IDC_LUC_DROPOUT_CHANNEL}) item(id).enable(false);
    }
    // The channel list is usable only while its check box is ticked.
    if (item(IDC_LUC_DROPOUT).isEnabled() && !isChecked(IDC_LUC_DROPOUT)) item(IDC_LUC_DROPOUT_CHANNEL).enable(false);
}

// Margins, thresholds and the other texts have no control on the page, so they keep what
// ParseSettings last gave them. No selection in the usage list counts as 0; in the other lists it
// stays -1.
void CLucentaEngineConfig::ReadControls()
{
    m_usage = std::max(0, comboBox(IDC_LUC_USAGE).getCurSel());
    m_values.rotate = std::max(-1, comboBox(IDC_LUC_ROTATE).getCurSel());
    m_values.bdrType = std::max(-1, comboBox(IDC_LUC_BITDEPTH).getCurSel());
    m_dropoutPosition = std::max(-1, comboBox(IDC_LUC_DROPOUT_CHANNEL).getCurSel());
    m_values.autoCrop = isChecked(IDC_LUC_AUTOCROP);
    m_values.autoDeskew = isChecked(IDC_LUC_DESKEW);
    m_values.colorDetect = isChecked(IDC_LUC_COLORDETECT);
    m_values.blankRemoval = isChecked(IDC_LUC_BLANK);
    m_values.edgeCleanup = isChecked(IDC_LUC_EDGECLEANUP);
    m_values.despeckle = isChecked(IDC_LUC_DESPECKLE);
    m_dropout = isChecked(IDC_LUC_DROPOUT);
}

// Uses m_values as they stand, so call ReadControls first when the controls may have changed. With
// usage 0 the result is empty, the form in which "no settings" is stored.
std::string CLucentaEngineConfig::ComposeSettings() const
{
    if (m_usage <= 0) return {};
    // Works on a copy: the two fields set below are derived from m_usage and the dropout members,
    // which remain the page's own record.
    LucentaPageValues values = m_values;
    values.useLucenta = true;
    values.dropoutChannel = m_dropout ? m_dropoutPosition + 1 : 0;
    return ComposeLucentaSettings(values, m_current, m_defaults);
}

// m_current must hold the new string before the broadcast, because onUserMessage reloads the page
// from it when that message arrives. The broadcast is sent even if storing failed or there is no
// store.
void CLucentaEngineConfig::SaveSettings()
{
    ReadControls();
    m_current = ComposeSettings();
    if (m_store) {
        _KFCONFIG* config = nullptr;
        if (SUCCEEDED(m_store->GetActiveConfig(&config)) && config) config->flags |= KFCNFGFLAG_SAVE;
        const HRESULT hr = m_store->SetConfigRegistryString("LucentaConfig", m_current);
        if (FAILED(hr)) {
            kf::core::logWarning("enhancement settings: \"LucentaConfig\" could not be stored");
            storeFailed(hr);
        }
    }
    if (Frame* f = frame()) f->broadcast(WM_NOTIFYCONFIGCHANGE, 0, 0);
}

// The dirty mark is cleared before saving, since clearing it afterwards would wipe the one a store
// failure sets. The result is S_OK in that case too.
HRESULT CLucentaEngineConfig::applyPage()
{
    if (!isDirty()) return S_OK;
    setDirty(false);
    SaveSettings(); // a store failure marks the page dirty again
    return S_OK;
}

// Switching on with no settings yet starts from the stored defaults, or from the factory settings
// if there are none. Switching off leaves m_current alone, so switching on again before a save
// brings the same settings back.
void CLucentaEngineConfig::OnUsageChanged()
{
    m_usage = std::max(0, comboBox(IDC_LUC_USAGE).getCurSel());
    if (m_usage == 1 && m_current.empty()) m_current = m_defaults.empty() ? GetFactorySettings() : m_defaults;
    LoadControls(m_current);
    setDirty(true);
}

void CLucentaEngineConfig::OnColorDropoutClicked()
{
    m_dropout = isChecked(IDC_LUC_DROPOUT);
    m_dropoutPosition = std::max(-1, comboBox(IDC_LUC_DROPOUT_CHANNEL).getCurSel());
    item(IDC_LUC_DROPOUT_CHANNEL).enable(m_dropout);
    // Keeps box and list in step: off shows no channel, and on without a channel picks the first,
    // which ComposeSettings writes as 1.
    if (!m_dropout) m_dropoutPosition = -1;
    else if (m_dropoutPosition == -1) m_dropoutPosition = 0;
    comboBox(IDC_LUC_DROPOUT_CHANNEL).setCurSel(m_dropoutPosition);
    setDirty(true);
}

// Despeckle goes only with types 0 and 2; another type, or no selection, unticks and disables it.
// Going from 2 to 3 and back enables the box again but leaves it unticked. m_values is not touched
// here, as ReadControls picks both controls up on saving.
void CLucentaEngineConfig::OnBitDepthChanged()
{
    const int type = comboBox(IDC_LUC_BITDEPTH).getCurSel();
    if (type != 0 && type != 2) {
        check(IDC_LUC_DESPECKLE, false);
        item(IDC_LUC_DESPECKLE).enable(false);
    } else {
        item(IDC_LUC_DESPECKLE).enable(true);
    }
    setDirty(true);
}

// Colour detection decides which other controls are usable, so the whole page is reloaded from a
// working string that holds the current edits and the new flag. m_current stays as it is until the
// page is saved.
void CLucentaEngineConfig::OnAutoColorDetectClicked()
{
    ReadControls();
    std::string working = ComposeSettings();
    constexpr std::string_view kKey = "AutoColorDetect=";
    std::string threshold = m_values.colorDetectThreshold;
    std::string oldItem;
    if (std::string value = GetTokenValue(working, kKey); !value.empty()) {
        oldItem = std::string(kKey) + value + ";";
        TakeField(value, ':');
        threshold = value;
        // The parser skips an item whose threshold is empty and would then take the flag from
        // another source, undoing the click. So an empty threshold is filled from the defaults, or
        // else with "50". With "0:40" in the string, ticking the box gives
        // "AutoColorDetect=1:40;".
        if (threshold.empty()) {
            std::string fallback = GetTokenValue(m_defaults, kKey);
            TakeField(fallback, ':');
            threshold = fallback;
        }
        if (threshold.empty()) threshold = "50";
    }
    const std::string newItem = std::string(kKey) + (isChecked(IDC_LUC_COLORDETECT) ? "1" : "0") + ":" + threshold + ";";
    // The replacement needs the old item's exact text, closing semicolon included; if that is not
    // found, the new item goes at the end.
    if (const auto at = oldItem.empty() ? std::string::npos : working.find(oldItem); at != std::string::npos)
        working.replace(at, oldItem.size(), newItem);
    else
        working += newItem;
    LoadControls(working);
    setDirty(true);
}

// Controls that affect no others only mark the page dirty, as their state is read on saving.
// Notifications not handled here go on to the base class.
void CLucentaEngineConfig::onCommand(int id, int code)
{
    switch (id) {
    case IDC_LUC_AUTOCROP:
    case IDC_LUC_DESKEW:
    case IDC_LUC_BLANK:
    case IDC_LUC_EDGECLEANUP:
    case IDC_LUC_DESPECKLE:
        if (code == BN_CLICKED) return setDirty(true);
        break;
    case IDC_LUC_ROTATE:
    case IDC_LUC_DROPOUT_CHANNEL:
        if (code == CBN_SELCHANGE) return setDirty(true);
        break;
    case IDC_LUC_COLORDETECT:
        if (code == BN_CLICKED) return OnAutoColorDetectClicked();
        break;
    case IDC_LUC_DROPOUT:
        if (code == BN_CLICKED) return OnColorDropoutClicked();
        break;
    case IDC_LUC_BITDEPTH:
        if (code == CBN_SELCHANGE) return OnBitDepthChanged();
        break;
    case IDC_LUC_USAGE:
        if (code == CBN_SELCHANGE) return OnUsageChanged();
        break;
    default: break;
    }
    ConfigurePage::onCommand(id, code);
}

// Reloading also fetches the active configuration's data type again, so the set of usable controls
// follows a change made elsewhere. Control edits not yet saved give way to m_current.
LRESULT CLucentaEngineConfig::onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFYCONFIGCHANGE) {
        LoadControls(m_current);
        return 0;
    }
    return ConfigurePage::onUserMessage(message, wParam, lParam);
}

HRESULT CLucentaEngineConfig::Help(std::string_view /*helpDirectory*/)
{
    kf::shared::ShowHelpTopic(kHelpDocument, "");
    // Help may be called before the window exists, so the focus is moved only when there is one.
    if (isWindow()) item(IDC_LUC_AUTOCROP).setFocus();
    return S_OK;
}

// Only notes a plain F1 and returns false, so the key is still processed as usual. The help
// request that follows finds m_helpKey set and opens the help document, while requests raised
// another way go to the base class.
bool CLucentaEngineConfig::translateAccelerator(const KeyMessage& key)
{
    if (key.message == WM_KEYDOWN && key.key == VK_F1 && !key.shift && !key.control && !key.alt) m_helpKey = true;
    return false;
}

bool CLucentaEngineConfig::onHelp(const HelpInfo& info)
{
    if (m_helpKey) {
        // Cleared at once, so that one key press answers only one help request.
        m_helpKey = false;
        return kf::shared::ShowHelpTopic(kHelpDocument, "");
    }
    return ConfigurePage::onHelp(info);
}

// Controls without a topic of their own, such as the two labels, give 0.
unsigned CLucentaEngineConfig::helpTopic(int controlId) const
{
    switch (controlId) {
    case IDC_LUC_USAGE: return 12400;
    case IDC_LUC_DROPOUT_CHANNEL: return 12401;
    case IDC_LUC_ROTATE: return 12402;
    case IDC_LUC_BITDEPTH: return 12403;
    case IDC_LUC_AUTOCROP: return 12404;
    case IDC_LUC_DESKEW: return 12405;
    case IDC_LUC_EDGECLEANUP: return 12406;
    case IDC_LUC_DESPECKLE: return 12407;
    case IDC_LUC_DROPOUT: return 12408;
    case IDC_LUC_BLANK: return 12409;
    case IDC_LUC_COLORDETECT: return 12410;
    default: return 0;
    }
}

} // namespace kf::lucenta
