/*
 * Runs the settings page of the folder link for exactly one link broker. SetObjects checks the
 * broker, Activate asks it for the settings container, and onInitDialog then fills the controls
 * from two keys: the link's own key for layout and CD notice, the global key for location and
 * open-folder choice. Edits only change members and mark the page dirty; applyPage writes them to
 * the registry. m_saved is the location last read or stored, m_current the one waiting to be
 * applied.
 */
#include "links/storage/StorageProperties.h"

#include "interfaces/IPictavoLink.h"
#include "links/framework/LinkDialogUtil.h"
#include "links/storage/StorageLocation.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/shell/CdBurner.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Messages.h"
#include "shared/HelpDisplay.h"

#include <cstdint>
#include <filesystem>

namespace fs = std::filesystem;

namespace kf::links::storage {

using namespace kf::ui;

namespace {
constexpr const char* kAnchor = "#transfer_to_storage.htm";
} // namespace

// The controls of the burn section start hidden, and its button also disabled, until onInitDialog
// finds files waiting. The id -1 marks labels the code never addresses. The width of 216 leaves a
// margin of 7 on both sides, so the right-hand controls end at 209, as in 162 + 47 and 139 + 70.
DialogTemplate storagePropertiesTemplate()
{
    DialogTemplate t;
    t.id = 103;
    t.cx = 216;
    t.cy = 212;
    t.style = kChild;
    t.controls = {
        {IDC_STORAGE_ICON, ControlKind::Icon, "", {7, 7, 21, 20}},
        {-1, ControlKind::Static,
         "Documents dropped on this link will be transferred to storage devices, i.e. file system or CD-Burner.",
         {36, 7, 173, 26}, kMultiLine},
        {IDC_STORAGE_TREE, ControlKind::TreeView, "", {7, 37, 202, 70}, kTabStop | kBorder | kHasButtons},
        {-1, ControlKind::Static, "Storage location", {7, 112, 160, 8}},
        {IDC_STORAGE_LOCATION, ControlKind::Edit, "", {7, 123, 150, 12}, kTabStop | kBorder},
        {IDC_STORAGE_BROWSE, ControlKind::PushButton, "Browse", {162, 122, 47, 14}, kTabStop},
        {IDC_STORAGE_OPEN_FOLDER, ControlKind::CheckBox, "Open storage folder when scan is complete", {7, 141, 202, 10}, kTabStop | kAutoCheck},
        {IDC_STORAGE_BURN_LINE, ControlKind::EtchedLine, "", {7, 157, 202, 1}, kHidden},
        {IDC_STORAGE_BURN_NOTE, ControlKind::Static,
         "Documents transferred to the 'Burn to CD' link are waiting to be written to CD...", {7, 163, 202, 18}, kMultiLine | kHidden},
        {IDC_STORAGE_BURN, ControlKind::PushButton, "Burn to CD ...", {139, 188, 70, 14}, kTabStop | kHidden | kDisabled},
    };
    return t;
}

CStorageProperties::CStorageProperties()
    : ConfigurePage(storagePropertiesTemplate(), PageResources{104, 105, 106}, kAnchor) {}

HRESULT CStorageProperties::SetObjects(ULONG count, IUnknown** objects)
{
    // The frame takes its objects back with a call without any; that is no refusal.
    if (count == 0) return ConfigurePage::SetObjects(count, objects);
    ComPtr<ILinkManagement> broker;
    // The order of the tests matters: objects[0] is read only once the count and the array are
    // known to be good. The pointer obtained here serves as a check only; Activate looks the
    // broker up again.
    if (count != 1 || !objects || !objects[0] || FAILED(objects[0]->QueryInterface(ILinkManagement::iid, broker.putVoid())) || !broker) {
        kf::core::logWarning("storage properties: " + std::to_string(count) + " objects, or no link broker among them; the page needs the broker alone");
        return E_INVALIDARG;
    }
    return ConfigurePage::SetObjects(count, objects);
}

HRESULT CStorageProperties::Activate(const Window& parent, const Rect* rect, BOOL modal)
{
    m_broker = findObject<ILinkManagement>();
    if (!m_broker) return E_UNEXPECTED;
    BSTR container;
    if (const HRESULT hr = m_broker->GetStorageContainer(&container); FAILED(hr)) return hr;
    // Set before the base class activates the page, because fillTree opens this key. A container
    // "A\B" gives "A\B\Storage". Without a broker or a container the page is not activated at all.
    m_settingsKey = container + "\\Storage";
    return ConfigurePage::Activate(parent, rect, modal);
}

HRESULT CStorageProperties::Show(unsigned showCommand)
{
    if (Frame* f = frame()) f->setContextHelp(true);
    return ConfigurePage::Show(showCommand);
}

HRESULT CStorageProperties::Help(std::string_view helpDirectory)
{
    const HRESULT hr = ConfigurePage::Help(helpDirectory);
    // The focus goes to the options tree whether or not help could be shown, and another success
    // code such as S_FALSE is reported as S_OK.
    item(IDC_STORAGE_TREE).setFocus();
    return SUCCEEDED(hr) ? S_OK : hr;
}

bool CStorageProperties::filesWaitForBurning() const
{
    // The burner's staging folder, listed but never made here: a missing one holds nothing.
    const fs::path staging = kf::core::folderPath(kf::core::Folder::UserAppData) / "CD Burning";
    std::error_code ec;
    // A folder counts as waiting just like a file. Only desktop.ini, in whatever case, is passed
    // over, since it describes the folder and is not something to burn.
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
        if (kf::core::toUpper(it->path().filename().string()) != "DESKTOP.INI") return true;
    return false;
}

bool CStorageProperties::onInitDialog()
{
    ConfigurePage::onInitDialog();
    edit(IDC_STORAGE_LOCATION).limitText(static_cast<int>(kMaxLocationBytes));
    staticControl(IDC_STORAGE_ICON).setIcon(Image::resource("Storage", 203));
    // Must be known before fillTree runs, which adds the CD heading only when there is a recorder.
    m_recorder = kf::shell::recorderAddress().has_value();
    if (m_recorder && filesWaitForBurning()) {
        for (int id : {IDC_STORAGE_BURN_LINE, IDC_STORAGE_BURN, IDC_STORAGE_BURN_NOTE}) item(id).show(SW_SHOW);
        item(IDC_STORAGE_BURN).enable(true);
    }
    // Filling twice would append a second set of records to m_options.
    if (m_options.empty()) fillTree();
    try {
        auto global = kf::registry::Key::create(HKEY_CURRENT_USER, globalKey());
        m_saved = readLocation(global, globalKey()).value_or(std::string());
        showLocation(m_saved);
        // Only a stored 1 ticks the box; a missing value or another number leaves it clear.
        m_openFolder = global.readDword(kOpenFolderValue).value_or(0) == 1;
        button(IDC_STORAGE_OPEN_FOLDER).setCheck(m_openFolder ? BST_CHECKED : BST_UNCHECKED);
    } catch (...) {
        // A registry failure does not stop the dialog: the page still opens, with whatever had
        // been read by then.
        kf::core::hresultFromCurrentException("storage properties: reading " + globalKey());
    }
    if (Frame* f = frame()) f->setCaption(storageText(IDS_PROPERTIES_CAPTION));
    return true;
}

void CStorageProperties::fillTree()
{
    TreeView& tree = treeView(IDC_STORAGE_TREE);
    const TreeItem layout = m_options.addHeading(tree, IDS_HEADING_LAYOUT, kImageLayout);
    try {
        // Write access is needed because addLayoutChoices may store the default layout. If the key
        // does not exist it is not created here, and the heading stays without choices.
        if (auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, m_settingsKey, KEY_READ | KEY_WRITE))
            m_options.addLayoutChoices(tree, layout, *key);
        if (m_recorder) {
            // Passing layout as the item to insert after places the CD heading directly below the
            // layout heading.
            const TreeItem cd = m_options.addHeading(tree, IDS_HEADING_CD, kImageCd, layout);
            if (auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, m_settingsKey)) m_options.addNotice(tree, cd, *key);
            tree.setFocus();
        }
    } catch (...) {
        kf::core::hresultFromCurrentException("storage properties: reading " + m_settingsKey);
    }
}

void CStorageProperties::showLocation(const std::string& text)
{
    // Setting the text raises EN_CHANGE while setText is still running. The flag keeps onCommand
    // from taking that for typing, which would mark the page dirty.
    m_settingText = true;
    edit(IDC_STORAGE_LOCATION).setText(text);
    m_settingText = false;
}

void CStorageProperties::onCommand(int id, int code)
{
    if (id == IDC_STORAGE_LOCATION && code == EN_CHANGE && !m_settingText) {
        locationTyped();
    } else if (id == IDC_STORAGE_LOCATION && code == EN_KILLFOCUS) {
        const std::string text = edit(IDC_STORAGE_LOCATION).text();
        const std::string joined = JoinFolderPath(text.substr(0, kMaxLocationBytes));
        // The flag m_settingText is not set here, so the completed path passes through
        // locationTyped like typed text and becomes m_current. Text that is already complete is
        // left alone and does not mark the page dirty.
        if (joined != text) edit(IDC_STORAGE_LOCATION).setText(joined);
    } else if (id == IDC_STORAGE_BROWSE && code == BN_CLICKED) {
        browse();
    } else if (id == IDC_STORAGE_OPEN_FOLDER && code == BN_CLICKED) {
        const bool open = button(IDC_STORAGE_OPEN_FOLDER).getCheck() == BST_CHECKED;
        // m_openFolder holds the state applyPage will write, so the page becomes dirty only when
        // the box really differs from it.
        if (open != m_openFolder) {
            m_openFolder = open;
            setDirty(true);
        }
    } else if (id == IDC_STORAGE_BURN && code == BN_CLICKED) {
        if (m_broker) m_broker->ProcessSpecialHandling(static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(window().hwnd())), SH_BURN_TO_CD);
    } else {
        ConfigurePage::onCommand(id, code);
    }
}

void CStorageProperties::locationTyped()
{
    const std::string text = edit(IDC_STORAGE_LOCATION).text();
    // Typing the saved location again withdraws the pending one. The dirty mark stays, because an
    // option or the check box may have changed too.
    if (text == m_saved) {
        m_current = m_saved;
        return;
    }
    if (CheckIllegalCharacters(*this, text, kIllegalLocationCharacters, IDC_STORAGE_LOCATION, storageText(IDS_ILLEGAL_LOCATION),
                               storageText(IDS_ERROR))) {
        m_current = text;
        setDirty(true);
    } else {
        // The global page goes back to the saved location, whatever was typed before.
        showLocation(m_saved);
    }
}

void CStorageProperties::browse()
{
    // The dialog starts at the pending location, or at the saved one if none is pending, and the
    // filter turns down folders on an optical disc. Cancelling changes nothing.
    const auto chosen = chooseFolder(window(), storageText(IDS_BROWSE_TITLE), m_current.empty() ? m_saved : m_current,
                                     [](const std::string& path) { return !kf::core::isOnOpticalDisc(path); });
    if (!chosen) return;
    // showLocation suppresses the change notification, so m_current and the dirty mark have to be
    // set by hand here.
    m_current = *chosen;
    showLocation(m_current);
    setDirty(true);
}

LRESULT CStorageProperties::onNotify(int id, int code, NotifyInfo& info)
{
    // click has side effects and must stay last in the condition, so that it runs only for a click
    // in the tree.
    if (id == IDC_STORAGE_TREE && code == NM_CLICK && m_options.click(treeView(IDC_STORAGE_TREE), info.point)) setDirty(true);
    return 0;
}

bool CStorageProperties::translateAccelerator(const KeyMessage& key)
{
    // Noted before the key is passed on, so that onHelp can tell the F1 key from a context-help
    // request for a control.
    if (key.message == WM_KEYDOWN && key.key == VK_F1) m_f1 = true;
    return ConfigurePage::translateAccelerator(key);
}

bool CStorageProperties::onHelp(const HelpInfo& info)
{
    // F1 opens the page's whole topic. The flag is cleared at once, or the next context-help
    // request would be taken for F1 as well.
    if (m_f1) {
        m_f1 = false;
        return kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, kAnchor);
    }
    if (info.controlId == IDC_STORAGE_TREE) {
        const TreeView& tree = treeView(IDC_STORAGE_TREE);
        // The mouse position comes in screen coordinates, while helpTopicAt expects those of the
        // tree.
        const auto topic = m_options.helpTopicAt(tree, tree.screenToClient(info.mousePosition));
        // This tests whether there is a topic, not its number: topic 0, for a point beside the
        // items, is still passed on, and only a point without a topic returns false.
        return topic && kf::shared::ShowContextHelpPopup(info, *topic);
    }
    return ConfigurePage::onHelp(info);
}

unsigned CStorageProperties::helpTopic(int controlId) const
{
    // The numbers 4704 to 4708 are left out because helpTopicAt gives them to the options in the
    // tree.
    switch (controlId) {
    case IDC_STORAGE_LOCATION: return 4702;
    case IDC_STORAGE_BROWSE: return 4709;
    case IDC_STORAGE_OPEN_FOLDER: return 4703;
    default: return 0;
    }
}

// Stores the options first and then the global values, each key as a change of its own. When a
// write fails, storeFailed gets the error and the method returns early with S_OK; the page stays
// dirty, so a later apply tries again.
HRESULT CStorageProperties::applyPage()
{
    if (!isDirty()) return S_OK;
    // The options only where the link's key is there already.
    if (kf::registry::Key::tryOpen(HKEY_CURRENT_USER, m_settingsKey)) {
        if (const HRESULT hr = writeKeyAsOne(m_settingsKey, [&](kf::registry::Key& key) { m_options.write(key); }); FAILED(hr)) {
            storeFailed(hr);
            return S_OK;
        }
    }
    std::optional<std::string> location;
    // This may ask the user and create the folder, so it comes before the global key is written.
    // With an empty m_current nothing is asked and the stored location stays.
    if (!m_current.empty()) location = confirmStorageFolder(window(), m_current);
    // If the folder was declined or could not be made, the pending location is dropped, but the
    // open-folder choice is still written below.
    if (!location) m_current = m_saved;
    const HRESULT hr = writeKeyAsOne(globalKey(), [&](kf::registry::Key& key) {
        if (location) key.writeString(kLocationValue, *location);
        key.writeDword(kOpenFolderValue, m_openFolder ? 1 : 0);
    });
    if (FAILED(hr)) {
        storeFailed(hr);
        return S_OK;
    }
    // m_saved changes only after the write succeeded, so it keeps matching the registry. Showing
    // it also replaces the typed text with the completed path.
    if (location) m_current = m_saved = *location;
    showLocation(m_saved);
    setDirty(false);
    return S_OK;
}

} // namespace kf::links::storage
