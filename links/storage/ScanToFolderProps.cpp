/*
 * Runs the dialog page on which one scan configuration chooses its folder layout, storage folder
 * and opening of the folder. onInitDialog picks the registry key to read and fillTree loads the
 * settings from it; the command and notify handlers then change the members and mark the page
 * dirty, and applyPage writes them to the configuration's profile key. m_saved is the location
 * last read or written, m_current the last one accepted in the field, and the field is put back to
 * one of them when an input is refused. applyPage relies on the configuration record that
 * onInitDialog fetched.
 */
#include "links/storage/ScanToFolderProps.h"

#include "links/framework/LinkDialogUtil.h"
#include "links/framework/pages/ConfigurationKey.h"
#include "links/storage/StorageLocation.h"
#include "platform/core/Files.h"
#include "platform/core/Guid.h"
#include "platform/core/Log.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/Messages.h"
#include "shared/HelpDisplay.h"

#include <cstring>

namespace kf::links::storage {

using namespace kf::ui;

namespace {

constexpr const char* kAnchor = "#transfer_to_storage.htm";
// Characters a typed location may not hold (string 1015 lists them).
constexpr std::string_view kForbidden = kIllegalLocationCharacters;

// strnlen stops at the field's size, so a field filled to its last byte without a terminator is
// not read past its end.
std::string configText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

} // namespace

DialogTemplate scanToFolderTemplate()
{
    // The controls with id -1 are a frame and a label that no handler addresses; the others carry
    // the ids used throughout the page.
    DialogTemplate t;
    t.id = 108;
    t.cx = 250;
    t.cy = 143;
    t.style = kChild;
    t.controls = {
        {-1, ControlKind::GroupBox, "Select folder and transfer options", {7, 4, 236, 132}},
        {IDC_STORAGE_TREE, ControlKind::TreeView, "", {14, 16, 222, 60}, kTabStop | kBorder | kHasButtons},
        {-1, ControlKind::Static, "Storage location", {14, 82, 160, 8}},
        {IDC_STORAGE_LOCATION, ControlKind::Edit, "", {14, 93, 170, 12}, kTabStop | kBorder},
        {IDC_STORAGE_BROWSE, ControlKind::PushButton, "Browse", {189, 92, 47, 14}, kTabStop},
        {IDC_STORAGE_OPEN_FOLDER, ControlKind::CheckBox, "Open storage folder when scan is complete", {14, 115, 222, 10}, kTabStop | kAutoCheck},
    };
    return t;
}

CScanToFolderProps::CScanToFolderProps()
    : ConfigurePage(scanToFolderTemplate(), PageResources{109, 105, 0}, kAnchor) {}

HRESULT CScanToFolderProps::Help(std::string_view helpDirectory)
{
    // Focus goes to the tree whether or not the help opened. Any success code is reduced to S_OK,
    // while a failure passes through unchanged.
    const HRESULT hr = ConfigurePage::Help(helpDirectory);
    item(IDC_STORAGE_TREE).setFocus();
    return SUCCEEDED(hr) ? S_OK : hr;
}

bool CScanToFolderProps::onInitDialog()
{
    ConfigurePage::onInitDialog();
    edit(IDC_STORAGE_LOCATION).limitText(static_cast<int>(kMaxLocationBytes));
    if (const auto config = findObject<IKeyfoldConfig>(); config && SUCCEEDED(config->GetActiveConfig(&m_config)) && m_config) {
        const std::string signature = configText(m_config->LinkSignature, sizeof m_config->LinkSignature);
        // The flag decides whose settings are shown. With 1 the configuration has its own profile,
        // and the key is the profiles path plus the stored name; with 0 it still follows the
        // link's global settings under the broker's container. In each failing case m_settingsKey
        // stays empty, and fillTree then shows only the heading.
        if (m_config->HasLinkConfig == 1) {
            BSTR profiles;
            const std::string name = configText(m_config->LinkConfig, sizeof m_config->LinkConfig);
            // The stored name is outside data: joined to the path unchecked, a "\" in it would reach keys
            // outside the link profiles.
            if (!kf::links::pages::IsConfigurationKeyName(name))
                kf::core::logWarning("storage page: the configuration's link settings name \"" + name.substr(0, 60) +
                                     "\" is no key name; its settings are not shown");
            else if (SUCCEEDED(config->GetLinkCustomProfile(&profiles)))
                m_settingsKey = profiles + "\\" + name;
        } else if (m_config->HasLinkConfig == 0) {
            if (const auto container = brokerContainer(signature)) m_settingsKey = *container + "\\Storage";
        } else {
            kf::core::logWarning("storage page: the configuration's link settings flag " + std::to_string(m_config->HasLinkConfig) +
                                 " is neither 0 nor 1; the page shows no settings and saves none");
        }
    }
    // Filled only while there are no options, so a second initialisation does not add the heading
    // and choices twice.
    if (m_options.empty()) fillTree();
    return true;
}

void CScanToFolderProps::fillTree()
{
    TreeView& tree = treeView(IDC_STORAGE_TREE);
    const TreeItem heading = m_options.addHeading(tree, IDS_HEADING_LAYOUT, kImageLayout);
    if (m_settingsKey.empty()) return;
    try {
        auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, m_settingsKey, KEY_READ | KEY_WRITE);
        if (!key) return;
        std::optional<std::string> location = readLocation(*key, m_settingsKey);
        std::optional<DWORD> open = key->readDword(kOpenFolderValue);
        // Each value falls back on its own: a profile with a location but no open flag keeps its
        // location and takes only the flag from the global key.
        if (!location || !open) {
            // The link's global values stand in for what the profile lacks.
            const auto container = brokerContainer(configText(m_config->LinkSignature, sizeof m_config->LinkSignature));
            if (container) {
                if (auto global = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, *container + "\\Storage\\Storage")) {
                    if (!location) location = readLocation(*global, *container + "\\Storage\\Storage");
                    if (!open) open = global->readDword(kOpenFolderValue);
                }
            }
        }
        // The saved location first: the field's change that follows is then no edit.
        m_saved = m_current = location.value_or(std::string());
        showLocation(m_saved);
        // Only a stored 1 ticks the box; a missing value or any other number leaves it clear.
        m_openFolder = open.value_or(0) == 1;
        button(IDC_STORAGE_OPEN_FOLDER).setCheck(m_openFolder ? BST_CHECKED : BST_UNCHECKED);
        m_options.addLayoutChoices(tree, heading, *key);
    } catch (...) {
        // A read that throws is logged and ends the filling; what was set before it stays on the
        // page.
        kf::core::hresultFromCurrentException("storage page: reading " + m_settingsKey);
    }
}

// Setting the text raises EN_CHANGE just as typing does. The flag is up only during the call, so
// that onCommand does not take the page's own change for an edit and mark the page dirty.
void CScanToFolderProps::showLocation(const std::string& text)
{
    m_settingText = true;
    edit(IDC_STORAGE_LOCATION).setText(text);
    m_settingText = false;
}

void CScanToFolderProps::onCommand(int id, int code)
{
    if (id == IDC_STORAGE_LOCATION && code == EN_CHANGE && !m_settingText) {
        locationTyped();
    } else if (id == IDC_STORAGE_LOCATION && code == EN_KILLFOCUS) {
        const std::string text = edit(IDC_STORAGE_LOCATION).text();
        // On leaving the field the text is cut to the allowed length and completed. It is set
        // directly and not through showLocation, because the change must reach locationTyped to be
        // checked and stored.
        const std::string joined = JoinFolderPath(text.substr(0, kMaxLocationBytes));
        if (joined != text) edit(IDC_STORAGE_LOCATION).setText(joined); // runs the check of a typed text
    } else if (id == IDC_STORAGE_BROWSE && code == BN_CLICKED) {
        browse();
    } else if (id == IDC_STORAGE_OPEN_FOLDER && code == BN_CLICKED) {
        const bool open = button(IDC_STORAGE_OPEN_FOLDER).getCheck() == BST_CHECKED;
        if (open != m_openFolder) {
            m_openFolder = open;
            setDirty(true);
        }
    } else {
        ConfigurePage::onCommand(id, code);
    }
}

void CScanToFolderProps::locationTyped()
{
    const std::string text = edit(IDC_STORAGE_LOCATION).text();
    // Folders differ by case: only the exact saved text is the saved location.
    if (text == m_saved) {
        m_current = m_saved;
        // Going back to the saved text does not clear the dirty mark, since the layout or the
        // check box may have changed too.
        return;
    }
    if (CheckIllegalCharacters(*this, text, kForbidden, IDC_STORAGE_LOCATION, storageText(IDS_ILLEGAL_LOCATION), storageText(IDS_ERROR))) {
        m_current = text;
        setDirty(true);
    } else {
        // A refused text is replaced by the last accepted one, so m_current never takes up an
        // illegal character from typing.
        showLocation(m_current);
    }
}

void CScanToFolderProps::browse()
{
    // The filter turns down folders on optical discs. A cancelled dialog or the same folder again
    // leaves the dirty mark alone and only shows m_current anew.
    const auto chosen = chooseFolder(window(), storageText(IDS_BROWSE_TITLE), m_current,
                                     [](const std::string& path) { return !kf::core::isOnOpticalDisc(path); });
    if (chosen && *chosen != m_current) {
        m_current = *chosen;
        showLocation(m_current);
        setDirty(true);
    } else {
        showLocation(m_current);
    }
}

LRESULT CScanToFolderProps::onNotify(int id, int code, NotifyInfo& info)
{
    if (id == IDC_STORAGE_TREE && code == NM_CLICK && m_options.click(treeView(IDC_STORAGE_TREE), info.point)) setDirty(true);
    return 0;
}

bool CScanToFolderProps::translateAccelerator(const KeyMessage& key)
{
    // Notes that F1 was pressed before the base class handles the key, so that onHelp can tell a
    // key press from a request made with the mouse.
    if (key.message == WM_KEYDOWN && key.key == VK_F1) m_f1 = true;
    return ConfigurePage::translateAccelerator(key);
}

bool CScanToFolderProps::onHelp(const HelpInfo& info)
{
    if (m_f1) {
        // The mark serves one request; left set, the next mouse request would open the page's
        // topic instead of the control's popup.
        m_f1 = false;
        return kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, kAnchor);
    }
    if (info.controlId == IDC_STORAGE_TREE) {
        const TreeView& tree = treeView(IDC_STORAGE_TREE);
        // The mouse position comes in screen coordinates, while the tree looks up its items in its
        // own. A spot without a topic returns false and shows nothing.
        const auto topic = m_options.helpTopicAt(tree, tree.screenToClient(info.mousePosition));
        return topic && kf::shared::ShowContextHelpPopup(info, *topic);
    }
    return ConfigurePage::onHelp(info);
}

unsigned CScanToFolderProps::helpTopic(int controlId) const
{
    switch (controlId) {
    case IDC_STORAGE_LOCATION: return 4702;
    case IDC_STORAGE_BROWSE: return 4709;
    case IDC_STORAGE_OPEN_FOLDER: return 4703;
    default: return 0;
    }
}

std::string CScanToFolderProps::confirmedLocation()
{
    // An empty location is not asked about. When it is empty or the user does not confirm it, the
    // field returns to the saved location and that one is stored.
    if (!m_current.empty())
        if (auto location = confirmStorageFolder(window(), m_current)) return *location;
    showLocation(m_saved);
    return m_saved;
}

HRESULT CScanToFolderProps::applyPage()
{
    // Each path returns S_OK; a failed save is reported through storeFailed instead of the result.
    if (!isDirty()) return S_OK;
    const auto config = findObject<IKeyfoldConfig>();
    if (!config || !m_config) {
        setDirty(false);
        return S_OK;
    }
    std::string profile;
    if (m_config->HasLinkConfig == 0) {
        // A configuration without a profile gets a new key name from a fresh GUID, its first and
        // last characters replaced by '*'. onInitDialog checks this name with
        // IsConfigurationKeyName at the next opening, so its form must keep passing that test.
        std::string text = GUID::create().toString();
        text.front() = '*';
        text.back() = '*';
        profile = text;
    } else if (m_config->HasLinkConfig == 1) {
        profile = configText(m_config->LinkConfig, sizeof m_config->LinkConfig);
        if (!kf::links::pages::IsConfigurationKeyName(profile)) {
            kf::core::logWarning("storage page: nothing saved, the configuration's link settings name \"" + profile.substr(0, 60) +
                                 "\" is no key name");
            storeFailed(HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
            return S_OK;
        }
    } else {
        kf::core::logWarning("storage page: nothing saved, the configuration's link settings flag is " + std::to_string(m_config->HasLinkConfig));
        setDirty(false);
        return S_OK;
    }
    BSTR profiles;
    if (const HRESULT hr = config->GetLinkCustomProfile(&profiles); FAILED(hr)) {
        storeFailed(hr);
        return S_OK;
    }
    // Settled before the key is written, because it may put a question to the user.
    const std::string location = confirmedLocation();
    const HRESULT hr = writeKeyAsOne(profiles + "\\" + profile, [&](kf::registry::Key& key) {
        m_options.write(key);
        key.writeString(kLocationValue, location);
        key.writeDword(kOpenFolderValue, m_openFolder ? 1 : 0);
    });
    if (FAILED(hr)) {
        storeFailed(hr);
        return S_OK;
    }
    // The record follows the key only once the key holds the settings.
    m_config->HasLinkConfig = 1;
    // string::copy adds no terminator: clearing the field and copying at most its size less one
    // leaves a zero at the end.
    std::memset(m_config->LinkConfig, 0, sizeof m_config->LinkConfig);
    profile.copy(m_config->LinkConfig, sizeof m_config->LinkConfig - 1);
    m_config->flags |= KFCNFGFLAG_SAVE;
    // From here on the stored location counts as the saved one, so typing it again is no edit.
    m_current = m_saved = location;
    setDirty(false);
    return S_OK;
}

} // namespace kf::links::storage
