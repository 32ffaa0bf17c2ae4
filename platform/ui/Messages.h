#pragma once
// Window message numbers, notification codes, key codes and show commands that dialog code is written
// against. The numbers are the system's own, so ids kept in records and messages between components
// (WM_USER + n) mean the same everywhere. The numbers the message layer defines too are its own (one
// definition each), so a dialog and a message window read the same message the same way.
#include "platform/core/Types.h"
#include "platform/msg/Message.h"

#include <cstdint>

namespace kf::ui {

// The answer of a window procedure, and the message layer's window handle.
using ::HWND;
using ::LRESULT;

using ::WM_NULL;
using ::WM_CREATE;
using ::WM_DESTROY;
constexpr unsigned WM_PAINT = 0x000F;
using ::WM_CLOSE;
using ::WM_QUIT;
constexpr unsigned WM_DRAWITEM = 0x002B;
constexpr unsigned WM_MEASUREITEM = 0x002C;
constexpr unsigned WM_NOTIFY = 0x004E;
constexpr unsigned WM_HELP = 0x0053;
constexpr unsigned WM_CONTEXTMENU = 0x007B;
constexpr unsigned WM_KEYDOWN = 0x0100;
constexpr unsigned WM_KEYUP = 0x0101;
constexpr unsigned WM_CHAR = 0x0102;
constexpr unsigned WM_SYSKEYDOWN = 0x0104;
constexpr unsigned WM_SYSKEYUP = 0x0105;
constexpr unsigned WM_INITDIALOG = 0x0110;
using ::WM_COMMAND;
constexpr unsigned WM_SYSCOMMAND = 0x0112;
// The screens changed (size, arrangement or the desktop's reserved areas); sent to top-level dialogs.
constexpr unsigned WM_DISPLAYCHANGE = 0x007E;
using ::WM_TIMER;
constexpr unsigned WM_HSCROLL = 0x0114;
constexpr unsigned WM_VSCROLL = 0x0115;
constexpr unsigned WM_CTLCOLORSTATIC = 0x0138;
constexpr unsigned WM_MOUSEMOVE = 0x0200;
using ::WM_LBUTTONDOWN;
constexpr unsigned WM_LBUTTONUP = 0x0202;
constexpr unsigned WM_LBUTTONDBLCLK = 0x0203;
using ::WM_RBUTTONDOWN;
constexpr unsigned WM_RBUTTONUP = 0x0205;
constexpr unsigned WM_MOUSEWHEEL = 0x020A;
using ::WM_USER;
using ::WM_APP;

constexpr unsigned SC_CLOSE = 0xF060;

// Dialog results and standard control ids.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDHELP = 9;
constexpr int IDC_STATIC = -1;

// WM_COMMAND notification codes (high word of wParam).
constexpr int BN_CLICKED = 0;
constexpr int STN_CLICKED = 0;
constexpr int STN_DBLCLK = 1;
constexpr int EN_SETFOCUS = 0x0100;
constexpr int EN_KILLFOCUS = 0x0200;
constexpr int EN_CHANGE = 0x0300;
constexpr int EN_UPDATE = 0x0400;
constexpr int LBN_SELCHANGE = 1;
constexpr int LBN_DBLCLK = 2;
constexpr int LBN_SETFOCUS = 4;
constexpr int LBN_KILLFOCUS = 5;
constexpr int CBN_SELCHANGE = 1;
constexpr int CBN_SETFOCUS = 3;
constexpr int CBN_KILLFOCUS = 4;
constexpr int CBN_DROPDOWN = 7;
constexpr int CBN_CLOSEUP = 8;
constexpr int CBN_SELENDOK = 9;
constexpr int CBN_SELENDCANCEL = 10;

// WM_NOTIFY codes.
constexpr int NM_CLICK = -2;
constexpr int NM_DBLCLK = -3;
constexpr int NM_RETURN = -4;
constexpr int NM_RCLICK = -5;
constexpr int NM_RDBLCLK = -6;
constexpr int NM_SETFOCUS = -7;
constexpr int NM_KILLFOCUS = -8;
constexpr int LVN_ITEMCHANGED = -101;
constexpr int LVN_BEGINLABELEDIT = -105;
constexpr int LVN_ENDLABELEDIT = -106;
constexpr int LVN_KEYDOWN = -155;
constexpr int TVN_SELCHANGED = -402;
constexpr int TVN_ITEMEXPANDED = -406; // an item was expanded, by the user or by the code
constexpr int UDN_DELTAPOS = -722;

// WM_HSCROLL / WM_VSCROLL codes of track bars and up-down controls.
constexpr int TB_LINEUP = 0;
constexpr int TB_LINEDOWN = 1;
constexpr int TB_PAGEUP = 2;
constexpr int TB_PAGEDOWN = 3;
constexpr int TB_THUMBPOSITION = 4;
constexpr int TB_THUMBTRACK = 5;
constexpr int TB_TOP = 6;
constexpr int TB_BOTTOM = 7;
constexpr int TB_ENDTRACK = 8;
constexpr int SB_LINEUP = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_ENDSCROLL = 8;

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNA = 8;

// Button check states.
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr int BST_INDETERMINATE = 2;

// List and combo box answers.
constexpr int LB_ERR = -1;
constexpr int CB_ERR = -1;

// List view items: states, searches, hit tests and image lists.
constexpr unsigned LVIS_FOCUSED = 0x0001;
constexpr unsigned LVIS_SELECTED = 0x0002;
constexpr unsigned LVIS_OVERLAYMASK = 0x0F00;
constexpr unsigned INDEXTOOVERLAYMASK(unsigned i) { return i << 8; }
// The item's state image: with check boxes, 1 is a clear box and 2 a ticked one.
constexpr unsigned LVIS_STATEIMAGEMASK = 0xF000;
constexpr unsigned INDEXTOSTATEIMAGEMASK(unsigned i) { return i << 12; }
constexpr unsigned LVIF_STATE = 0x0008;
constexpr unsigned LVNI_ALL = 0x0000;
constexpr unsigned LVNI_FOCUSED = 0x0001;
constexpr unsigned LVNI_SELECTED = 0x0002;
constexpr unsigned LVHT_NOWHERE = 0x0001;
constexpr unsigned LVHT_ONITEMICON = 0x0002;
constexpr unsigned LVHT_ONITEMLABEL = 0x0004;
constexpr unsigned LVHT_ONITEMSTATEICON = 0x0008; // the item's check box
constexpr unsigned LVHT_ONITEM = 0x000E;
constexpr unsigned TVHT_NOWHERE = 0x0001;
constexpr unsigned TVHT_ONITEMICON = 0x0002;
constexpr unsigned TVHT_ONITEMLABEL = 0x0004;
constexpr unsigned TVHT_ONITEMINDENT = 0x0008;
constexpr unsigned TVHT_ONITEMRIGHT = 0x0020;
constexpr unsigned TVHT_ONITEM = 0x0046;
constexpr unsigned LVA_DEFAULT = 0x0000;   // LVM_ARRANGE: icons flow in rows from the top left
constexpr unsigned LVA_ALIGNLEFT = 0x0001; // down columns from the left edge
constexpr unsigned LVA_ALIGNTOP = 0x0002;  // in rows along the top edge
constexpr int LVSCW_AUTOSIZE = -1;          // ListView::setColumnWidth: as wide as the column's widest text
constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
// List view extended styles (set after creation).
constexpr unsigned LVS_EX_CHECKBOXES = 0x0004; // a check box before each item; a click on it or Space toggles it

// Balloon tip icons.
constexpr int TTI_NONE = 0;
constexpr int TTI_INFO = 1;
constexpr int TTI_WARNING = 2;
constexpr int TTI_ERROR = 3;

// Owner drawing: control types, actions and item states.
constexpr unsigned ODT_LISTBOX = 2;
constexpr unsigned ODT_COMBOBOX = 3;
constexpr unsigned ODT_BUTTON = 4;
constexpr unsigned ODT_STATIC = 5;
constexpr unsigned ODA_DRAWENTIRE = 0x0001;
constexpr unsigned ODA_SELECT = 0x0002;
constexpr unsigned ODA_FOCUS = 0x0004;
constexpr unsigned ODS_SELECTED = 0x0001;
constexpr unsigned ODS_DISABLED = 0x0004;
constexpr unsigned ODS_CHECKED = 0x0008;
constexpr unsigned ODS_FOCUS = 0x0010;

// Property page status reported to the page site.
constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

// Themed dialog texture options.
constexpr DWORD ETDT_DISABLE = 0x1;
constexpr DWORD ETDT_ENABLE = 0x2;
constexpr DWORD ETDT_USETABTEXTURE = 0x4;
constexpr DWORD ETDT_ENABLETAB = ETDT_ENABLE | ETDT_USETABTEXTURE;

// Virtual key codes.
constexpr unsigned VK_BACK = 0x08;
constexpr unsigned VK_TAB = 0x09;
constexpr unsigned VK_RETURN = 0x0D;
constexpr unsigned VK_SHIFT = 0x10;
constexpr unsigned VK_CONTROL = 0x11;
constexpr unsigned VK_MENU = 0x12;
constexpr unsigned VK_ESCAPE = 0x1B;
constexpr unsigned VK_SPACE = 0x20;
constexpr unsigned VK_PRIOR = 0x21;
constexpr unsigned VK_NEXT = 0x22;
constexpr unsigned VK_END = 0x23;
constexpr unsigned VK_HOME = 0x24;
constexpr unsigned VK_LEFT = 0x25;
constexpr unsigned VK_UP = 0x26;
constexpr unsigned VK_RIGHT = 0x27;
constexpr unsigned VK_DOWN = 0x28;
constexpr unsigned VK_INSERT = 0x2D;
constexpr unsigned VK_DELETE = 0x2E;
constexpr unsigned VK_APPS = 0x5D;
constexpr unsigned VK_DECIMAL = 0x6E; // the keypad's decimal key
constexpr unsigned VK_F1 = 0x70;
constexpr unsigned VK_F10 = 0x79;
constexpr unsigned VK_OEM_COMMA = 0xBC;
constexpr unsigned VK_OEM_PERIOD = 0xBE;
// Letters and digits are their upper-case ASCII codes ('A' = 0x41, '0' = 0x30).

constexpr unsigned LOWORD(WPARAM v) { return static_cast<unsigned>(v & 0xFFFFu); }
constexpr unsigned HIWORD(WPARAM v) { return static_cast<unsigned>((v >> 16) & 0xFFFFu); }
constexpr WPARAM MAKEWPARAM(unsigned low, unsigned high) { return (low & 0xFFFFu) | (static_cast<WPARAM>(high & 0xFFFFu) << 16); }

// A message as a message loop hands it on (the window is filled in by the kit when it routes a key).
struct KeyMessage {
    unsigned message = WM_KEYDOWN; // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or WM_SYSKEYUP
    unsigned key = 0;              // virtual key code
    bool shift = false;
    bool control = false;
    bool alt = false;
    // A handler that does not consume a key down may name another key here: the kit then types that key
    // into the focused control instead of this one (a page's TranslateAccelerator changing the message's
    // wParam does the same).
    mutable unsigned replacement = 0;
};

} // namespace kf::ui
