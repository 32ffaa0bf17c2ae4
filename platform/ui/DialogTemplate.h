#pragma once
// Dialog templates: a dialog and its controls declared as data, with sizes in dialog units (a quarter of
// the dialog font's average character width, an eighth of its height), so that a layout keeps its
// proportions with whatever font the desktop substitutes.
#include "platform/core/Guid.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kf::ui {

enum class ControlKind {
    Static,          // text
    Icon,            // a picture (icon or bitmap) set by the code
    EtchedLine,      // a horizontal separator line
    PushButton,
    DefPushButton,   // the button that Enter presses
    CheckBox,        // toggles only when the code says so (no Auto flag) or by itself (AutoCheck)
    RadioButton,     // checks itself and clears its group with AutoCheck; the code does it otherwise
    GroupBox,
    Edit,
    ComboBox,        // drop-down list
    ListBox,
    ListView,
    TreeView,
    TrackBar,
    UpDown,
    Hosted,          // a control of another component (ControlTemplate::hostedClass), see HostedControl.h
};

// Style flags of a control; the ones a kind does not know are ignored.
enum ControlStyle : std::uint64_t {
    kNoStyle = 0,
    kHidden = 1u << 0,
    kDisabled = 1u << 1,
    kTabStop = 1u << 2,
    kGroup = 1u << 3,       // starts a group (radio buttons, arrow-key movement)
    kReadOnly = 1u << 4,    // edit
    kDigitsOnly = 1u << 5,  // edit accepts digits only
    kPassword = 1u << 6,    // edit
    kMultiLine = 1u << 7,   // edit, static text that wraps
    kSorted = 1u << 8,      // list and combo boxes keep their strings sorted
    kOwnerDraw = 1u << 9,   // the dialog draws items (list boxes with fixed heights, buttons, statics)
    kOwnerDrawVariable = 1u << 10, // list box whose items have their own heights (WM_MEASUREITEM)
    kNoStrings = 1u << 11,  // owner-drawn list box whose items are 32-bit values only
    kNotify = 1u << 12,     // statics report clicks, list boxes report selection and double clicks
    kMultiColumn = 1u << 13,// list box
    kAutoCheck = 1u << 14,  // check boxes and radio buttons change their own state on a click
    kCentreText = 1u << 15, // static text alignment
    kRightText = 1u << 16,
    kNoPrefix = 1u << 17,   // static text shows "&" as it is
    kVertical = 1u << 18,   // track bar
    kAutoTicks = 1u << 19,  // track bar
    kReportView = 1u << 20, // list view with columns (else icons)
    kEditLabels = 1u << 21, // list view cells may be edited
    kNoColumnHeader = 1u << 22,
    kSingleSelection = 1u << 23,
    kShowSelectionAlways = 1u << 24,
    kBorder = 1u << 25,
    kSetBuddyInt = 1u << 26,// up-down writes its position into the control before it (its buddy)
    kHasButtons = 1u << 27, // tree view
    kFullRowSelect = 1u << 28,
    kRichText = 1u << 29,   // static text is HTML shown as rich text: nothing it names is loaded (no
                            // picture, style sheet or address, local or remote), no link is followed
    kWrap = 1u << 30,       // up-down: a step past one end of the range goes on at the other end
    kMultipleSel = 1u << 31,// list box: a click or Space toggles the item's selection, any number selected
    kSunken = 1ull << 40,   // static text in a sunken frame
    kPathEllipsis = 1ull << 41, // static text on one line; a path too long for it loses characters in its
                            // middle ("/home/.../Scans/") so that its beginning and its last folder show
    kNoScroll = 1ull << 42, // list view: no scroll bars; its owner pages through the items itself
};
constexpr ControlStyle operator|(ControlStyle a, ControlStyle b)
{
    return static_cast<ControlStyle>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}

// A rectangle in dialog units.
struct DialogRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

struct ControlTemplate {
    int id = -1;
    ControlKind kind = ControlKind::Static;
    std::string text;
    DialogRect rect;
    ControlStyle style = kNoStyle;
    GUID hostedClass{};     // ControlKind::Hosted: the class the kit creates in-process for the control
};

enum DialogStyle : std::uint32_t {
    kChild = 1u << 0,        // a page or a child dialog: no frame, lives inside its parent
    kCaption = 1u << 1,      // title bar
    kSysMenu = 1u << 2,      // close box
    kContextHelp = 1u << 3,  // "what's this" help button
    kPopupNoBorder = 1u << 4,// a borderless top-level window (tray panel)
    kToolWindow = 1u << 5,   // no task bar entry
    kTopmost = 1u << 6,
    kCentred = 1u << 7,      // centred on its owner (or the work area) when created
};
constexpr DialogStyle operator|(DialogStyle a, DialogStyle b)
{
    return static_cast<DialogStyle>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// A font by face and size; the face is mapped to an installed one (Tahoma, MS Shell Dlg and Arial become
// the desktop's sans-serif font, DejaVu Sans on a plain Debian system). An empty face is the application's
// default font.
struct FontSpec {
    std::string face = "Tahoma";
    int points = 8;       // size in points; 0 when pixelHeight is given
    int pixelHeight = 0;  // a character height in pixels (a negative LOGFONT height), when not 0
    int weight = 400;     // 400 normal .. 700 bold; lighter weights (100 thin) draw as normal
    bool italic = false;
    int averageWidth = 0; // the average character width in pixels (a LOGFONT width): the face is
                          // stretched to it; 0 keeps the face's own proportions
};

struct DialogTemplate {
    int id = 0;
    std::string caption;
    int cx = 0; // size in dialog units
    int cy = 0;
    DialogStyle style = kChild;
    FontSpec font;
    std::vector<ControlTemplate> controls;
};

// Converts dialog units to pixels for one font: x * baseX / 4 and y * baseY / 8, rounded as the system
// rounds them.
class DialogUnits {
public:
    explicit DialogUnits(const FontSpec& font);
    DialogUnits(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}
    int baseX() const { return m_baseX; }
    int baseY() const { return m_baseY; }
    int toPixelsX(int dialogUnits) const;
    int toPixelsY(int dialogUnits) const;
    Rect toPixels(const DialogRect& rect) const;
    Size toPixels(int cx, int cy) const;

private:
    int m_baseX = 0;
    int m_baseY = 0;
};

} // namespace kf::ui
