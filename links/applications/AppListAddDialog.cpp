/*
 * Lets the user pick a program, offers the name and icon the desktop knows for it, and stores the
 * result as one record for an application link. Browsing fills the fields and resets what an
 * earlier choice gave; notifications from the icon and format lists then keep three flags, and
 * "Add" is enabled only while all three are set. The texts, formats and help topics come from an
 * AppListTraits object, so the same code serves different links. The registry is written in add()
 * alone, so cancelling leaves no trace.
 */
#include "links/applications/AppListAddDialog.h"

#include "links/applications/AppListRecords.h"

#include "platform/core/HResult.h"
#include "platform/shell/DesktopEntry.h"
#include "platform/ui/Controls.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Image.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Notifications.h"
#include "shared/ConfigurePage.h"
#include "shared/HelpDisplay.h"

#include <filesystem>

namespace kf::applications {

using namespace kf::ui;

namespace {

// "Add" starts disabled because nothing is chosen yet; updateAddButton() enables it. The path
// field is read-only, so its text can only come from browse() and is the path of a chosen file.
DialogTemplate addTemplate(const AppListTraits& traits)
{
    DialogTemplate t;
    t.id = 114;
    t.caption = std::string(traits.addCaption);
    t.cx = 230;
    t.cy = 223;
    t.style = kCaption | kSysMenu | kContextHelp | kCentred;
    t.controls = {
        {-1, ControlKind::Static, "Step 1: Select the path to the application", {7, 7, 216, 8}},
        {IDC_ADDAPP_PATH, ControlKind::Edit, "", {7, 18, 160, 12}, kReadOnly | kBorder | kTabStop},
        {IDC_ADDAPP_BROWSE, ControlKind::PushButton, "Browse", {172, 17, 50, 14}, kTabStop},
        {-1, ControlKind::Static, "Step 2: Name the application", {7, 36, 216, 8}},
        {IDC_ADDAPP_NAME, ControlKind::Edit, "", {7, 47, 215, 12}, kBorder | kTabStop},
        {-1, ControlKind::Static, "Step 3: Select an icon for this application", {7, 65, 216, 8}},
        {IDC_ADDAPP_ICONS, ControlKind::ListView, "", {7, 76, 215, 40}, kSingleSelection | kBorder | kTabStop},
        {-1, ControlKind::Static, std::string(traits.addStep4), {7, 122, 216, 8}},
        {IDC_ADDAPP_FORMATS, ControlKind::ListView, "", {7, 133, 215, 62},
         kReportView | kNoColumnHeader | kFullRowSelect | kSingleSelection | kBorder | kTabStop},
        {IDOK, ControlKind::DefPushButton, "Add", {62, 202, 50, 14}, kDisabled | kTabStop},
        {IDCANCEL, ControlKind::PushButton, "Cancel", {117, 202, 50, 14}, kTabStop},
        {IDC_ADDAPP_HELP, ControlKind::PushButton, "Help", {172, 202, 50, 14}, kTabStop},
    };
    return t;
}

// The name the desktop gives the chosen file: a desktop entry's own, or that of the entry that starts
// the chosen program. Empty when there is none.
std::string programName(const std::filesystem::path& file)
{
    // The extension decides the route: viewer.desktop is read as an entry itself, while a program
    // such as /usr/bin/viewer is looked up among the entries. The comparison respects case, so a
    // name ending in .DESKTOP takes the second route.
    std::optional<kf::shell::DesktopEntry> entry;
    if (file.extension() == ".desktop") entry = kf::shell::DesktopEntry::read(file);
    else entry = kf::shell::DesktopEntry::forProgram(file);
    return entry ? entry->name : std::string();
}

} // namespace

// The traits are held by reference and must outlive the dialog, which reads them again for
// formats, help and the record.
CAddApplication::CAddApplication(const AppListTraits& traits, std::string keyPath)
    : Dialog(addTemplate(traits)), m_traits(traits), m_keyPath(std::move(keyPath)), m_icons(32, 32, ILC_COLOR32 | ILC_MASK, 1, 1)
{
}

bool CAddApplication::onInitDialog()
{
    ListView& formats = listView(IDC_ADDAPP_FORMATS);
    formats.setExtendedStyle(LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
    formats.insertColumn(0, "", formats.clientRect().width());
    // The item data is the index into the traits' formats. checkedFormats() uses it to get from a
    // row back to the format's name, so the displayed text is never parsed.
    for (std::size_t i = 0; i < m_traits.formats.size(); ++i)
        formats.insertItem(-1, m_traits.formats[i].text, -1, static_cast<LPARAM>(i));
    if (Frame* frame = this->frame()) frame->setCaption(m_traits.frameCaption);
    return true;
}

void CAddApplication::browse()
{
    FileDialogRequest request;
    request.kind = FileDialogKind::Open;
    request.owner = window();
    request.filters = {{"Applications (*.desktop)", "*.desktop"}, {"All files", "*"}};
    request.flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    const auto chosen = getOpenFileName(request);
    // Cancelling the file dialog keeps the earlier program with its name, icon and flags.
    if (!chosen) return;
    edit(IDC_ADDAPP_PATH).setText(*chosen);
    // What an earlier choice gave belongs to that program: a program without a name offers nothing.
    ListView& icons = listView(IDC_ADDAPP_ICONS);
    // The items go before the images they show. The checked formats are left alone, since they do
    // not depend on which program is chosen.
    icons.deleteAllItems();
    m_icons.remove(-1);
    m_hasName = false;
    m_hasIcon = false;
    edit(IDC_ADDAPP_NAME).setText("");
    const std::string name = programName(*chosen);
    if (!name.empty()) {
        edit(IDC_ADDAPP_NAME).setText(name);
        m_hasName = true;
        // The desktop gives a program one icon: index 0.
        const Image icon = Image::fileIcon(*chosen);
        // The list was emptied above, so the first icon must get index 0, the image the new item
        // refers to. If it does not, no item is inserted, nothing can be selected, and "Add" stays
        // disabled. The icon is not selected here; the user still has to do that.
        if (!icon.isNull() && m_icons.addIcon(icon) == 0) {
            icons.setImageList(m_icons, LVSIL_NORMAL);
            icons.setIconSpacing(40, 40);
            icons.insertItem(-1, "", 0, 0);
        }
    }
    updateAddButton();
}

// Joins the names of the checked formats with commas in list order: with the first and third
// checked the result is the first name, a comma and the third name. Nothing checked gives an empty
// string, which onNotify() reads as no format.
std::string CAddApplication::checkedFormats()
{
    ListView& formats = listView(IDC_ADDAPP_FORMATS);
    std::string joined;
    for (int i = 0; i < formats.getItemCount(); ++i) {
        if (!formats.getCheckState(i)) continue;
        const auto index = static_cast<std::size_t>(formats.getItemData(i));
        if (index >= m_traits.formats.size()) continue;
        if (!joined.empty()) joined += ',';
        joined += m_traits.formats[index].name;
    }
    return joined;
}

// m_hasName records that browsing found a name and does not follow later typing. What the field
// holds in the end is judged in add().
void CAddApplication::updateAddButton() { item(IDOK).enable(m_hasName && m_hasIcon && m_hasFormat); }

void CAddApplication::add()
{
    NewAppRecord record;
    record.name = edit(IDC_ADDAPP_NAME).text();
    // The name is checked before anything is written, so a refused name leaves the registry as it
    // was.
    if (const std::string problem = appNameProblem(record.name); !problem.empty()) {
        edit(IDC_ADDAPP_NAME).showBalloonTip("Application name", problem, TTI_ERROR);
        item(IDC_ADDAPP_NAME).setFocus();
        return;
    }
    record.executablePath = edit(IDC_ADDAPP_PATH).text();
    record.presentationId = static_cast<DWORD>(m_iconIndex);
    record.supportedFormats = checkedFormats();
    try {
        writeAppRecord(m_keyPath, m_traits, record);
    } catch (const kf::core::HResultError& e) {
        messageBox(window(), kf::core::messageForHResult(e.hresult()), window().text(), MB_OK | MB_ICONERROR);
        return;
    }
    // Reached only once the record is written. The page that opened the dialog takes IDOK as the
    // sign to read its list again.
    endDialog(IDOK);
}

void CAddApplication::onCommand(int id, int code)
{
    // Controls also send other codes, such as text changes in the name field, and those must not
    // trigger a button's action.
    if (code != BN_CLICKED) return;
    switch (id) {
    // "Add" does not close the dialog by itself: add() does so on success and otherwise returns
    // with the dialog still open.
    case IDOK: add(); break;
    case IDCANCEL: endDialog(IDCANCEL); break;
    case IDC_ADDAPP_BROWSE: browse(); break;
    case IDC_ADDAPP_HELP: kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, m_traits.addAnchor); break;
    default: break;
    }
}

LRESULT CAddApplication::onNotify(int id, int code, NotifyInfo& info)
{
    if (code != LVN_ITEMCHANGED) return 0;
    if (id == IDC_ADDAPP_ICONS) {
        const bool becameSelected = (info.newState & LVIS_SELECTED) && !(info.oldState & LVIS_SELECTED);
        if (becameSelected) m_iconIndex = static_cast<int>(info.itemData);
        m_hasIcon = becameSelected;
    } else if (id == IDC_ADDAPP_FORMATS) {
        // Counted afresh on each change instead of tracked per row, so unchecking one of two
        // formats keeps the flag and unchecking the last one clears it.
        m_hasFormat = !checkedFormats().empty();
    } else {
        return 0;
    }
    updateAddButton();
    return 0;
}

bool CAddApplication::onHelp(const HelpInfo& info)
{
    switch (info.controlId) {
    case IDC_ADDAPP_PATH: return kf::shared::ShowContextHelpPopup(info, m_traits.topicPath);
    case IDC_ADDAPP_BROWSE: return kf::shared::ShowContextHelpPopup(info, m_traits.topicBrowse);
    case IDC_ADDAPP_NAME: return kf::shared::ShowContextHelpPopup(info, m_traits.topicName);
    case IDC_ADDAPP_ICONS: return kf::shared::ShowContextHelpPopup(info, m_traits.topicIcons);
    case IDC_ADDAPP_FORMATS: return kf::shared::ShowContextHelpPopup(info, m_traits.topicFormats);
    // A control without a topic of its own falls back to the dialog's page in the help document.
    default: return kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, m_traits.addAnchor);
    }
}

} // namespace kf::applications
