/*
 * Shows one scan configuration's VRS settings as a list of profiles and ten check boxes, and
 * writes them back as a settings string. onInitDialog takes the string from the active
 * configuration into m_record and reads what the scanner can do; LoadControls then carries the
 * record to the controls, and SaveControls goes the other way when applyPage finds the page dirty.
 * m_record is the working copy, and the dependencies between boxes are kept both there and in the
 * click handler, so a change to one needs the same change in the other. m_filled guards the write:
 * a page that was not filled stores nothing.
 */
#include "imaging/VrsBridge/KeyfoldVRSConfig.h"

#include "imaging/VrsBridge/VrsSettings.h"
#include "interfaces/IVrsInfo.h"
#include "platform/com/Activation.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/ui/Image.h"
#include "platform/ui/Keyboard.h"
#include "shared/HelpDisplay.h"
#include "shared/ProfileKeywords.h"
#include "shared/ResourceStrings.h"
#include "shared/ScannerDevice.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace kf::vrs {
namespace {

using namespace kf::ui;
namespace fs = std::filesystem;

constexpr unsigned kTitleId = 105;
constexpr unsigned kNoVrsTextId = 2000;
constexpr unsigned kDefaultTextId = 2001;
constexpr unsigned kMyDefaultTextId = 2002;
// These fixed names are what the record and the profile files hold, while the list shows the
// resource strings. shownName and storedName translate between them, so a translated text does not
// end up in the settings.
constexpr const char* kNoVrsName = "Do not use VRS processing";
constexpr const char* kDefaultName = "Default settings";
constexpr const char* kMyDefaultName = "My default settings";
constexpr std::string_view kHelpDocument = "VRSHelp\\VRSHelp.htm";
// The longest profile name the record's field holds (it keeps a terminator).
constexpr std::size_t kProfileNameCapacity = sizeof(_KFVRSCONFIG::ProfileName) - 1;

DialogTemplate makeTemplate()
{
    DialogTemplate t;
    t.id = 104;
    t.cx = 250;
    t.cy = 149;
    t.style = kChild;
    t.font = FontSpec{.face = "Tahoma", .points = 8};
    auto& c = t.controls;
    // An automatic check box changes its mark before the click is reported, so onCheckBoxClicked
    // reads the new state.
    const ControlStyle box = kAutoCheck | kTabStop;
    c.push_back({IDC_VRS_ICON, ControlKind::Icon, "", {10, 6, 20, 20}});
    c.push_back({IDC_VRS_PROFILE, ControlKind::ComboBox, "", {39, 11, 205, 101}, kTabStop});
    c.push_back({-1, ControlKind::GroupBox, "Basic Features", {4, 29, 240, 54}});
    c.push_back({IDC_VRS_AUTOCROP, ControlKind::CheckBox, "AutoCrop to original", {11, 42, 99, 10}, box | kGroup});
    c.push_back({IDC_VRS_DESKEW, ControlKind::CheckBox, "Straighten image", {11, 55, 99, 10}, box});
    c.push_back({IDC_VRS_BRIGHTNESS, ControlKind::CheckBox, "AutoBrightness", {11, 68, 99, 10}, box});
    c.push_back({IDC_VRS_EDGECLEANUP, ControlKind::CheckBox, "Perform edge cleanup", {117, 42, 99, 10}, box});
    c.push_back({IDC_VRS_DESPECKLE, ControlKind::CheckBox, "Despeckle", {117, 55, 99, 10}, box});
    c.push_back({-1, ControlKind::GroupBox, "Professional Features", {4, 87, 240, 54}});
    c.push_back({IDC_VRS_CLARITY, ControlKind::CheckBox, "Advanced clarity", {11, 99, 99, 10}, box});
    c.push_back({IDC_VRS_ROTATE, ControlKind::CheckBox, "AutoOrientation", {11, 113, 99, 10}, box});
    c.push_back({IDC_VRS_COLORDETECT, ControlKind::CheckBox, "Auto detect color", {11, 127, 99, 10}, box});
    c.push_back({IDC_VRS_BLANKPAGE, ControlKind::CheckBox, "Skip blank originals", {117, 99, 99, 10}, box});
    c.push_back({IDC_VRS_BGSMOOTHING, ControlKind::CheckBox, "Background smoothing", {117, 113, 99, 10}, box});
    return t;
}

// A check box and the record field it shows.
struct BoxField {
    int id;
    LONG _KFVRSCONFIG::*field;
};
// Loading, enabling, saving and click handling all loop over this table. A check box that is in
// the template but not here would be neither filled nor stored, and its clicks would go to the
// base class.
constexpr std::array<BoxField, 10> kBoxes{{
    {IDC_VRS_AUTOCROP, &_KFVRSCONFIG::AutoCrop},
    {IDC_VRS_DESKEW, &_KFVRSCONFIG::AutoDeskew},
    {IDC_VRS_BRIGHTNESS, &_KFVRSCONFIG::AutoBrightness},
    {IDC_VRS_EDGECLEANUP, &_KFVRSCONFIG::EdgeCleanup},
    {IDC_VRS_DESPECKLE, &_KFVRSCONFIG::Despeckle},
    {IDC_VRS_CLARITY, &_KFVRSCONFIG::AdvClarity},
    {IDC_VRS_ROTATE, &_KFVRSCONFIG::AutoRotate},
    {IDC_VRS_COLORDETECT, &_KFVRSCONFIG::ColorDetect},
    {IDC_VRS_BLANKPAGE, &_KFVRSCONFIG::BlankPageDel},
    {IDC_VRS_BGSMOOTHING, &_KFVRSCONFIG::BGSmoothing},
}};

// The profile properties read into the record, in the order they are asked for.
struct ProfileProperty {
    const char* name;
    LONG _KFVRSCONFIG::*field;
};
// Covers the same ten fields as kBoxes, so picking a profile can set each of the boxes. The names
// belong to the engine's profiles and differ from the fields: "BlackBorder" fills EdgeCleanup, not
// BlackBG.
constexpr std::array<ProfileProperty, 10> kProfileProperties{{
    {"AutoBrightnessEnable", &_KFVRSCONFIG::AutoBrightness},
    {"GrayscaleDeskew", &_KFVRSCONFIG::AutoDeskew},
    {"DespecEnable", &_KFVRSCONFIG::Despeckle},
    {"BlackBorder", &_KFVRSCONFIG::EdgeCleanup},
    {"AutoOrientationEnable", &_KFVRSCONFIG::AutoRotate},
    {"BlankPageDeletionEnable", &_KFVRSCONFIG::BlankPageDel},
    {"AdvancedThresholdEnable", &_KFVRSCONFIG::AdvClarity},
    {"ColorDetectEnable", &_KFVRSCONFIG::ColorDetect},
    {"BackgroundBleachEnable", &_KFVRSCONFIG::BGSmoothing},
    {"CropEnable", &_KFVRSCONFIG::AutoCrop},
}};

// A standard profile's shown text, or the stored name as it is.
std::string shownName(const std::string& stored)
{
    if (stored == kNoVrsName) return kf::shared::LoadResourceString(kNoVrsTextId);
    if (stored == kDefaultName) return kf::shared::LoadResourceString(kDefaultTextId);
    if (stored == kMyDefaultName) return kf::shared::LoadResourceString(kMyDefaultTextId);
    return stored;
}

// The reverse of shownName. It compares with the resource strings as they are loaded now, so it
// has to run under the same resource module that filled the list.
std::string storedName(const std::string& shown)
{
    if (shown == kf::shared::LoadResourceString(kNoVrsTextId)) return kNoVrsName;
    if (shown == kf::shared::LoadResourceString(kDefaultTextId)) return kDefaultName;
    if (shown == kf::shared::LoadResourceString(kMyDefaultTextId)) return kMyDefaultName;
    return shown;
}

bool endsWithCps(const std::string& fileName)
{
    // The size must be above 4, so a file named just ".cps", which would give an empty profile
    // name, does not pass; "A.CPS" does.
    return fileName.size() > 4 && kf::core::equalsNoCase(std::string_view(fileName).substr(fileName.size() - 4), ".cps");
}

// The profile names of the folder's ".cps" files, in the order the file system gives them. A name that
// the record cannot hold whole, or that would break the settings string apart, names no usable profile:
// it is left out with a warning rather than cut.
std::vector<std::string> profileNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // Errors go into the variable instead of being thrown: a folder that cannot be opened gives an
    // empty list, and a listing that breaks off keeps the names found so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error)) continue;
        const std::string file = it->path().filename().string();
        if (!endsWithCps(file)) continue;
        const std::string name = file.substr(0, file.find('.'));
        if (name.size() > kProfileNameCapacity || name.find_first_of("=;/") != std::string::npos) {
            kf::core::logWarning("VRS settings: the profile file \"" + file + "\" is left out: its name is too long or holds \"=\", \";\" or \"/\"");
            continue;
        }
        names.push_back(name);
    }
    return names;
}

} // namespace

// Either object may fail to be created, and the results are not checked here; the methods that use
// m_info and m_vrs test them for null. The record starts from the engine object's defaults, which
// hold until onInitDialog reads a configuration.
CKeyfoldVRSConfig::CKeyfoldVRSConfig()
    : ConfigurePage(makeTemplate(), PageResources{kTitleId, 0, 0, 0}, std::string())
{
    kf::shared::SetResourceModule("VrsBridge");
    CoCreateInstance(CLSID_VRSInfoKF, nullptr, CLSCTX_ALL, IVrsInfo::iid, m_info.putVoid());
    CoCreateInstance(CLSID_KeyfoldVRS, nullptr, CLSCTX_ALL, IKeyfoldVRS::iid, m_vrs.putVoid());
    if (m_vrs) m_vrs->GetDefaultVRSSetting(&m_record);
}

// An id that the string table does not have gives an empty string.
std::string CKeyfoldVRSConfig::pageString(unsigned id) const
{
    return kf::core::StringTable::forModule("VrsBridge").text(id).value_or(std::string());
}

// The early returns leave m_filled false, which makes applyPage and the change notice pass this
// page by. The order matters: the record must be read before the color mode is worked out, and the
// scanner's name and feeder must be known before LoadControls filters the list and enables the
// boxes.
bool CKeyfoldVRSConfig::onInitDialog()
{
    ConfigurePage::onInitDialog();
    staticControl(IDC_VRS_ICON).setIcon(Image::resource("VrsBridge", 201));
    // The store is whichever object answers for it; another object counts as none.
    m_store = findObject<IKeyfoldConfig>();
    if (!m_store) return true;
    if (FAILED(m_store->GetActiveConfig(&m_config)) || !m_config) {
        m_config = nullptr;
        return true;
    }
    const std::string settings = kf::core::fieldText(m_config->VRSConfig);
    if (m_vrs) m_vrs->GetVRSConfig(&m_record, settings);
    // Items that this page does not know are kept aside, so that SaveControls can append them
    // again and saving does not lose them.
    m_unknownItems = SplitUnknownItems(settings);

    // Without a device the page is still filled; the scanner's name, feeder and background members
    // then keep the values they had before.
    if (auto device = kf::shared::ScannerDevice::create(m_config->hwguid)) {
        try {
            const _KFSCANINFO info = device->GetScanInfo();
            m_blackBackground = (static_cast<DWORD>(info.SupportedDataTypes) & KFSCANMODE_BLACK_BG) != 0;
            m_scannerName = device->GetDeviceName();
            m_sheetFed = info.ScanHardware == KFSCANHRDW_SHEETFED;
        } catch (const kf::core::HResultError& e) {
            // Without the scanner's capabilities the page cannot show the choices; it stays unfilled and
            // writes nothing.
            kf::core::logWarning(std::string("VRS settings: the scanner's capabilities cannot be read: ") + e.what());
            return true;
        }
    }
    m_record.ColorMode = colorMode(m_record.ColorDetect);
    LoadControls();
    m_filled = true;
    return true;
}

// Starts from the record's own mode, which stands when there is no engine object or no
// configuration. Otherwise the configuration's data type decides: data type 4 gives 1, and a
// nonzero colorDetect gives 1 for any type.
LONG CKeyfoldVRSConfig::colorMode(LONG colorDetect) const
{
    LONG mode = m_record.ColorMode;
    if (m_vrs && m_config) m_vrs->GetColorMode(m_config->DataType, colorDetect, &mode);
    return mode;
}

void CKeyfoldVRSConfig::check(int id, bool on) { button(id).setCheck(on ? BST_CHECKED : BST_UNCHECKED); }
bool CKeyfoldVRSConfig::isChecked(int id) { return button(id).getCheck() == BST_CHECKED; }

// No selection counts as entry 0, the one that turns VRS off, which FillProfileList adds first.
int CKeyfoldVRSConfig::selectedEntry()
{
    const int index = comboBox(IDC_VRS_PROFILE).getCurSel();
    return index < 0 ? 0 : index;
}

// Entry 0 is added before anything can fail, so the list has at least that one entry, and the code
// that tests for entry 0 depends on its place.
void CKeyfoldVRSConfig::FillProfileList()
{
    ComboBox& list = comboBox(IDC_VRS_PROFILE);
    list.resetContent();
    list.addString(kf::shared::LoadResourceString(kNoVrsTextId));
    if (!m_info) return;
    BSTR folder;
    if (FAILED(m_info->GetProfileFolder(&folder)) || folder.empty()) return;
    for (const std::string& name : profileNames(folder)) {
        if (kf::core::equalsNoCase(name, kMyDefaultName)) continue;
        if (name.find("Trevalon") != std::string::npos || name.find("Brenholt") != std::string::npos) {
            // Profiles with either of these words in the name are tied to a scanner, and are shown
            // only when the name also contains the connected scanner's. Without a scanner name
            // none of them is listed.
            if (m_scannerName.empty() || name.find(m_scannerName) == std::string::npos) continue;
            // Remembered so that SaveControls can set Certified when this profile is the one
            // chosen.
            m_scannerProfile = name;
            list.addString(name);
        } else if (kf::core::equalsNoCase(name, kDefaultName)) {
            list.addString(kf::shared::LoadResourceString(kDefaultTextId));
        } else {
            list.addString(name);
        }
    }
}

// Carries the record to the controls in a fixed order: the list is filled, an entry is selected,
// UpdateControls enables boxes by that entry and clears fields the mode does not allow, and only
// then are the marks drawn from the corrected record.
void CKeyfoldVRSConfig::LoadControls()
{
    FillProfileList();
    ComboBox& list = comboBox(IDC_VRS_PROFILE);
    const std::string shown = shownName(kf::core::fieldText(m_record.ProfileName));
    int entry = 0;
    for (int i = 0; i < list.getCount(); ++i)
        if (kf::core::equalsNoCase(list.getLBText(i), shown)) {
            entry = i;
            break;
        }
    list.setCurSel(entry);
    UpdateControls();
    // The same rule as in the click handler: orientation cannot be on without straightening.
    if (m_record.AutoRotate) m_record.AutoDeskew = 1;
    if (m_record.DropBGColor) m_record.ColorDetect = 1;
    for (const BoxField& box : kBoxes) check(box.id, m_record.*box.field != 0);
}

void CKeyfoldVRSConfig::EnableControls(bool enable)
{
    for (const BoxField& box : kBoxes) item(box.id).enable(enable);
    // Comes after the loop, so that it overrides what the loop did to this box: a sheet-fed
    // scanner keeps it disabled.
    item(IDC_VRS_BLANKPAGE).enable(enable && !m_sheetFed);
}

// Enables the boxes that make sense for the selected entry and color mode, and clears the record's
// fields for the boxes it disables. It changes no marks. With color detection on, the boxes stay
// as EnableControls left them and no field is cleared, since the color mode is then not fixed
// beforehand.
void CKeyfoldVRSConfig::UpdateControls()
{
    const int entry = selectedEntry();
    EnableControls(entry != 0);
    if (entry == 0 || m_record.ColorDetect) return;
    const LONG mode = colorMode(0);
    const auto enable = [this](std::initializer_list<int> ids, bool on) {
        for (int id : ids) item(id).enable(on);
    };
    if (mode == 1) {
        enable({IDC_VRS_BRIGHTNESS, IDC_VRS_EDGECLEANUP, IDC_VRS_DESPECKLE, IDC_VRS_CLARITY}, false);
        enable({IDC_VRS_BGSMOOTHING}, true);
        m_record.AutoBrightness = m_record.EdgeCleanup = m_record.Despeckle = m_record.AdvClarity = 0;
    } else if (mode == 2) {
        enable({IDC_VRS_BRIGHTNESS, IDC_VRS_BGSMOOTHING}, true);
        enable({IDC_VRS_EDGECLEANUP, IDC_VRS_DESPECKLE, IDC_VRS_CLARITY}, false);
        m_record.EdgeCleanup = m_record.Despeckle = m_record.AdvClarity = 0;
    } else if (mode == 3) {
        enable({IDC_VRS_BRIGHTNESS, IDC_VRS_EDGECLEANUP, IDC_VRS_DESPECKLE, IDC_VRS_CLARITY}, true);
        enable({IDC_VRS_BGSMOOTHING}, false);
        m_record.BGSmoothing = 0;
    }
    // Edge cleanup needs cropping, and cropping needs straightening. A record with only
    // EdgeCleanup set leaves here with all three set; one with only AutoCrop set leaves with two.
    if (m_record.EdgeCleanup) m_record.AutoDeskew = m_record.AutoCrop = 1;
    if (m_record.AutoCrop) m_record.AutoDeskew = 1;
}

void CKeyfoldVRSConfig::ReadProfileProperties(const std::string& profile)
{
    if (!m_info) return;
    for (const ProfileProperty& property : kProfileProperties) {
        LONG value = 0;
        // A property that cannot be read leaves the field as it was. Values become plain flags: 5
        // is stored as 1, while 0 and -1 are stored as 0.
        if (SUCCEEDED(m_info->GetProfileProperty(profile, property.name, &value))) m_record.*property.field = value > 0 ? 1 : 0;
    }
}

// Keeps the marks consistent at each click: cropping, edge cleanup and orientation each need
// straightening, and edge cleanup also needs cropping. Ticking a box ticks what it needs, and
// clearing one clears what depends on it.
void CKeyfoldVRSConfig::onCheckBoxClicked(int id)
{
    const bool on = isChecked(id);
    switch (id) {
    case IDC_VRS_AUTOCROP:
        if (on) check(IDC_VRS_DESKEW, true);
        else check(IDC_VRS_EDGECLEANUP, false);
        break;
    case IDC_VRS_DESKEW:
        // Straightening is the base of the other three, so all of them go when it is cleared.
        if (!on) {
            check(IDC_VRS_EDGECLEANUP, false);
            check(IDC_VRS_ROTATE, false);
            check(IDC_VRS_AUTOCROP, false);
        }
        break;
    case IDC_VRS_EDGECLEANUP:
        if (on) {
            check(IDC_VRS_DESKEW, true);
            check(IDC_VRS_AUTOCROP, true);
        }
        break;
    case IDC_VRS_ROTATE:
        if (on) check(IDC_VRS_DESKEW, true);
        break;
    case IDC_VRS_COLORDETECT:
        // The record has to be set first, since UpdateControls reads ColorDetect from it and not
        // from the check box.
        m_record.ColorDetect = on ? 1 : 0;
        UpdateControls();
        break;
    default: break;
    }
    setDirty(true);
}

void CKeyfoldVRSConfig::onCommand(int id, int code)
{
    if (id == IDC_VRS_PROFILE && code == CBN_SELCHANGE) {
        const std::string name = storedName(comboBox(IDC_VRS_PROFILE).getLBText(selectedEntry()));
        // The name must be in the record before LoadControls runs, because that empties the list
        // and finds the entry again by the record's name.
        kf::core::copyToFieldTruncated(m_record.ProfileName, sizeof m_record.ProfileName, name);
        ReadProfileProperties(name);
        LoadControls();
        item(IDC_VRS_AUTOCROP).setFocus();
        setDirty(true);
        return;
    }
    if (code == BN_CLICKED) {
        // Clicks on controls outside the table fall through to the base class.
        for (const BoxField& box : kBoxes)
            if (box.id == id) return onCheckBoxClicked(id);
    }
    ConfigurePage::onCommand(id, code);
}

// Gives one of three results: an empty string when VRS is off, the composed settings, or no value
// when the failure has already been shown to the user. The record is rebuilt from the controls on
// the way.
std::optional<std::string> CKeyfoldVRSConfig::SaveControls()
{
    const LONG speckle = m_record.SpeckleSize;
    m_record = _KFVRSCONFIG{};
    // Turning VRS off clears each field but the speckle size, which is carried over the reset.
    m_record.SpeckleSize = speckle;
    const int entry = selectedEntry();
    if (entry == 0) return std::string();

    const std::string name = storedName(comboBox(IDC_VRS_PROFILE).getLBText(entry));
    kf::core::copyToFieldTruncated(m_record.ProfileName, sizeof m_record.ProfileName, name);
    m_record.Certified = !m_scannerProfile.empty() && name == m_scannerProfile ? 1 : 0;
    for (const BoxField& box : kBoxes) m_record.*box.field = isChecked(box.id) ? 1 : 0;
    // The box is disabled for a sheet-fed scanner but may still carry a mark from the profile, so
    // the field is cleared whatever it shows.
    if (m_sheetFed) m_record.BlankPageDel = 0;

    // The scanner's own size is taken first; if a range is known and has a pair for the configured
    // resolution, that pair's size replaces it.
    LONG size = 0;
    kf::shared::GetProfileSpeckleSize(m_scannerName, &size);
    m_record.SpeckleSize = size;
    std::string range;
    kf::shared::GetProfileSpeckleRange(m_scannerName, &range);
    if (!range.empty()) {
        // Whole pairs only: the resolution 50 does not take the pair of 150.
        if (const auto found = speckleSizeForResolution(range, std::to_string(m_config->Xresolution))) m_record.SpeckleSize = *found;
    }
    m_record.BlackBG = m_blackBackground ? 1 : 0;
    // The reset above cleared the mode, so it is worked out again from the color detection just
    // read from its box.
    m_record.ColorMode = colorMode(m_record.ColorDetect);

    BSTR composed;
    if (!m_vrs || FAILED(m_vrs->SetVRSConfig(m_record, &composed))) {
        storeFailed(E_INVALIDARG);
        return std::nullopt;
    }
    std::string settings = composed;
    if (!range.empty()) settings += "SpeckleRange=" + range + ";";
    // The kept items are the first to give way. With room for 1000 characters, settings of 900 and
    // kept items of 150 would make 1050, so just the 900 are stored; settings of 1001 are refused
    // as a whole, because a cut string could end in the middle of an item.
    if (settings.size() + m_unknownItems.size() <= kVrsConfigCapacity) return settings + m_unknownItems;
    if (!m_unknownItems.empty())
        kf::core::logWarning("VRS settings: the kept items \"" + m_unknownItems + "\" no longer fit the configuration and are dropped");
    if (settings.size() <= kVrsConfigCapacity) return settings;
    kf::core::logWarning("VRS settings: the settings string is longer than the configuration holds; nothing is written");
    storeFailed(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    return std::nullopt;
}

// A clean page, an unfilled page and one without a configuration succeed without writing.
HRESULT CKeyfoldVRSConfig::applyPage()
{
    if (!isDirty() || !m_filled || !m_config) return S_OK;
    const auto settings = SaveControls();
    if (!settings) return S_OK; // told the user; the page stays dirty
    // The whole field is zeroed first, so a shorter string leaves no end of the longer one behind
    // it.
    std::fill(std::begin(m_config->VRSConfig), std::end(m_config->VRSConfig), '\0');
    kf::core::copyToField(m_config->VRSConfig, *settings);
    m_config->flags |= KFCNFGFLAG_SAVE;
    setDirty(false);
    // Sent after the configuration holds the new text, so that a page that reads it on this notice
    // sees the new settings.
    if (Frame* f = frame()) f->broadcast(WM_NOTIFYCONFIGCHANGE, 0, 0);
    return S_OK;
}

// The configuration's data type may have changed, and the color mode with it, so the mode is
// worked out again and the controls are reloaded. An unfilled page leaves the notice to the base
// class.
LRESULT CKeyfoldVRSConfig::onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFYCONFIGCHANGE && m_filled) {
        m_record.ColorMode = colorMode(m_record.ColorDetect);
        LoadControls();
        return 0;
    }
    return ConfigurePage::onUserMessage(message, wParam, lParam);
}

HRESULT CKeyfoldVRSConfig::Help(std::string_view /*helpDirectory*/)
{
    kf::shared::ShowHelpTopic(kHelpDocument, "");
    // Help can be asked for before the window exists, and there is then no control to take the
    // focus.
    if (isWindow()) item(IDC_VRS_AUTOCROP).setFocus();
    return S_OK;
}

// Only notes that F1 was pressed and returns false, so the key goes on to its normal handling;
// onHelp reads the note.
bool CKeyfoldVRSConfig::translateAccelerator(const KeyMessage& key)
{
    if ((key.message == WM_KEYDOWN || key.message == WM_KEYUP) && key.key == VK_F1) m_helpKey = true;
    return false;
}

// Help asked for with F1 opens the whole document, other requests get the base class's help. The
// flag is cleared before the topic is shown, so one key press counts for one request.
bool CKeyfoldVRSConfig::onHelp(const HelpInfo& info)
{
    if (m_helpKey) {
        m_helpKey = false;
        return kf::shared::ShowHelpTopic(kHelpDocument, "");
    }
    return ConfigurePage::onHelp(info);
}

// Gives each control of the page its number in the help; 0 stands for a control without a topic,
// such as the icon and the group boxes.
unsigned CKeyfoldVRSConfig::helpTopic(int controlId) const
{
    switch (controlId) {
    case IDC_VRS_PROFILE: return 12300;
    case IDC_VRS_AUTOCROP: return 12301;
    case IDC_VRS_DESKEW: return 12302;
    case IDC_VRS_BRIGHTNESS: return 12303;
    case IDC_VRS_EDGECLEANUP: return 12304;
    case IDC_VRS_DESPECKLE: return 12305;
    case IDC_VRS_CLARITY: return 12307;
    case IDC_VRS_ROTATE: return 12308;
    case IDC_VRS_COLORDETECT: return 12309;
    case IDC_VRS_BLANKPAGE: return 12310;
    case IDC_VRS_BGSMOOTHING: return 12311;
    default: return 0;
    }
}

} // namespace kf::vrs
