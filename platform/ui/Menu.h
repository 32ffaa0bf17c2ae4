#pragma once
// Popup menus from menu templates, changed and shown as the system's menus are (CheckMenuItem,
// EnableMenuItem, RemoveMenu, TrackPopupMenu). Copies of a Menu are handles to the same menu.
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kf::ui {

// Item flags.
constexpr unsigned MF_ENABLED = 0x0000;
constexpr unsigned MF_GRAYED = 0x0001;
constexpr unsigned MF_DISABLED = 0x0002;
constexpr unsigned MF_UNCHECKED = 0x0000;
constexpr unsigned MF_CHECKED = 0x0008;
constexpr unsigned MF_POPUP = 0x0010;
constexpr unsigned MF_SEPARATOR = 0x0800;
// How an item is named: by its command id (searching submenus too) or by its position.
constexpr unsigned MF_BYCOMMAND = 0x0000;
constexpr unsigned MF_BYPOSITION = 0x0400;
// TrackPopupMenu flags.
constexpr unsigned TPM_LEFTALIGN = 0x0000;
constexpr unsigned TPM_TOPALIGN = 0x0000;
constexpr unsigned TPM_RIGHTBUTTON = 0x0002;
constexpr unsigned TPM_NONOTIFY = 0x0080;
constexpr unsigned TPM_RETURNCMD = 0x0100;
// The answer of checkItem / enableItem for an item that does not exist.
constexpr unsigned kNoMenuItem = 0xFFFFFFFFu;

struct MenuItemTemplate {
    int id = 0;
    std::string text;                   // "&" marks the mnemonic; empty with MF_SEPARATOR
    unsigned flags = 0;                 // MF_GRAYED, MF_CHECKED, MF_SEPARATOR
    std::vector<MenuItemTemplate> items;// a submenu when not empty
};

// A menu resource: its top-level entries are usually submenus, reached with subMenu(position).
struct MenuTemplate {
    int id = 0;
    std::vector<MenuItemTemplate> items;
};

class Menu {
public:
    struct Item {
        int id = 0;
        std::string text;
        unsigned flags = 0;
        std::shared_ptr<std::vector<Item>> subMenu;
        Image image;   // shown beside the text; null: none
    };

    Menu();
    explicit Menu(const MenuTemplate& menuTemplate);
    // A new empty popup menu (CreatePopupMenu): not null, without items.
    static Menu createPopup();
    bool isNull() const { return !m_items; }

    // The submenu at a position (GetSubMenu), or a null menu.
    Menu subMenu(int position) const;
    int itemCount() const;
    const std::vector<Item>& items() const;
    int itemId(int position) const;                          // -1 for a submenu or out of range
    std::string itemText(unsigned item, unsigned flags) const;
    unsigned itemState(unsigned item, unsigned flags) const; // MF_* bits, kNoMenuItem when missing
    // Answer the previous MF_CHECKED / MF_GRAYED state, or kNoMenuItem.
    unsigned checkItem(unsigned item, unsigned flags);
    unsigned enableItem(unsigned item, unsigned flags);
    bool removeItem(unsigned item, unsigned flags);
    bool appendItem(unsigned flags, int id, std::string_view text);
    // Appends an item that opens subMenu (MF_POPUP); the submenu is shared, not copied. A null subMenu
    // appends a plain item.
    bool appendItem(unsigned flags, int id, std::string_view text, const Menu& subMenu);
    // Inserts an item before the item at position (counted from 0); a position past the last item appends.
    // A non-null subMenu makes it a submenu item. False for a null menu.
    bool insertItem(unsigned position, unsigned flags, int id, std::string_view text, const Menu& subMenu = Menu());
    // Gives an item the picture shown beside its text, whether it is checked or not (SetMenuItemBitmaps with
    // one picture for both states); a null image takes it away. False when the item does not exist.
    bool setItemImage(unsigned item, unsigned flags, const Image& image);
    // Whether the user can choose that command (it exists, is no submenu, and is not grayed).
    bool isChoosable(int id) const;

private:
    explicit Menu(std::shared_ptr<std::vector<Item>> items) : m_items(std::move(items)) {}
    Item* find(unsigned item, unsigned flags) const;
    std::shared_ptr<std::vector<Item>> m_items;
};

// Shows the menu at a screen point through the process's menu presenter. With TPM_RETURNCMD it answers
// the chosen command (0 for none); otherwise it posts WM_COMMAND with the command to the owner (unless
// TPM_NONOTIFY) and answers 1 when a command was chosen, 0 otherwise.
int trackPopupMenu(const Menu& menu, unsigned flags, Point screenPoint, const Window& owner);

} // namespace kf::ui
