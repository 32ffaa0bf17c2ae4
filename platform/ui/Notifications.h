#pragma once
// What controls report to their dialog besides WM_COMMAND codes: WM_NOTIFY details, owner drawing,
// static colours and help requests.
#include "platform/ui/Geometry.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Window.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kf::ui {

class Painter;

// A tree view item; 0 is no item.
using TreeItem = std::uintptr_t;

// WM_NOTIFY details; the fields a code does not use keep their defaults.
struct NotifyInfo {
    Window control;            // the control that notifies
    int item = -1;             // list view row (NM_CLICK, LVN_ITEMCHANGED, label edits, LVN_KEYDOWN: -1)
    int subItem = 0;           // list view column of a click or of a label edit
    unsigned newState = 0;     // LVN_ITEMCHANGED: LVIS_* after and before the change, and LVIF_STATE
    unsigned oldState = 0;
    unsigned changed = 0;
    Point point;               // clicks: in the control's client coordinates
    unsigned key = 0;          // LVN_KEYDOWN: virtual key
    std::optional<std::string> text; // LVN_ENDLABELEDIT: the text, nothing when the edit was cancelled
    LPARAM itemData = 0;       // the item's data value (list view LPARAM, tree item data)
    TreeItem treeItem = 0;     // TVN_SELCHANGED: the new and the old selection
    TreeItem oldTreeItem = 0;
    int position = 0;          // UDN_DELTAPOS: the position before the change
    int delta = 0;             // UDN_DELTAPOS: the proposed change
};

// WM_DRAWITEM: one item (or the whole control) to draw.
struct DrawItem {
    unsigned controlType = 0;  // ODT_LISTBOX, ODT_COMBOBOX, ODT_BUTTON, ODT_STATIC
    int controlId = 0;
    int itemId = -1;           // the item's index; -1 for an empty list's focus rectangle
    unsigned action = ODA_DRAWENTIRE;
    unsigned state = 0;        // ODS_SELECTED, ODS_FOCUS, ODS_DISABLED ...
    Window control;
    Rect rect;                 // in the control's client coordinates
    LPARAM itemData = 0;
    Painter* painter = nullptr;
};

// WM_MEASUREITEM: the height of a variable-height list item (asked when the item is added).
struct MeasureItem {
    unsigned controlType = ODT_LISTBOX;
    int controlId = 0;
    int itemId = -1;
    LPARAM itemData = 0;
    int itemWidth = 0;
    int itemHeight = 0;        // in: the default height; out: the item's height
};

// WM_CTLCOLORSTATIC: what a static control draws with.
struct StaticColours {
    std::optional<COLORREF> text;       // text colour
    bool transparent = false;           // text and background drawn over the dialog's background
    std::optional<COLORREF> background; // the brush, when not transparent
};

// WM_HELP: a help request for a control (F1 on the focused control, or a click in help mode).
struct HelpInfo {
    int controlId = 0;
    Window control;
    Point mousePosition;                // screen coordinates of the cursor at the request
};

// A mouse message addressed to a control, as a message hook sees it.
struct MouseMessage {
    Window window;
    unsigned message = WM_MOUSEMOVE;    // WM_MOUSEMOVE, WM_LBUTTONDOWN/UP, WM_RBUTTONDOWN/UP
    Point point;                        // client coordinates of the window
    Point screenPoint;
};

} // namespace kf::ui
