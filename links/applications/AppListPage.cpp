/*
 * Shows a link's applications and its two options on a property page, and lets the user add,
 * delete and toggle them. Activate() works out the registry key from the link management object,
 * and filling the list, reading the options and writing them all depend on that key. Applications
 * are added and deleted in the registry at once, whereas option changes wait in m_options until
 * applyPage(). Both kinds mark the page dirty, and m_listChanged additionally asks for a refresh
 * of the link cache at apply. One template holds the behaviour; the two concrete pages differ in
 * the traits they pass.
 */
#include "links/applications/AppListPage.h"

#include "links/applications/AppListAddDialog.h"

#include "platform/core/Log.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Image.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Window.h"
#include "shared/HelpDisplay.h"

#include <algorithm>
#include <strings.h>

namespace kf::applications {

using namespace kf::ui;

namespace {

// Option items carry their index, 0 or 1, so a negative value marks the group heading.
// toggleOption() ignores it and onHelp() has no topic for it.
constexpr LPARAM kGroupData = -1;

DialogTemplate pageTemplate(const AppListTraits& traits)
{
    DialogTemplate t;
    t.id = 108;
    t.cx = 219;
    t.cy = 172;
    t.style = kChild;
    t.controls = {
        {IDC_APPLIST_PICTURE, ControlKind::Icon, "", {7, 7, 21, 20}},
        {IDC_APPLIST_NOTE, ControlKind::Static, std::string(traits.note), {36, 7, 176, 18}, kMultiLine},
        {IDC_APPLIST_APPLICATIONS, ControlKind::ListView, "", {7, 30, 205, 70},
         kReportView | kNoColumnHeader | kSingleSelection | kShowSelectionAlways | kFullRowSelect | kBorder | kTabStop},
        {IDC_APPLIST_DELETE, ControlKind::PushButton, "Delete application", {7, 104, 80, 14}, kDisabled | kTabStop},
        {IDC_APPLIST_ADD, ControlKind::PushButton, "Add application", {132, 104, 80, 14}, kTabStop},
        {IDC_APPLIST_OPTIONS, ControlKind::TreeView, "", {7, 122, 205, 43}, kBorder | kTabStop},
    };
    return t;
}

// Where a name goes in a list sorted ascending without regard to case.
int sortedPosition(ListView& list, const std::string& name)
{
    // Equal names go after those already there, because the loop also passes over a comparison of
    // 0. With "Alpha" and "gimp" in the list, "Beta" passes the first, stops at the second and
    // goes to position 1.
    int at = 0;
    while (at < list.getItemCount() && strcasecmp(list.getItemText(at, 0).c_str(), name.c_str()) <= 0) ++at;
    return at;
}

} // namespace

template <typename T>
AppListPage<T>::AppListPage(const AppListTraits& traits)
    : Base(pageTemplate(traits), PageResources{}, std::string(traits.pageAnchor)), m_traits(traits),
      m_smallIcons(16, 16, ILC_COLOR32 | ILC_MASK, 0, 1), m_strip(16, 15, ILC_COLOR32 | ILC_MASK, 14, 1)
{
    // Pixels of colour 0xFF00FF in the strip become transparent in the tree.
    m_strip.addMasked(Image::resource(traits.pictureModule, 154), 0xFF00FF);
}

template <typename T> HRESULT AppListPage<T>::GetPageInfo(PROPPAGEINFO* info)
{
    const HRESULT hr = Base::GetPageInfo(info);
    if (SUCCEEDED(hr)) info->pszTitle = std::string(m_traits.title);
    return hr;
}

// The key path must be known before the base class goes on, as onInitDialog() reads the list and
// the options through it. The container and the subkey are joined as they are, so any separator
// has to be part of one of them. Without a link management object there is no key, and activation
// fails.
template <typename T> HRESULT AppListPage<T>::Activate(const Window& parent, const Rect* rect, BOOL modal)
{
    const ComPtr<ILinkManagement> management = this->template findObject<ILinkManagement>();
    if (!management) return E_UNEXPECTED;
    BSTR container;
    if (const HRESULT hr = management->GetStorageContainer(&container); FAILED(hr)) return hr;
    m_keyPath = container + std::string(m_traits.subkey);
    return Base::Activate(parent, rect, modal);
}

template <typename T> bool AppListPage<T>::onInitDialog()
{
    Base::onInitDialog();
    this->staticControl(IDC_APPLIST_PICTURE).setIcon(Image::resource(m_traits.pictureModule, 207));
    m_columnMade = false; // a new window: its list has no column yet
    fillList();
    buildOptions();
    if (Frame* frame = this->frame()) frame->setCaption(m_traits.frameCaption);
    return true;
}

template <typename T> void AppListPage<T>::fillList()
{
    // Read before the list is touched, so that a failure can leave the old rows and the old
    // m_entries together.
    auto entries = readAppListEntries(m_keyPath);
    ListView& list = this->listView(IDC_APPLIST_APPLICATIONS);
    if (!m_columnMade) {
        list.insertColumn(0, "", list.clientRect().width() - 25);
        m_columnMade = true;
    }
    if (!entries) return; // a key that does not open leaves the list as it was
    m_entries = std::move(*entries);
    // The old index pointed into the entries just replaced, and could now name a different
    // application. With -1, deleteSelected() does nothing until a row is selected again.
    m_selected = -1;
    // The rows go before their images, so that no row refers to an icon already removed.
    list.deleteAllItems();
    m_smallIcons.remove(-1);
    list.setImageList(m_smallIcons, LVSIL_SMALL);
    list.setIconSpacing(40, 40);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // The desktop gives a program one icon; an entry without one is not listed.
        const Image icon = Image::fileIcon(m_entries[i].executablePath);
        if (icon.isNull()) continue;
        const int image = m_smallIcons.addIcon(icon);
        if (image < 0) continue;
        // The item data is the index into m_entries, not the row. The two differ because rows are
        // sorted and entries without an icon are skipped, so code that needs the entry must go
        // through the data.
        list.insertItem(sortedPosition(list, m_entries[i].name), m_entries[i].name, image, static_cast<LPARAM>(i));
    }
}

template <typename T> void AppListPage<T>::buildOptions()
{
    TreeView& tree = this->treeView(IDC_APPLIST_OPTIONS);
    tree.setImageList(m_strip);
    const TreeItem group = tree.insertItem(TreeView::kRoot, m_traits.optionGroup, kAppGroupImage, kAppGroupImage, kGroupData);
    for (std::size_t i = 0; i < m_options.size(); ++i) {
        // The registry is read only for the first window. If the page is activated again, the tree
        // is rebuilt from m_options and still shows toggles that were not applied yet.
        if (!m_optionsBuilt) m_options[i].value = readAppOption(m_keyPath, m_traits.options[i].valueName);
        // Anything other than kAppOptionOff shows as on, the same test toggleOption() uses.
        const int image = m_options[i].value == kAppOptionOff ? kAppOptionOffImage : kAppOptionOnImage;
        m_options[i].item = tree.insertItem(group, m_traits.options[i].text, image, image, static_cast<LPARAM>(i));
    }
    m_optionsBuilt = true;
    tree.expand(group, true);
}

template <typename T> void AppListPage<T>::changed() { this->setDirty(true); }

template <typename T> void AppListPage<T>::toggleOption(Point point)
{
    TreeView& tree = this->treeView(IDC_APPLIST_OPTIONS);
    unsigned flags = 0;
    const TreeItem item = tree.hitTest(point, flags);
    // A click in the empty space beside or below the items must not toggle anything, so the hit
    // has to lie on an item itself.
    if (!item || !(flags & TVHT_ONITEM)) return;
    const LPARAM data = tree.getItemData(item);
    if (data < 0 || static_cast<std::size_t>(data) >= m_options.size()) return;
    Option& option = m_options[static_cast<std::size_t>(data)];
    // Only the value in memory and the image change here; applyPage() writes it. A stored value
    // that is neither on nor off counts as on, so the first click turns it off.
    option.value = option.value == kAppOptionOff ? kAppOptionOn : kAppOptionOff;
    const int image = option.value == kAppOptionOff ? kAppOptionOffImage : kAppOptionOnImage;
    tree.setItemImage(item, image, image);
    changed();
}

template <typename T> void AppListPage<T>::deleteSelected()
{
    if (m_selected < 0 || static_cast<std::size_t>(m_selected) >= m_entries.size()) return;
    // The record is gone from the registry at once, and cancelling the page does not bring it
    // back. If the deletion fails, the list, the button and the dirty state stay as they are.
    if (!deleteAppRecord(m_keyPath, m_entries[static_cast<std::size_t>(m_selected)].name)) return;
    this->item(IDC_APPLIST_DELETE).enable(false);
    fillList();
    changed();
    // Remembered apart from the dirty state, because toggled options alone do not call for a
    // refresh of the link cache.
    m_listChanged = true;
}

template <typename T> void AppListPage<T>::addApplication()
{
    CAddApplication dialog(m_traits, m_keyPath);
    // On IDOK the dialog has already written the record, so reading the list again is enough to
    // show it. On cancel nothing has changed.
    if (dialog.doModal(this->window()) != IDOK) return;
    fillList();
    // Refilling drops the selection, so there is nothing left for the button to delete.
    this->item(IDC_APPLIST_DELETE).enable(false);
    changed();
    m_listChanged = true;
}

template <typename T> void AppListPage<T>::onCommand(int id, int code)
{
    if (code != BN_CLICKED) return;
    if (id == IDC_APPLIST_ADD) addApplication();
    else if (id == IDC_APPLIST_DELETE) deleteSelected();
}

template <typename T> LRESULT AppListPage<T>::onNotify(int id, int code, NotifyInfo& info)
{
    if (id == IDC_APPLIST_APPLICATIONS && code == LVN_ITEMCHANGED) {
        if ((info.newState & LVIS_SELECTED) && !(info.oldState & LVIS_SELECTED)) {
            m_selected = static_cast<int>(info.itemData);
            // Only entries with customLink equal to 1 can be deleted. The range check comes first
            // because the index is taken from the item data.
            const bool own = m_selected >= 0 && static_cast<std::size_t>(m_selected) < m_entries.size() &&
                             m_entries[static_cast<std::size_t>(m_selected)].customLink == 1;
            this->item(IDC_APPLIST_DELETE).enable(own);
        }
    } else if (id == IDC_APPLIST_OPTIONS && code == NM_CLICK) {
        toggleOption(info.point);
    }
    return 0;
}

// Adding and deleting have already reached the registry by now, so what is left is to write both
// options and, if the list changed, to refresh the cache.
template <typename T> HRESULT AppListPage<T>::applyPage()
{
    if (!this->isDirty()) return S_OK;
    try {
        writeAppOptions(m_keyPath, m_traits, {m_options[0].value, m_options[1].value});
    } catch (const kf::core::HResultError& e) {
        this->storeFailed(e.hresult());
        // The failure goes to storeFailed(). The page stays dirty and m_listChanged keeps its
        // value, so a later apply tries the whole step again.
        return S_OK;
    }
    // The cache is refreshed only when the page works on exactly one object. A failed refresh is
    // just logged, since the options are already stored and the page can count as clean.
    if (m_listChanged && this->objects().size() == 1) {
        if (const ComPtr<ILinkManagement> management = this->template findObject<ILinkManagement>()) {
            if (const HRESULT hr = management->RefreshLinkCache(); FAILED(hr))
                kf::core::logWarning("the link cache could not be refreshed: " + kf::core::messageForHResult(hr));
        }
    }
    m_listChanged = false;
    this->setDirty(false, false);
    return S_OK;
}

template <typename T> HRESULT AppListPage<T>::Help(std::string_view helpDirectory)
{
    const HRESULT hr = Base::Help(helpDirectory);
    // Focus goes back to the list after help, provided the page has a window at all.
    if (this->isWindow()) this->item(IDC_APPLIST_APPLICATIONS).setFocus();
    return hr;
}

template <typename T> HRESULT AppListPage<T>::TranslateAccelerator(MSG* message)
{
    // Noted before the base class handles the message, so that onHelp() can tell a press of F1
    // from a help request made with the mouse.
    if (message && message->message == WM_KEYDOWN && message->wParam == VK_F1) m_f1 = true;
    return Base::TranslateAccelerator(message);
}

template <typename T> bool AppListPage<T>::onHelp(const HelpInfo& info)
{
    // F1 opens the page's topic whichever control has the focus; other requests get a popup for
    // the control they point at. The flag is cleared at once, or the next mouse request would be
    // taken for F1 too.
    if (m_f1) {
        m_f1 = false;
        return kf::shared::ShowHelpTopic(kf::config::kPageHelpDocument, m_traits.pageAnchor);
    }
    switch (info.controlId) {
    case IDC_APPLIST_APPLICATIONS: return kf::shared::ShowContextHelpPopup(info, m_traits.topicList);
    case IDC_APPLIST_DELETE: return kf::shared::ShowContextHelpPopup(info, m_traits.topicDelete);
    case IDC_APPLIST_ADD: return kf::shared::ShowContextHelpPopup(info, m_traits.topicAdd);
    case IDC_APPLIST_OPTIONS: {
        TreeView& tree = this->treeView(IDC_APPLIST_OPTIONS);
        // The two options share one control, so the mouse position, converted to the tree's
        // coordinates, decides which of their topics is shown.
        const TreeItem item = tree.hitTest(info.control.screenToClient(info.mousePosition));
        if (!item) return kf::shared::ShowContextHelpPopup(info, 0);
        const LPARAM data = tree.getItemData(item);
        if (data == 0) return kf::shared::ShowContextHelpPopup(info, m_traits.topicOption1);
        if (data == 1) return kf::shared::ShowContextHelpPopup(info, m_traits.topicOption2);
        return false; // the group
    }
    default: return false;
    }
}

// The template's members are defined in this source file, so they must be instantiated here for
// both pages; a third page type would need its own line.
template class AppListPage<CLinkProperties>;
template class AppListPage<CDocumentLinkProperties>;

CLinkProperties::CLinkProperties() : AppListPage(imageListTraits()) {}
CDocumentLinkProperties::CDocumentLinkProperties() : AppListPage(textListTraits()) {}

} // namespace kf::applications
