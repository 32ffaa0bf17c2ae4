/*
 * Builds menus as trees of items in memory, edits them, and shows them as Qt popups only when
 * asked. A Menu holds a shared pointer to its item list and each submenu item holds another, so an
 * edit through one handle shows in every handle to that list. Edits that name an item by command
 * search the whole tree, while those by position stay in the top list. trackPopupMenu passes the
 * menu to the presenter on the GUI thread, where the default one copies the tree into a temporary
 * QMenu and answers the chosen id.
 */
#include "platform/ui/Menu.h"

#include "platform/ui/GuiThread.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/detail/ImageImpl.h"
#include "platform/ui/detail/WindowRef.h"

#include <QAction>
#include <QIcon>
#include <QPixmap>
#include <QMenu>

#include <functional>

namespace kf::ui {

namespace {

// Recurses once per nesting level, so each submenu gets a list of its own. An entry with children
// is marked MF_POPUP even if its template lacks the flag.
std::shared_ptr<std::vector<Menu::Item>> build(const std::vector<MenuItemTemplate>& templates)
{
    auto items = std::make_shared<std::vector<Menu::Item>>();
    for (const MenuItemTemplate& t : templates) {
        Menu::Item item{t.id, t.text, t.flags, nullptr, Image()};
        if (!t.items.empty()) {
            item.subMenu = build(t.items);
            item.flags |= MF_POPUP;
        }
        items->push_back(std::move(item));
    }
    return items;
}

// Searches depth first: a submenu's contents come before the items after it, and the first match
// wins. With a submenu holding id 10 followed by a plain item 10, the nested one is found. Submenu
// items and separators never match by their own id. The pointer is into the list, so adding or
// removing items there can invalidate it.
Menu::Item* findById(std::vector<Menu::Item>& items, int id)
{
    for (Menu::Item& item : items) {
        if (item.subMenu) {
            if (Menu::Item* found = findById(*item.subMenu, id)) return found;
        } else if (!(item.flags & MF_SEPARATOR) && item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace

Menu::Menu() = default;
Menu::Menu(const MenuTemplate& menuTemplate) : m_items(build(menuTemplate.items)) {}

Menu Menu::createPopup() { return Menu(std::make_shared<std::vector<Item>>()); }

// The result shares the item list, so changes made through it appear in this menu too. A plain
// item has no list and therefore gives a null menu, as a position out of range does.
Menu Menu::subMenu(int position) const
{
    if (!m_items || position < 0 || position >= itemCount()) return Menu();
    return Menu((*m_items)[static_cast<std::size_t>(position)].subMenu);
}

int Menu::itemCount() const { return m_items ? static_cast<int>(m_items->size()) : 0; }

const std::vector<Menu::Item>& Menu::items() const
{
    // A null menu still has to answer a reference, so one empty list that outlives the call stands
    // in for it.
    static const std::vector<Item> none;
    return m_items ? *m_items : none;
}

int Menu::itemId(int position) const
{
    if (!m_items || position < 0 || position >= itemCount()) return -1;
    const Item& item = (*m_items)[static_cast<std::size_t>(position)];
    return item.subMenu ? -1 : item.id;
}

// With MF_BYPOSITION the item number indexes this menu only; otherwise it is a command id looked
// up in submenus too. The method is const yet gives a writable item, because the list belongs to
// the shared pointer and not to the handle.
Menu::Item* Menu::find(unsigned item, unsigned flags) const
{
    if (!m_items) return nullptr;
    if (flags & MF_BYPOSITION) return item < m_items->size() ? &(*m_items)[item] : nullptr;
    return findById(*m_items, static_cast<int>(item));
}

std::string Menu::itemText(unsigned item, unsigned flags) const
{
    const Item* found = find(item, flags);
    return found ? found->text : std::string();
}

unsigned Menu::itemState(unsigned item, unsigned flags) const
{
    const Item* found = find(item, flags);
    return found ? found->flags : kNoMenuItem;
}

unsigned Menu::checkItem(unsigned item, unsigned flags)
{
    Item* found = find(item, flags);
    if (!found) return kNoMenuItem;
    const unsigned previous = found->flags & MF_CHECKED;
    // Only the check bit is replaced; other bits in the argument, such as MF_BYPOSITION, never
    // reach the item. A grayed item 0x0001 called with MF_BYPOSITION | MF_CHECKED (0x0408) becomes
    // 0x0009, and the answer is 0.
    found->flags = (found->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return previous;
}

unsigned Menu::enableItem(unsigned item, unsigned flags)
{
    Item* found = find(item, flags);
    if (!found) return kNoMenuItem;
    const unsigned previous = found->flags & (MF_GRAYED | MF_DISABLED);
    // Both bits are replaced together, so MF_ENABLED, which is 0, clears grayed and disabled at
    // once.
    found->flags = (found->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return previous;
}

bool Menu::removeItem(unsigned item, unsigned flags)
{
    if (!m_items) return false;
    if (flags & MF_BYPOSITION) {
        if (item >= m_items->size()) return false;
        m_items->erase(m_items->begin() + static_cast<std::ptrdiff_t>(item));
        return true;
    }
    // By command: the first item with that id, in this menu or a submenu.
    std::function<bool(std::vector<Item>&)> remove = [&](std::vector<Item>& items) {
        // The erase invalidates the iterator, so the function returns straight after it, and the
        // true result stops the outer levels as well.
        for (auto it = items.begin(); it != items.end(); ++it) {
            // A submenu that loses its last item this way stays in its parent as an empty submenu.
            if (it->subMenu && remove(*it->subMenu)) return true;
            if (!it->subMenu && !(it->flags & MF_SEPARATOR) && it->id == static_cast<int>(item)) {
                items.erase(it);
                return true;
            }
        }
        return false;
    };
    return remove(*m_items);
}

bool Menu::appendItem(unsigned flags, int id, std::string_view text)
{
    // A null menu gets its list here. Handles copied while it was still null do not share the new
    // list.
    if (!m_items) m_items = std::make_shared<std::vector<Item>>();
    m_items->push_back(Item{id, std::string(text), flags & ~MF_POPUP, nullptr, Image()});
    return true;
}

bool Menu::appendItem(unsigned flags, int id, std::string_view text, const Menu& subMenu)
{
    // insertItem refuses a null menu, so the list must exist before the call; the current size as
    // position then puts the item last.
    if (!m_items) m_items = std::make_shared<std::vector<Item>>();
    return insertItem(static_cast<unsigned>(m_items->size()), flags, id, text, subMenu);
}

bool Menu::insertItem(unsigned position, unsigned flags, int id, std::string_view text, const Menu& subMenu)
{
    if (!m_items) return false;
    // MF_BYPOSITION says how the position is named and is no item state, so it is not stored.
    // MF_POPUP is dropped and set again only if there is a submenu, which keeps flag and pointer
    // in step.
    Item item{id, std::string(text), flags & ~(MF_POPUP | MF_BYPOSITION), subMenu.m_items, Image()};
    if (item.subMenu) item.flags |= MF_POPUP;
    const auto at = position < m_items->size() ? m_items->begin() + static_cast<std::ptrdiff_t>(position) : m_items->end();
    m_items->insert(at, std::move(item));
    return true;
}

bool Menu::setItemImage(unsigned item, unsigned flags, const Image& image)
{
    Item* found = find(item, flags);
    if (!found) return false;
    found->image = image;
    return true;
}

bool Menu::isChoosable(int id) const
{
    const Item* found = m_items ? findById(*m_items, id) : nullptr;
    return found && !(found->flags & (MF_GRAYED | MF_DISABLED));
}

int trackPopupMenu(const Menu& menu, unsigned flags, Point screenPoint, const Window& owner)
{
    MenuRequest request;
    request.menu = &menu;
    request.owner = owner;
    request.screenPoint = screenPoint;
    request.flags = flags;
    // The request points at the caller's menu without copying it, so the menu must stay alive
    // until the choice comes back.
    const int chosen = onGuiThread([&] { return menuPresenter().choose(request); });
    if (flags & TPM_RETURNCMD) return chosen;
    // The command id travels in the low word with 0 in the high word: id 300 is posted as 0x012C.
    if (chosen != 0 && !(flags & TPM_NONOTIFY)) owner.postMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(chosen), 0), 0);
    return chosen != 0 ? 1 : 0;
}

namespace detail {

// The real popup menu.
class QtMenuPresenter final : public MenuPresenter {
public:
    int choose(const MenuRequest& request) override
    {
        // The popup owns the actions and submenus added to it and goes at the end of this call, so
        // the id is read from the chosen action before returning.
        QMenu popup(widgetOf(request.owner));
        fill(popup, request.menu->items());
        QAction* chosen = popup.exec(QPoint(request.screenPoint.x, request.screenPoint.y));
        // Dismissing the popup gives no action and answers 0, so an item with id 0 cannot be told
        // from no choice.
        return chosen ? chosen->data().toInt() : 0;
    }

private:
    static QIcon iconOf(const Image& image) { return QIcon(QPixmap::fromImage(image.impl().image)); }

    static void fill(QMenu& menu, const std::vector<Menu::Item>& items)
    {
        for (const Menu::Item& item : items) {
            // The separator test comes first, so an item with that flag is drawn as a line
            // whatever else it holds.
            if (item.flags & MF_SEPARATOR) {
                menu.addSeparator();
            } else if (item.subMenu) {
                QMenu* sub = menu.addMenu(QString::fromStdString(item.text));
                if (!item.image.isNull()) sub->setIcon(iconOf(item.image));
                sub->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
                fill(*sub, *item.subMenu);
            } else {
                QAction* action = menu.addAction(QString::fromStdString(item.text));
                // The id rides on the action as its data, which is how choose gets back from a Qt
                // action to a command, at any depth.
                action->setData(item.id);
                if (!item.image.isNull()) action->setIcon(iconOf(item.image));
                action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
                // Only checked items are made checkable, so the others show no empty check box.
                action->setCheckable((item.flags & MF_CHECKED) != 0);
                action->setChecked((item.flags & MF_CHECKED) != 0);
            }
        }
    }
};

MenuPresenter& defaultMenuPresenter()
{
    // Created on the first call and kept until the program ends, so the reference stays valid for
    // callers.
    static QtMenuPresenter presenter;
    return presenter;
}

} // namespace detail

} // namespace kf::ui
