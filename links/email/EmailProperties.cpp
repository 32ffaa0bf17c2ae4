/*
 * Edits the attachments folder and two check options kept in the e-mail settings key. SetObjects
 * admits one link manager, from which Activate derives the key path before it lets the base class
 * build the dialog, because filling the options tree reads through that path. Edits then live in
 * the folder field and in m_options, with the dirty flag set, until Apply writes them together.
 * While m_filling is set, the folder field's change notifications are ignored, so text the page
 * puts there itself is not taken for typing.
 */
#include "links/email/EmailProperties.h"

#include "links/email/MailProgramChooser.h"

#include "links/framework/LinkDialogUtil.h"
#include "links/framework/pages/LinkValues.h"
#include "platform/core/Files.h"
#include "platform/core/Format.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Run.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/MessageBox.h"
#include "settings/TreeTransfer.h"
#include "shared/ConfigurePage.h"
#include "shared/HelpDisplay.h"

#include <cerrno>

namespace kf::links::email {

using namespace kf::ui;

namespace {

// "/" separates the folders; these are the characters a folder name may not hold.
constexpr std::string_view kForbiddenCharacters = "*?\"<>|";
// Texts of the folder field and of Attachments are taken whole up to this many bytes.
constexpr std::size_t kFolderBytes = 260;
constexpr const char* kAnchor = "#e-mail_applications.htm";
constexpr LPARAM kRootData = -1;
// Pictures of the image list: a checked box, an unchecked box, the root's picture.
constexpr int kImageChecked = 0, kImageUnchecked = 1, kImageRoot = 9;

// A text missing from the table becomes an empty string, so callers need no check of their own.
std::string text(unsigned id) { return kf::core::StringTable::forThisModule().text(id).value_or(std::string()); }

// A folder the chooser may return: any folder but one on a CD or DVD.
bool acceptsFolder(const std::string& path)
{
    // With an error code passed in, is_directory returns false for a path it cannot examine
    // instead of throwing.
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error) && !kf::core::isOnOpticalDisc(path);
}

// The same limit applies to the stored and the typed text, so checkFolderField compares like with
// like: of a text of 300 bytes both sides would keep the first 260.
std::string cut(std::string text) { return text.size() > kFolderBytes ? text.substr(0, kFolderBytes) : text; }

DialogTemplate propertiesTemplate()
{
    DialogTemplate t;
    t.id = 106;
    t.cx = 219;
    t.cy = 172;
    t.style = kChild;
    t.controls.push_back({IDC_EMAIL_PICTURE, ControlKind::Icon, "", {7, 7, 21, 20}});
    t.controls.push_back({IDC_EMAIL_NOTE, ControlKind::Static,
                          "Scans sent to this destination will be attached to a blank Email message.", {36, 7, 176, 18},
                          kMultiLine});
    // Labels carry the id -1 because no code looks them up; the controls the page works with have
    // ids of their own.
    t.controls.push_back({-1, ControlKind::Static,
                          "A copy of the scanned document is stored in the location specified below. Use \"Internet "
                          "options\" to change the Email application for this link.",
                          {7, 30, 205, 26}, kMultiLine});
    t.controls.push_back({-1, ControlKind::Static, "Folder for storing attachments:", {7, 60, 205, 8}});
    t.controls.push_back({IDC_EMAIL_FOLDER, ControlKind::Edit, "", {7, 71, 150, 12}, kTabStop});
    t.controls.push_back({IDC_EMAIL_BROWSE, ControlKind::PushButton, "Browse", {162, 70, 50, 14}, kTabStop});
    t.controls.push_back({IDC_EMAIL_MAIL_PROGRAM, ControlKind::PushButton, "&Internet Options", {7, 90, 80, 14}, kTabStop});
    t.controls.push_back({IDC_EMAIL_OPTIONS, ControlKind::TreeView, "", {7, 110, 205, 55}, kTabStop});
    return t;
}

} // namespace

CPictavoEmailProps::CPictavoEmailProps()
    : PropertyPageBase(propertiesTemplate(), PageResources{102, 103, 0, 0}), m_images(16, 15, ILC_COLOR32 | ILC_MASK, 14, 1)
{
    // text() asks the table of "this module", so the name has to be set before the first text is
    // looked up.
    kf::core::StringTable::setThisModuleName("Email");
    // Pixels of the colour 0xFF00FF become the mask and are drawn transparent.
    m_images.addMasked(Image::resource("Email", 154), 0xFF00FF);
}

HRESULT CPictavoEmailProps::SetObjects(ULONG count, IUnknown** objects)
{
    // The pointer is tested before objects[0] is read. A count of 0 passes this line even with a
    // null array and is refused by the next one, where the count test comes first and keeps
    // objects[0] from being read.
    if (count > 0 && !objects) return E_POINTER;
    if (count != 1 || !queryInterface<ILinkManagement>(objects[0])) return E_INVALIDARG;
    return PropertyPageBase::SetObjects(count, objects);
}

HRESULT CPictavoEmailProps::Activate(const Window& parent, const Rect* rect, BOOL modal)
{
    const ComPtr<ILinkManagement> management = objects().size() == 1 ? queryInterface<ILinkManagement>(objects()[0].get()) : ComPtr<ILinkManagement>();
    if (!management) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    // Has to come before the base class's Activate: with m_key still empty, fillOptions could not
    // read the stored options.
    m_key = emailKeyOf(*management, &hr);
    if (FAILED(hr)) return hr;
    hr = PropertyPageBase::Activate(parent, rect, modal);
    if (FAILED(hr)) return hr;
    FontSpec font;
    font.points = 0;
    font.pixelHeight = 13;
    font.weight = 100;
    edit(IDC_EMAIL_FOLDER).setFont(font);
    // Cleared first so that a page activated again does not keep the folder of its earlier
    // activation when the value is now missing or empty.
    m_savedFolder.clear();
    if (const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, m_key)) {
        const auto value = key->readString("Attachments");
        if (value && !value->empty()) {
            m_savedFolder = cut(*value);
            m_filling = true;
            edit(IDC_EMAIL_FOLDER).setText(m_savedFolder);
            m_filling = false;
            setDirty(false);
        }
    }
    return S_OK;
}

bool CPictavoEmailProps::onInitDialog()
{
    EnableThemeDialogTexture(window(), ETDT_ENABLETAB);
    staticControl(IDC_EMAIL_PICTURE).setIcon(Image::resource("Email", 203));
    fillOptions();
    // The frame may be absent, hence the test before the caption is set.
    if (Frame* frame = this->frame()) frame->setCaption(text(1006));
    return true;
}

void CPictavoEmailProps::fillOptions()
{
    TreeView& tree = treeView(IDC_EMAIL_OPTIONS);
    tree.setImageList(m_images);
    const TreeItem root = tree.insertItem(TreeView::kRoot, text(1001), kImageRoot, kImageRoot, kRootData);
    // The items are read once per page object and kept for later activations.
    if (m_options.empty()) {
        // When the key cannot be opened, m_options stays empty, the tree shows its root alone, and
        // the next activation tries again.
        if (const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, m_key)) {
            for (const char* name : {"UseScreenDpi", "ConvertToJpeg"}) {
                EmailOptionItem item;
                item.valueName = name;
                // A missing value leaves the item at its default, kOptionUnchecked.
                if (const auto value = key->readDword(name)) item.value = *value;
                m_options.push_back(item);
            }
        }
    }
    for (std::size_t i = 0; i < m_options.size(); ++i) {
        // Only 0x99 shows as unchecked; a stored 0 or 1 shows as checked. Such a value is kept as
        // it is and saved again unchanged until the user clicks the item.
        const int image = m_options[i].value == kOptionUnchecked ? kImageUnchecked : kImageChecked;
        // The item data is the index into m_options, which onNotify and onHelp use to get back to
        // the option. The root carries -1 instead, so both can tell it apart.
        tree.insertItem(root, text(m_options[i].valueName == "UseScreenDpi" ? 1002 : 1003), image, image,
                        static_cast<LPARAM>(i));
    }
    tree.expand(root, true);
}

LRESULT CPictavoEmailProps::onNotify(int id, int code, NotifyInfo& info)
{
    if (id != IDC_EMAIL_OPTIONS || code != NM_CLICK) return 0;
    TreeView& tree = treeView(IDC_EMAIL_OPTIONS);
    unsigned flags = 0;
    const TreeItem item = tree.hitTest(info.point, flags);
    // The flag test drops clicks in the blank part of a row; a click on the picture or the label
    // counts.
    if (!item || !(flags & TVHT_ONITEM)) return 0;
    const LPARAM data = tree.getItemData(item);
    // The range is tested before m_options is indexed. The root's -1 fails the first test, so
    // clicking the root toggles nothing.
    if (data < 0 || static_cast<std::size_t>(data) >= m_options.size() || m_options[data].kind != 1) return 0;
    EmailOptionItem& option = m_options[data];
    // Whatever is not 0x99 turns into 0x99, and 0x99 turns into 0x77. A stored 1 thus becomes 0x99
    // on the first click and 0x77 on the second; the 1 does not come back.
    option.value = option.value == kOptionUnchecked ? kOptionChecked : kOptionUnchecked;
    const int image = option.value == kOptionUnchecked ? kImageUnchecked : kImageChecked;
    tree.setItemImage(item, image, image);
    setDirty(true);
    return 0;
}

// Runs at each change of the field's text. Typing the saved folder again returns early and leaves
// the dirty flag as it was, so it does not undo an earlier change.
void CPictavoEmailProps::checkFolderField()
{
    if (m_filling) return;
    const std::string typed = cut(edit(IDC_EMAIL_FOLDER).text());
    // Two spellings are two folders: only the very same text is no change.
    if (typed == m_savedFolder) return;
    if (!CheckIllegalCharacters(*this, typed, kForbiddenCharacters, IDC_EMAIL_FOLDER, text(1012), "")) {
        // A refused text is replaced by the saved folder, not by the text before the last key.
        // Without the flag, setText would lead back into this method.
        m_filling = true;
        edit(IDC_EMAIL_FOLDER).setText(m_savedFolder);
        m_filling = false;
        return;
    }
    setDirty(true);
}

// Runs when the field loses the focus, so the path is not rewritten under the user's hands.
// Completing it is no edit of its own: m_filling keeps the dirty flag as it is.
void CPictavoEmailProps::completeFolderField()
{
    const std::string typed = cut(edit(IDC_EMAIL_FOLDER).text());
    const std::string completed = JoinFolderPath(typed);
    if (completed == typed) return;
    m_filling = true;
    edit(IDC_EMAIL_FOLDER).setText(completed);
    m_filling = false;
}

void CPictavoEmailProps::chooseFolder()
{
    const std::string current = cut(edit(IDC_EMAIL_FOLDER).text());
    const auto chosen = kf::ui::chooseFolder(window(), text(1000), current, &acceptsFolder);
    // A cancelled dialog or the same folder chosen again leaves the page unchanged.
    if (!chosen || *chosen == current) return;
    // Set here by hand, because the setText below runs under m_filling and checkFolderField then
    // returns before it could mark the page.
    setDirty(true);
    m_filling = true;
    edit(IDC_EMAIL_FOLDER).setText(*chosen);
    m_filling = false;
}

void CPictavoEmailProps::chooseMailProgram()
{
    // The desktop's tool sets the default mail program; without it there is nothing to choose.
    if (!kf::shell::findProgram("xdg-mime")) {
        kf::core::logWarning("xdg-mime is not installed: the mail program cannot be chosen");
        return;
    }
    MailProgramChooser chooser(text(1013));
    chooser.doModal(window());
    // The chooser's result is not looked at: once it was open, the next Apply that saves has the
    // links read again, even if nothing was chosen.
    m_mailProgramChosen = true;
    setDirty(true);
}

std::string CPictavoEmailProps::folderToStore()
{
    const std::string folder = JoinFolderPath(cut(edit(IDC_EMAIL_FOLDER).text()));
    std::error_code failure;
    // If the folder is refused without an error in failure, no message appears and the saved
    // folder is used quietly. An error is reported first: a name too long or invalid with the
    // page's own text, anything else with the system's text.
    if (ConfirmCreateFolder(folder, text(1008), text(1007), &failure)) return folder;
    if (failure == std::errc::filename_too_long || failure == std::errc::invalid_argument)
        messageBox(window(), text(1012), text(1010), MB_OK);
    else if (failure)
        messageBox(window(), failure.message(), text(1010), MB_OK | MB_ICONERROR);
    m_filling = true;
    edit(IDC_EMAIL_FOLDER).setText(m_savedFolder);
    m_filling = false;
    // Apply stores this as the folder and goes on, so a refused folder does not stop the options
    // from being saved.
    return m_savedFolder;
}

HRESULT CPictavoEmailProps::Apply()
{
    if (!isDirty()) return S_OK;
    // Splits the key path into parent and name for the write below: in "A\B\eMail" the last
    // backslash is at 3, which gives "A\B" and "eMail".
    const std::size_t cutAt = m_key.rfind('\\');
    if (m_key.empty() || cutAt == std::string::npos || !kf::registry::Key::tryOpen(HKEY_CURRENT_USER, m_key)) {
        // The edits cannot be kept: say so and keep the frame open rather than drop them.
        messageBox(window(), "The settings could not be saved (the e-mail settings key cannot be opened).", text(1010),
                   MB_OK | MB_ICONERROR);
        return E_FAIL;
    }
    // Asked only after the key was found to open, so that no folder is made for settings that
    // could not be stored.
    const std::string folder = folderToStore();
    std::vector<kf::registry::Value> values = {kf::links::pages::textValue("Attachments", folder)};
    for (const EmailOptionItem& option : m_options)
        if (option.kind == 1) values.push_back(kf::links::pages::numberValue(option.valueName, option.value));
    try {
        // Folder and options go out in one call. On failure the page stays dirty, so Apply can be
        // tried again with the edits still in place.
        kf::settings::writeKeyAtomically(std::string_view(m_key).substr(0, cutAt), std::string_view(m_key).substr(cutAt + 1),
                                         values);
    } catch (const kf::core::HResultError& e) {
        messageBox(window(), "The settings could not be saved (" + kf::core::messageForHResult(e.hresult()) + ").",
                   text(1010), MB_OK | MB_ICONERROR);
        return E_FAIL;
    }
    // The refresh comes after the write, so the broker does not read the links before the new
    // settings are stored. Its failure is only logged, since the settings are saved by then, and
    // the flag is cleared either way.
    if (m_mailProgramChosen) {
        if (const ComPtr<ILinkManagement> management = objects().size() == 1 ? queryInterface<ILinkManagement>(objects()[0].get()) : nullptr) {
            if (const HRESULT hr = management->RefreshLinkCache(); FAILED(hr))
                kf::core::logWarning("the link cache could not be refreshed: " + kf::core::messageForHResult(hr));
        }
        m_mailProgramChosen = false;
    }
    setDirty(false, false);
    return S_OK;
}

HRESULT CPictavoEmailProps::Help(std::string_view)
{
    kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, kAnchor);
    // Help may be called while the page has no window; then there is no field to give the focus
    // to.
    if (isWindow()) item(IDC_EMAIL_FOLDER).setFocus();
    return S_OK;
}

HRESULT CPictavoEmailProps::TranslateAccelerator(MSG* message)
{
    // Notes that help was asked for by key. onHelp uses the mark up and opens the full topic;
    // without it, onHelp shows the popup of the control concerned.
    if (message && message->message == WM_KEYDOWN && message->wParam == VK_F1) m_f1 = true;
    return PropertyPageBase::TranslateAccelerator(message);
}

bool CPictavoEmailProps::onHelp(const HelpInfo& info)
{
    if (m_f1) {
        m_f1 = false;
        return kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, kAnchor);
    }
    switch (info.controlId) {
    case IDC_EMAIL_FOLDER: return kf::shared::ShowContextHelpPopup(info, 4409);
    case IDC_EMAIL_BROWSE: return kf::shared::ShowContextHelpPopup(info, 4410);
    case IDC_EMAIL_MAIL_PROGRAM: return kf::shared::ShowContextHelpPopup(info, 4411);
    case IDC_EMAIL_OPTIONS: {
        TreeView& tree = treeView(IDC_EMAIL_OPTIONS);
        // The mouse position comes in screen coordinates, while hitTest needs those of the tree,
        // hence the conversion.
        const TreeItem item = tree.hitTest(info.control.screenToClient(info.mousePosition));
        if (!item) return kf::shared::ShowContextHelpPopup(info, 0);
        const LPARAM data = tree.getItemData(item);
        if (data < 0 || static_cast<std::size_t>(data) >= m_options.size()) return false; // the root
        return kf::shared::ShowContextHelpPopup(info, m_options[data].valueName == "UseScreenDpi" ? 4413 : 4414);
    }
    default: return false;
    }
}

// EN_CHANGE only checks the text; completing the path waits for EN_KILLFOCUS, when the user has
// finished typing.
void CPictavoEmailProps::onCommand(int id, int code)
{
    switch (id) {
    case IDC_EMAIL_FOLDER:
        if (code == EN_CHANGE) checkFolderField();
        else if (code == EN_KILLFOCUS) completeFolderField();
        break;
    case IDC_EMAIL_BROWSE:
        if (code == BN_CLICKED) chooseFolder();
        break;
    case IDC_EMAIL_MAIL_PROGRAM:
        if (code == BN_CLICKED) chooseMailProgram();
        break;
    default: break;
    }
}

} // namespace kf::links::email
