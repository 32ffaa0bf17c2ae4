/*
 * Runs the configuration page that sets how a printer or fax link lays out its pages. onInitDialog
 * takes the active configuration, fills the device list from its link signatures and loads stored
 * options or defaults. onCommand keeps dependent controls in step and marks the page dirty, and
 * applyPage checks the copies and writes the options to the profile's registry key. m_config and
 * m_devMode carry the configuration and the printer settings between these steps. The device
 * chosen in the list is not saved; it tells printerSetup which queue to ask.
 */
#include "links/devices/DeviceScanProps.h"

#include "interfaces/LinkSignature.h"
#include "links/devices/OutputDevices.h"
#include "links/devices/PrintOptions.h"
#include "links/devices/PrinterSettingsDialog.h"
#include "platform/core/Guid.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/print/PrintSettings.h"
#include "platform/print/Printers.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Messages.h"
#include "shared/HelpDisplay.h"

#include <algorithm>
#include <cstring>

namespace kf::links::devices {

using namespace kf::ui;

namespace {

constexpr const char* kAnchor = "#printer_or_fax_destinations.htm";
constexpr unsigned kCopiesMessage = 113;

std::string devicesText(unsigned id) { return kf::core::StringTable::forModule("Devices").text(id).value_or(std::string()); }
// The field has a fixed size and may be full without a terminator, so the search for its end stops
// at that size.
std::string configText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

} // namespace

DialogTemplate deviceScanPropsTemplate()
{
    DialogTemplate t;
    t.id = 109;
    t.cx = 254;
    t.cy = 140;
    t.style = kChild;
    const auto check = kTabStop | kAutoCheck;
    // The order of the controls matters: kGroup on the fit button starts the radio pair and kGroup
    // on the center box starts the next group, so the two buttons exclude each other and no check
    // box joins them.
    t.controls = {
        {-1, ControlKind::GroupBox, "Page options", {7, 4, 240, 129}},
        {IDC_DEVICE_FIT, ControlKind::RadioButton, "Fit to page, reduce image if necessary", {14, 15, 226, 10}, check | kGroup},
        {IDC_DEVICE_ACTUAL, ControlKind::RadioButton, "Actual size, crop image if necessary", {14, 26, 226, 10}, check},
        {IDC_DEVICE_CENTER, ControlKind::CheckBox, "Center image on page", {14, 37, 226, 10}, check | kGroup},
        {IDC_DEVICE_ASPECT, ControlKind::CheckBox, "Maintain aspect ratio", {14, 48, 226, 10}, check},
        {IDC_DEVICE_AUTOROTATE, ControlKind::CheckBox, "AutoRotate image for best fit", {14, 59, 226, 10}, check},
        {-1, ControlKind::EtchedLine, "", {14, 73, 226, 1}},
        {IDC_DEVICE_COLLATE, ControlKind::CheckBox, "Collate copies:", {14, 80, 100, 10}, check},
        {-1, ControlKind::Static, "Copies:", {130, 81, 50, 8}, kRightText},
        {IDC_DEVICE_COPIES, ControlKind::Edit, "", {185, 79, 55, 12}, kTabStop | kBorder | kDigitsOnly},
        {-1, ControlKind::EtchedLine, "", {14, 96, 226, 1}},
        {IDC_DEVICE_LIST, ControlKind::ComboBox, "", {14, 106, 160, 60}, kTabStop},
        {IDC_DEVICE_ADVANCED, ControlKind::PushButton, "Advanced...", {180, 105, 60, 14}, kTabStop},
    };
    return t;
}

// Keeps a signature only if its second class id is the printer or the fax component and its last
// braced part names an existing queue. With class ids for A and B, "{A}{B}{Laser on LPT1}" gives
// "Laser on LPT1" when there is a queue "laser": the queue's name need only occur in the text, in
// any case.
std::vector<std::string> printerDestinations(std::string_view signatures, const std::vector<std::string>& queues)
{
    std::vector<std::string> found;
    for (const std::string& piece : kf::link::splitSignatures(signatures)) {
        const std::size_t last = piece.rfind('{');
        // A piece whose only "{" is its first character has a class id at most and no name part.
        if (last == std::string::npos || last < 1) continue;
        // The second class id: the "{" found from the third character on, up to the next "}".
        const std::size_t open = piece.find('{', 2);
        const std::size_t close = open == std::string::npos ? std::string::npos : piece.find('}', open);
        if (close == std::string::npos) continue;
        const auto component = GUID::parse(std::string_view(piece).substr(open, close - open + 1));
        if (!component || (*component != CLSID_OutputDevices && *component != CLSID_FaxDevices)) continue;
        const std::size_t end = piece.rfind('}');
        if (end == std::string::npos || end <= last) continue;
        const std::string name = piece.substr(last + 1, end - last - 1);
        const std::string upper = kf::core::toUpper(name);
        const bool known = std::any_of(queues.begin(), queues.end(), [&](const std::string& q) {
            return upper.find(kf::core::toUpper(q)) != std::string::npos;
        });
        // Several signatures can name the same device; it is listed once, at the place where it
        // first appeared.
        if (known && std::find(found.begin(), found.end(), name) == found.end()) found.push_back(name);
    }
    return found;
}

CDeviceScanProps::CDeviceScanProps() : ConfigurePage(deviceScanPropsTemplate(), PageResources{110, 111, 112}, kAnchor) {}

std::string CDeviceScanProps::pageString(unsigned id) const { return devicesText(id); }

HRESULT CDeviceScanProps::Help(std::string_view helpDirectory)
{
    const HRESULT hr = ConfigurePage::Help(helpDirectory);
    // The focus moves even when the help failed. Other success codes are answered as plain S_OK.
    item(IDC_DEVICE_FIT).setFocus();
    return SUCCEEDED(hr) ? S_OK : hr;
}

void CDeviceScanProps::check(int id, bool on) { button(id).setCheck(on ? BST_CHECKED : BST_UNCHECKED); }
bool CDeviceScanProps::checked(int id) { return button(id).getCheck() == BST_CHECKED; }

bool CDeviceScanProps::onInitDialog()
{
    ConfigurePage::onInitDialog();
    // Filling the copies field can raise EN_CHANGE. While this is true, onCommand does not take
    // that for an edit, so opening the page does not make it dirty.
    m_loading = true;
    const auto config = findObject<IKeyfoldConfig>();
    if (config && SUCCEEDED(config->GetActiveConfig(&m_config)) && m_config) {
        std::string signatures = configText(m_config->LinkSignature, sizeof m_config->LinkSignature);
        BSTR stored;
        // A stored list takes the place of the configuration's single signature, even when that
        // list is empty.
        if (SUCCEEDED(config->GetConfigRegistryString("LinkSignatures", &stored))) signatures = stored;
        // The print system is asked once per fill.
        std::vector<std::string> queues;
        for (const auto& queue : kf::print::listQueues()) queues.push_back(queue.name);
        ComboBox& list = comboBox(IDC_DEVICE_LIST);
        for (const std::string& name : printerDestinations(signatures, queues)) list.addString(name);
        list.setCurSel(0);
        // 1 means that a stored profile exists, 0 that there is none yet and the defaults apply.
        // With another value the controls stay as the template made them, and applyPage refuses to
        // save.
        if (m_config->HasLinkConfig == 1) {
            BSTR profiles;
            if (SUCCEEDED(config->GetLinkCustomProfile(&profiles)))
                loadPrintOptions(profiles + "\\" + configText(m_config->LinkConfig, sizeof m_config->LinkConfig));
        } else if (m_config->HasLinkConfig == 0) {
            edit(IDC_DEVICE_COPIES).setText("1");
            check(IDC_DEVICE_FIT, false);
            check(IDC_DEVICE_ACTUAL, true);
            check(IDC_DEVICE_ASPECT, true);
            // Actual size goes with a ticked and locked aspect box, the same state that a click on
            // that button produces.
            item(IDC_DEVICE_ASPECT).enable(false);
            check(IDC_DEVICE_AUTOROTATE, true);
            check(IDC_DEVICE_CENTER, true);
        }
    }
    m_loading = false;
    return true;
}

void CDeviceScanProps::loadPrintOptions(const std::string& keyPath)
{
    const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, keyPath);
    if (!key) return;
    const auto copies = key->readValue("kfDevice_Copies");
    // The number of copies is kept as text; a missing value or one of another type shows as 1.
    edit(IDC_DEVICE_COPIES).setText(copies && copies->type == REG_SZ ? copies->text().value_or("1") : "1");
    const auto flag = [&](const char* name) { return key->readDword(name).value_or(0) != 0; };
    check(IDC_DEVICE_CENTER, flag("kfDevice_Center2Page"));
    check(IDC_DEVICE_COLLATE, flag("kfDevice_CollateCopies"));
    check(IDC_DEVICE_ASPECT, flag("kfDevice_MaintainAspect"));
    check(IDC_DEVICE_AUTOROTATE, flag("kfDevice_AutoRotate"));
    // Both buttons follow from this one flag, so they cannot contradict each other.
    const bool fit = flag("kfDevice_Fitt2Page");
    check(IDC_DEVICE_FIT, fit);
    check(IDC_DEVICE_ACTUAL, !fit);
    item(IDC_DEVICE_ASPECT).enable(fit);
    PrintOptions options;
    ReadPrintOptions(options, keyPath);
    m_devMode = options.DevMode;
    // applyPage does not write empty settings, so the stored bytes stay untouched until new
    // settings are chosen in the dialog.
    if (options.DevModeSize != 0 && m_devMode.empty())
        kf::core::logWarning("device page: the printer settings in " + keyPath + " are not of their stored size; they are not used");
}

void CDeviceScanProps::onCommand(int id, int code)
{
    switch (id) {
    case IDC_DEVICE_FIT:
        if (code == BN_CLICKED) {
            // Only the lock is lifted; the tick stays. Coming from actual size, the box is
            // therefore still ticked.
            item(IDC_DEVICE_ASPECT).enable(true);
            setDirty(true);
        }
        return;
    case IDC_DEVICE_ACTUAL:
        if (code == BN_CLICKED) {
            check(IDC_DEVICE_ASPECT, true);
            item(IDC_DEVICE_ASPECT).enable(false);
            setDirty(true);
        }
        return;
    case IDC_DEVICE_CENTER:
    case IDC_DEVICE_ASPECT:
    case IDC_DEVICE_COLLATE:
    case IDC_DEVICE_AUTOROTATE:
        if (code == BN_CLICKED) setDirty(true);
        return;
    case IDC_DEVICE_COPIES:
        if (code == EN_CHANGE && !m_loading) setDirty(true);
        return;
    case IDC_DEVICE_ADVANCED:
        if (code == BN_CLICKED) printerSetup();
        return;
    default:
        ConfigurePage::onCommand(id, code);
    }
}

void CDeviceScanProps::printerSetup()
{
    ComboBox& list = comboBox(IDC_DEVICE_LIST);
    const int selected = list.getCurSel();
    if (selected < 0) return;
    const std::string destination = list.getLBText(selected);
    // The queue: its exact name first, else the first whose upper-cased name the destination holds.
    const auto queues = kf::print::listQueues();
    const kf::print::PrintQueue* queue = nullptr;
    for (const auto& q : queues)
        if (q.name == destination) queue = &q;
    // The destination may hold more than the queue's name: "Laser on LPT1" finds the queue
    // "laser".
    const std::string upper = kf::core::toUpper(destination);
    for (const auto& q : queues)
        if (!queue && upper.find(kf::core::toUpper(q.name)) != std::string::npos) queue = &q;
    if (!queue) {
        kf::core::logWarning("device page: no print queue for \"" + destination + "\"");
        return;
    }
    std::vector<kf::print::PrinterOptionChoices> choices;
    try {
        choices = kf::print::printerOptionChoices(queue->name);
    } catch (...) {
        const HRESULT hr = kf::core::hresultFromCurrentException("device page: the settings of " + queue->name);
        messageBox(window(), "The settings of \"" + queue->name + "\" cannot be read (" + kf::core::messageForHResult(hr) + ").",
                   window().text(), MB_OK | MB_ICONERROR);
        return;
    }
    // The held settings count only when they were chosen for the driver the queue has now.
    kf::print::JobOptions start;
    // Otherwise start stays empty and the dialog opens without earlier choices, since the options
    // of one driver need not exist in another.
    if (const auto held = kf::print::decodePrintSettings(m_devMode); held && held->driver == queue->makeAndModel)
        start = kf::print::parseJobOptions(held->options);
    PrinterSettingsDialog dialog(std::move(choices), start);
    // Leaving the dialog without OK changes neither the held settings nor the dirty mark.
    if (dialog.doModal(window()) != IDOK) return;
    // The driver is stored along with the options; the comparison above depends on it the next
    // time the dialog opens.
    m_devMode = kf::print::encodePrintSettings({queue->makeAndModel, optionsText(dialog.chosen())});
    setDirty(true);
}

bool CDeviceScanProps::translateAccelerator(const KeyMessage& key)
{
    // The mark lets onHelp tell the F1 key from other requests for help: F1 opens the topic of the
    // whole page, the rest go to the base class. onHelp clears it, so it counts for one request.
    if (key.message == WM_KEYDOWN && key.key == VK_F1) m_f1 = true;
    return ConfigurePage::translateAccelerator(key);
}

bool CDeviceScanProps::onHelp(const HelpInfo& info)
{
    if (m_f1) {
        m_f1 = false;
        return kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, kAnchor);
    }
    return ConfigurePage::onHelp(info);
}

unsigned CDeviceScanProps::helpTopic(int controlId) const
{
    // The group box, the lines and the "Copies:" label share the id -1 and have no topic, which is
    // answered as 0.
    switch (controlId) {
    case IDC_DEVICE_FIT: return 36865;
    case IDC_DEVICE_ACTUAL: return 36866;
    case IDC_DEVICE_CENTER: return 36867;
    case IDC_DEVICE_ASPECT: return 36868;
    case IDC_DEVICE_AUTOROTATE: return 36869;
    case IDC_DEVICE_COLLATE: return 36870;
    case IDC_DEVICE_COPIES: return 36871;
    case IDC_DEVICE_ADVANCED: return 36872;
    case IDC_DEVICE_LIST: return 36873;
    default: return 0;
    }
}

HRESULT CDeviceScanProps::applyPage()
{
    if (!isDirty()) return S_OK;
    const auto config = findObject<IKeyfoldConfig>();
    if (!config || !m_config) {
        setDirty(false);
        return S_OK;
    }
    // A copies text that prints nothing, or that no printer takes, is refused before anything is saved.
    const std::string copies = edit(IDC_DEVICE_COPIES).text();
    const auto count = parseCopies(copies);
    // An empty text, "2a" and "0" are refused, while "3" passes. The page stays dirty after a
    // refusal, so the next apply checks the text again.
    if (copies.empty() || copies.find_first_not_of("0123456789") != std::string::npos || !count || *count == 0) {
        edit(IDC_DEVICE_COPIES).showBalloonTip("", devicesText(kCopiesMessage));
        return E_FAIL;
    }
    std::string profile;
    if (m_config->HasLinkConfig == 0) {
        profile = GUID::create().toString();
        // The first and last character of the id's text, its braces, become asterisks, so the key
        // is named in the form *...*.
        profile.front() = '*';
        profile.back() = '*';
    } else if (m_config->HasLinkConfig == 1) {
        profile = configText(m_config->LinkConfig, sizeof m_config->LinkConfig);
    } else {
        kf::core::logWarning("device page: nothing saved, the configuration's link settings flag is " + std::to_string(m_config->HasLinkConfig));
        setDirty(false);
        return S_OK;
    }
    BSTR profiles;
    HRESULT hr = config->GetLinkCustomProfile(&profiles);
    const std::string path = profiles + "\\" + profile;
    bool created = false;
    kf::registry::Key key;
    std::vector<kf::registry::Value> before;
    try {
        // The answer of GetLinkCustomProfile is checked only here, inside the try, so that its
        // failure takes the same way out as a failed write. The key is still empty then, and the
        // handler has nothing to restore.
        kf::core::throwIfFailed(hr);
        key = kf::registry::Key::create(HKEY_CURRENT_USER, path, &created);
        // Taken before the first write, as this is what the handler puts back. For a key made just
        // now it does not matter, because that key is deleted whole.
        before = key.values();
        key.writeString("kfDevice_Copies", copies);
        key.writeDword("kfDevice_Fitt2Page", checked(IDC_DEVICE_FIT) ? 1 : 0);
        key.writeDword("kfDevice_ActualSize", checked(IDC_DEVICE_ACTUAL) ? 1 : 0);
        key.writeDword("kfDevice_Center2Page", checked(IDC_DEVICE_CENTER) ? 1 : 0);
        key.writeDword("kfDevice_MaintainAspect", checked(IDC_DEVICE_ASPECT) ? 1 : 0);
        key.writeDword("kfDevice_CollateCopies", checked(IDC_DEVICE_COLLATE) ? 1 : 0);
        key.writeDword("kfDevice_AutoRotate", checked(IDC_DEVICE_AUTOROTATE) ? 1 : 0);
        // The bytes and their size belong together: on loading, settings that are not of their
        // stored size are not used.
        if (!m_devMode.empty()) {
            key.writeBinary("kfDevice_DevMode", m_devMode.data(), m_devMode.size());
            key.writeDword("kfDevice_DevModeSize", static_cast<DWORD>(m_devMode.size()));
        }
    } catch (...) {
        hr = kf::core::hresultFromCurrentException("device page: saving " + path);
        // The key goes back as it was: made anew, it goes; else its values return.
        try {
            if (key && created) {
                // The open key is let go before its tree is deleted. Deletion goes through the
                // parent: the path is cut at its last backslash, and what follows it, the
                // profile's name, is the subkey to remove.
                key = kf::registry::Key();
                const std::size_t cut = path.rfind('\\');
                kf::registry::Key::open(HKEY_CURRENT_USER, path.substr(0, cut), KEY_ALL_ACCESS).deleteTree(path.substr(cut + 1));
            } else if (key) {
                // First all present values go, so that none added by the failed save survives;
                // then the old ones return as raw bytes with their own types.
                for (const auto& value : key.values()) key.deleteValue(value.name);
                for (const auto& value : before) key.writeBinary(value.name, value.data.data(), value.data.size(), value.type);
            }
        } catch (...) {
            // A failure while restoring does not replace hr, which keeps the reason the save
            // itself failed.
            kf::core::hresultFromCurrentException("device page: restoring " + path);
        }
        storeFailed(hr);
        return S_OK;
    }
    // The configuration is pointed at the profile only after every write has succeeded, so a
    // failed save leaves it as it was.
    m_config->HasLinkConfig = 1;
    std::memset(m_config->LinkConfig, 0, sizeof m_config->LinkConfig);
    // At most one character less than the field's size is copied over the zeros, so the name
    // always has a terminator.
    profile.copy(m_config->LinkConfig, sizeof m_config->LinkConfig - 1);
    m_config->flags |= KFCNFGFLAG_SAVE;
    setDirty(false);
    return S_OK;
}

} // namespace kf::links::devices
