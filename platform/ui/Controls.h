#pragma once
// The controls of a dialog, each with the operations dialog code sends it, named after their messages
// (addString for LB_ADDSTRING / CB_ADDSTRING, setCurSel for LB_SETCURSEL ...). A dialog makes its
// controls from its template and keeps them for its lifetime: references stay valid while the dialog
// object lives, also across a destroyed and re-created window. Operations on a control whose window does
// not exist do nothing and answer the "error" value (-1, false, empty). Any thread may call them.
//
// Notifications reach the dialog as the system sends them (see Dialog): which actions send which codes
// is stated at each control.
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Window.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kf::ui {

class Control : public Window {
public:
    explicit Control(ControlKind kind) : m_kind(kind) {}
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    ControlKind kind() const { return m_kind; }
    // Sets the control's font (WM_SETFONT).
    void setFont(const FontSpec& font);
    // Repaints the control (InvalidateRect); owner-drawn controls are asked to draw again.
    void redraw();

    // The kit binds the control to its window when the dialog's window is created.
    void bind(const Window& window) { static_cast<Window&>(*this) = window; }

private:
    ControlKind m_kind;
};

// Edit: EN_UPDATE then EN_CHANGE after every change of the text, by the user or by setText;
// EN_SETFOCUS and EN_KILLFOCUS.
class Edit : public Control {
public:
    Edit() : Control(ControlKind::Edit) {}
    void limitText(int maxCharacters);             // EM_LIMITTEXT; 0 is the default of 32767
    int getLimitText() const;
    void setSel(int start, int end);               // (0, -1) selects all; start -1 removes the selection
    std::pair<int, int> getSel() const;            // start and end of the selection (caret when equal)
    void replaceSel(std::string_view text);
    void setReadOnly(bool readOnly);
    bool isReadOnly() const;
    // Shows a balloon tip at the edit; false when it cannot be shown (the edit is not visible).
    bool showBalloonTip(std::string_view title, std::string_view text, int icon = TTI_NONE);
    // Hides the edit's balloon tip; answers whether this edit can show balloon tips at all.
    bool hideBalloonTip();
    bool isBalloonTipShown() const;
    std::string balloonTipText() const;
};

// Push button, check box, radio button or group box. BN_CLICKED comes from a click or the Space key
// only, never from setCheck. An AutoCheck check box has toggled when it arrives; an AutoCheck radio button
// has checked itself and cleared the other AutoCheck radio buttons of its group. setCheck changes one
// button only, so a group may well have no button checked.
class Button : public Control {
public:
    explicit Button(ControlKind kind) : Control(kind) {}
    int getCheck() const;                           // BST_CHECKED, BST_UNCHECKED
    void setCheck(int state);
    // A click as the user makes it (BM_CLICK): state changes and BN_CLICKED as for a mouse click.
    void click();
    // The picture shown on the button (BM_SETIMAGE).
    void setImage(const Image& image);
};

// Static text, picture or separator. Texts follow mnemonic rules: "&&" shows "&", a single "&" marks the
// mnemonic (Alt + letter moves to the next control); kNoPrefix shows "&" as it is. With kNotify a click
// sends STN_CLICKED; without it the static lets clicks through to the dialog (WM_LBUTTONDOWN).
// kOwnerDraw statics are drawn by the dialog (WM_DRAWITEM), the others ask it for colours
// (WM_CTLCOLORSTATIC) on every paint.
class StaticControl : public Control {
public:
    explicit StaticControl(ControlKind kind) : Control(kind) {}
    void setIcon(const Image& icon);                // STM_SETICON / STM_SETIMAGE
    Image icon() const;
    // The text as it is shown ("Black&&White" shows "Black&White").
    std::string shownText() const;
};

// Drop-down list. CBN_SELCHANGE (after CBN_SELENDOK) only when the user picks an item, never for
// setCurSel; CBN_SETFOCUS, CBN_KILLFOCUS, CBN_DROPDOWN, CBN_CLOSEUP, CBN_SELENDCANCEL.
class ComboBox : public Control {
public:
    ComboBox() : Control(ControlKind::ComboBox) {}
    int addString(std::string_view text);           // the new index (sorted position with kSorted)
    int insertString(int index, std::string_view text); // -1 appends
    int deleteString(int index);                    // the remaining count, or CB_ERR
    void resetContent();
    int getCount() const;
    int getCurSel() const;                          // CB_ERR when nothing is selected
    int setCurSel(int index);                       // -1 clears; answers the index or CB_ERR
    std::string getLBText(int index) const;
    int findStringExact(int startAfter, std::string_view text) const; // without regard to case; CB_ERR
    int findString(int startAfter, std::string_view prefix) const;
    bool setItemData(int index, LPARAM data);
    LPARAM getItemData(int index) const;            // CB_ERR when out of range
    void showDropDown(bool show);
    bool getDroppedState() const;
};

// List box. LBN_SELCHANGE only for the user's selection (a click on an item, a key that moves the
// selection), never for setCurSel; LBN_DBLCLK, LBN_SETFOCUS, LBN_KILLFOCUS with kNotify. A kNoStrings
// list holds 32-bit values that the dialog draws (kOwnerDraw / kOwnerDrawVariable); a variable-height list
// asks WM_MEASUREITEM when an item is added.
class ListBox : public Control {
public:
    ListBox() : Control(ControlKind::ListBox) {}
    int addString(std::string_view text);           // the new index
    int addItem(LPARAM data);                       // kNoStrings: an item that is only its value
    int insertString(int index, std::string_view text); // -1 appends
    int insertItem(int index, LPARAM data);
    int deleteString(int index);                    // the remaining count, or LB_ERR
    void resetContent();
    int getCount() const;
    int getCurSel() const;
    int setCurSel(int index);                       // -1 clears
    int getTopIndex() const;
    int setTopIndex(int index);
    std::string getText(int index) const;
    int findStringExact(int startAfter, std::string_view text) const;
    bool setItemData(int index, LPARAM data);
    LPARAM getItemData(int index) const;            // LB_ERR when out of range
    int getItemHeight(int index) const;
    bool setItemHeight(int index, int height);
    Rect getItemRect(int index) const;              // client coordinates; empty when out of range
    void setColumnWidth(int width);                 // kMultiColumn
    // Multiple selection (kMultipleSel); the code's changes send nothing. setSel with index -1 is every
    // item; LB_ERR for an index out of range or a list without the style.
    int setSel(bool select, int index);
    int getSel(int index) const;                    // 1 selected, 0 not, LB_ERR out of range
    int getSelCount() const;                        // LB_ERR for a single-selection list
    std::vector<int> getSelItems() const;           // the selected indexes, ascending
    // The item nearest the point (client coordinates) and whether the point lies outside every item.
    std::pair<int, bool> itemFromPoint(Point point) const;
};

// List view in icon or report mode. LVN_ITEMCHANGED for every change of an item's state, also by
// setItemState; NM_CLICK, NM_DBLCLK, NM_RCLICK, NM_RDBLCLK with the row and column hit; LVN_KEYDOWN;
// LVN_BEGINLABELEDIT (answer non-zero to refuse; getEditControl gives the editor, not yet shown, whose
// text and place the dialog may set) and LVN_ENDLABELEDIT (answer non-zero to keep the text). The label editor is an Edit whose EN_CHANGE reaches the dialog with the list view's id.
class ListView : public Control {
public:
    struct HitTest {
        int item = -1;
        int subItem = 0;
        unsigned flags = LVHT_NOWHERE;
    };

    ListView() : Control(ControlKind::ListView) {}
    ~ListView() override;
    void setImageList(const ImageList& list, int which = LVSIL_NORMAL); // the list is shared, never copied
    ImageList imageList(int which = LVSIL_NORMAL) const;
    int insertColumn(int index, std::string_view heading, int width);
    bool setColumnWidth(int column, int width);     // LVSCW_AUTOSIZE: the widest text of the column
    int getColumnWidth(int column) const;
    int getColumnCount() const;

    int insertItem(int index, std::string_view text, int image = -1, LPARAM data = 0); // -1 or count appends
    bool deleteItem(int index);
    void deleteAllItems();
    int getItemCount() const;
    bool setItemText(int item, int subItem, std::string_view text);
    std::string getItemText(int item, int subItem) const;
    bool setItemImage(int item, int image);
    int getItemImage(int item) const;
    bool setItemData(int item, LPARAM data);
    LPARAM getItemData(int item) const;
    // Sets the bits of mask (LVIS_SELECTED, LVIS_FOCUSED, LVIS_OVERLAYMASK, LVIS_STATEIMAGEMASK) to state;
    // item -1 is every item. A state image of 1 clears the check box, 2 ticks it.
    bool setItemState(int item, unsigned state, unsigned mask);
    unsigned getItemState(int item, unsigned mask) const;
    int getNextItem(int start, unsigned flags) const; // LVNI_SELECTED, LVNI_FOCUSED; -1 when none
    // Extended styles: the bits of mask take those of style; the old styles are answered. With
    // LVS_EX_CHECKBOXES every item's state holds its box in LVIS_STATEIMAGEMASK, and a change of the box
    // (by the user or by setCheckState) is an LVN_ITEMCHANGED like any other change of state.
    unsigned setExtendedStyle(unsigned mask, unsigned style);
    unsigned getExtendedStyle() const;
    bool setCheckState(int item, bool checked);     // item -1 is every item; false without check boxes
    bool getCheckState(int item) const;
    int getSelectedCount() const;

    HitTest hitTest(Point point) const;             // client coordinates
    Rect getItemRect(int item) const;               // the whole item, client coordinates
    Rect getSubItemRect(int item, int subItem) const;
    bool ensureVisible(int item);
    void arrange(unsigned how = LVA_DEFAULT);       // LVM_ARRANGE: icons flow again from the top left
    // LVM_SETICONSPACING: the distance between icons. A cell is never shorter than its icon with its
    // label wrapped to the cell's width, so labels show whole.
    void setIconSpacing(int cx, int cy);
    void setBkColor(COLORREF colour);
    void setTextBkColor(COLORREF colour);
    void setTextColor(COLORREF colour);
    void redrawItems(int first, int last);

    // Starts editing the item's label (LVM_EDITLABEL); the editor, or nothing when the dialog refused.
    Edit* editLabel(int item);
    Edit* getEditControl();                         // the open editor, or nothing
    void cancelEditLabel();

    // Kit use: the label editor object.
    Edit& labelEditor() { return m_editor; }

private:
    Edit m_editor;
};

// Tree view. TVN_SELCHANGED for every change of the selection, also by selectItem; TVN_ITEMEXPANDED after
// an item opened (by the user or by expand); NM_CLICK, NM_DBLCLK, NM_RCLICK.
class TreeView : public Control {
public:
    static constexpr TreeItem kRoot = 0;
    static constexpr TreeItem kLast = ~TreeItem(0);

    TreeView() : Control(ControlKind::TreeView) {}
    void setImageList(const ImageList& list);
    TreeItem insertItem(TreeItem parent, std::string_view text, int image = -1, int selectedImage = -1,
                        LPARAM data = 0, TreeItem insertAfter = kLast);
    bool deleteItem(TreeItem item);
    void deleteAllItems();
    int getCount() const;
    bool selectItem(TreeItem item);                 // 0 clears the selection
    TreeItem getSelection() const;
    TreeItem getRoot() const;
    TreeItem getChild(TreeItem item) const;
    TreeItem getNextSibling(TreeItem item) const;
    TreeItem getParent(TreeItem item) const;
    std::string getItemText(TreeItem item) const;
    bool setItemText(TreeItem item, std::string_view text);
    LPARAM getItemData(TreeItem item) const;
    bool setItemData(TreeItem item, LPARAM data);
    bool expand(TreeItem item, bool expanded);
    TreeItem hitTest(Point point) const;            // client coordinates; 0 when no item
    // The same, with where on the row the point lies in flags: TVHT_ONITEMICON, TVHT_ONITEMLABEL (the
    // text itself), TVHT_ONITEMINDENT (left of the picture), TVHT_ONITEMRIGHT (right of the text), or
    // TVHT_NOWHERE below the last item.
    TreeItem hitTest(Point point, unsigned& flags) const;
    Rect getItemRect(TreeItem item) const;
    // The colour behind the items (0x00BBGGRR), TVM_SETBKCOLOR.
    void setBkColor(COLORREF colour);
    COLORREF getBkColor() const;
    // Expands every ancestor of the item and scrolls it into view (the scrolling happens when the GUI
    // thread next handles its events); false for an unknown item.
    bool ensureVisible(TreeItem item);
    bool isExpanded(TreeItem item) const;
    // The image index the item was given (-1 for none or an unknown item).
    int getItemImage(TreeItem item) const;
    // Gives the item other pictures (TVM_SETITEM with TVIF_IMAGE | TVIF_SELECTEDIMAGE); a selectedImage
    // of -1 shows image when selected too. False for an unknown item.
    bool setItemImage(TreeItem item, int image, int selectedImage = -1);
    // Shows the item's expand button although it has no children yet (its children are inserted when it
    // opens, TVN_ITEMEXPANDED); false hides the button again while it has none. False for an unknown item.
    bool setItemHasChildren(TreeItem item, bool hasChildren);
};

// Track bar (slider). WM_HSCROLL (WM_VSCROLL with kVertical) only for the user's actions, never for
// setPos: each key or mouse action sends its TB_* code with the new position, and TB_ENDTRACK when the
// action ends (key released, mouse button released; a drag sends TB_THUMBTRACK while moving and
// TB_THUMBPOSITION before TB_ENDTRACK).
class TrackBar : public Control {
public:
    TrackBar() : Control(ControlKind::TrackBar) {}
    void setRange(int minimum, int maximum, bool redraw = true);
    void setRangeMin(int minimum, bool redraw = true);
    void setRangeMax(int maximum, bool redraw = true);
    int getRangeMin() const;
    int getRangeMax() const;
    void setPos(int position, bool redraw = true);  // limited to the range
    int getPos() const;
    void setTicFreq(int frequency);
    void setPageSize(int size);
    void setLineSize(int size);
};

// Up-down (spin) control. A click on an arrow sends UDN_DELTAPOS (answer non-zero to refuse), then moves
// the position, writes it into the buddy edit (kSetBuddyInt: the control before it in the template) and
// sends WM_VSCROLL with SB_THUMBPOSITION and the position, then SB_ENDSCROLL. The range starts as 0..100.
class UpDown : public Control {
public:
    UpDown() : Control(ControlKind::UpDown) {}
    void setRange(int lower, int upper);
    std::pair<int, int> getRange() const;
    int setPos(int position);                       // the previous position
    int getPos() const;
};

} // namespace kf::ui
