/*
 * Builds a dialog from one template and writes down what its controls tell it, so that tests can
 * act as the user and then compare the record with what they expect. The overrides of DemoDialog
 * append to public vectors in order of arrival, and take their answers from public fields that a
 * test sets before it acts. DemoDialogTest creates and shows the dialog, runs the event loop and
 * then empties the reports, so a test starts with those of its own actions. The ids tie the
 * template, the reports and the tests together.
 */
#pragma once
// A dialog with every control kind, built from a template and recording what its controls report.
#include "platform/ui/Dialog.h"
#include "platform/ui/Painter.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace kf::ui::demo {

// The template, the typed getters and the reports find a control by its id, so a new control needs
// a number that is not yet taken here.
enum : int {
    kNameLabel = 1000, kName = 1001, kModeLabel = 1002, kSwatch = 1080, kClickable = 1090, kIcon = 1070,
    kModeGroup = 1010, kBitonal = 1011, kGrey = 1012, kColour = 1013, kAutoBox = 1014, kManualBox = 1015,
    kChooser = 1020, kValues = 1030, kNames = 1031, kIcons = 1040, kCells = 1041, kTree = 1050,
    kSlider = 1060, kCount = 1061, kSpin = 1062,
};

// Positions and sizes are in dialog units; a test that needs pixels converts them with
// mapDialogRect, since the factor depends on the font.
inline DialogTemplate demoTemplate()
{
    DialogTemplate t;
    t.id = 100;
    t.caption = "Every control";
    t.cx = 260;
    t.cy = 200;
    t.style = kCaption | kSysMenu;
    // Order counts: kGroup on kBitonal opens the set of radio buttons and kGroup on kAutoBox
    // begins the next group, so a control put between them would join the radio buttons. Some
    // tests repeat a rectangle from this table to find a pixel, and must change with it.
    t.controls = {
        {kNameLabel, ControlKind::Static, "&Name:", {7, 9, 40, 8}},
        {kName, ControlKind::Edit, "", {50, 7, 120, 12}, kTabStop | kBorder},
        {kIcon, ControlKind::Icon, "", {240, 7, 13, 13}},
        {kModeLabel, ControlKind::Static, "Black&&White", {7, 24, 60, 8}},
        {kSwatch, ControlKind::Static, "", {100, 24, 20, 8}, kOwnerDraw},
        {kClickable, ControlKind::Static, "Click me", {130, 24, 50, 8}, kNotify},
        {kModeGroup, ControlKind::GroupBox, "Mode", {7, 36, 120, 52}},
        {kBitonal, ControlKind::RadioButton, "Black&&White", {14, 48, 100, 10}, kAutoCheck | kGroup | kTabStop},
        {kGrey, ControlKind::RadioButton, "Grayscale", {14, 60, 100, 10}, kAutoCheck},
        {kColour, ControlKind::RadioButton, "Color", {14, 72, 100, 10}, kAutoCheck},
        {kAutoBox, ControlKind::CheckBox, "Auto check", {135, 40, 100, 10}, kAutoCheck | kTabStop | kGroup},
        {kManualBox, ControlKind::CheckBox, "Manual check", {135, 52, 100, 10}, kTabStop},
        {kChooser, ControlKind::ComboBox, "", {135, 66, 110, 60}, kSorted | kTabStop},
        {kValues, ControlKind::ListBox, "", {7, 94, 80, 50}, kOwnerDrawVariable | kNoStrings | kNotify | kTabStop | kBorder},
        {kNames, ControlKind::ListBox, "", {92, 94, 70, 50}, kSorted | kNotify | kTabStop | kBorder},
        {kIcons, ControlKind::ListView, "", {167, 94, 86, 50}, kBorder | kSingleSelection | kTabStop},
        {kCells, ControlKind::ListView, "", {7, 148, 120, 30}, kReportView | kEditLabels | kBorder | kSingleSelection | kFullRowSelect},
        {kTree, ControlKind::TreeView, "", {132, 148, 60, 30}, kBorder | kHasButtons},
        {kSlider, ControlKind::TrackBar, "", {196, 148, 57, 14}, kAutoTicks | kTabStop},
        {kCount, ControlKind::Edit, "", {196, 164, 30, 12}, kDigitsOnly | kBorder},
        {kSpin, ControlKind::UpDown, "", {226, 164, 10, 12}, kSetBuddyInt},
        {IDOK, ControlKind::DefPushButton, "OK", {150, 184, 50, 14}, kTabStop},
        {IDCANCEL, ControlKind::PushButton, "Cancel", {203, 184, 50, 14}, kTabStop},
    };
    return t;
}

// One report of a control, as the dialog received it.
struct Report {
    unsigned message = 0; // WM_COMMAND, WM_NOTIFY, WM_HSCROLL, WM_VSCROLL, WM_TIMER, WM_HELP, WM_CONTEXTMENU
    // For a user message this holds wParam and code holds lParam, both cut to int.
    int id = 0;
    int code = 0;
    // Filled by the two scroll reports; 0 in the others.
    int position = 0;
    // A copy of the notification as it came in, filled for WM_NOTIFY.
    NotifyInfo info;
    Point point;
    // Position, info and point are left out: two reports that differ in these alone count as
    // equal, so a test has to compare those fields by themselves.
    friend bool operator==(const Report& a, const Report& b)
    {
        return a.message == b.message && a.id == b.id && a.code == b.code;
    }
};

class DemoDialog : public Dialog {
public:
    DemoDialog() : Dialog(demoTemplate()) {}

    std::vector<Report> reports;
    // Grows with every item painted; clear it before a redraw whose items are to be examined.
    std::vector<DrawItem> drawn;
    std::vector<KeyMessage> keys;
    std::vector<Point> clicks;
    int initCount = 0;
    // When true, LVN_BEGINLABELEDIT is answered with 1, which stops the edit before it starts.
    bool refuseLabelEdit = false;
    std::optional<std::string> labelEditText; // the text the dialog puts into the label editor
    std::optional<std::string> editorTextAtBegin; // what the editor held when LVN_BEGINLABELEDIT came
    // What translateAccelerator answers; the key is recorded either way.
    bool consumeKeys = false;
    COLORREF swatch = RGB(255, 0, 0);
    // Empty leaves the label its usual colours. The label asks when it paints, so redraw it after
    // a change.
    std::optional<StaticColours> modeColours;
    // Runs at every WM_COMMAND, before it is recorded (to look at the controls as the dialog sees them).
    std::function<void(int id, int code)> commandHook;

    // Selects by id alone, across all kinds of message; a timer or user message whose number
    // equals a control's id would be among them.
    std::vector<Report> reportsOf(int id) const
    {
        std::vector<Report> out;
        for (const Report& r : reports)
            if (r.id == id) out.push_back(r);
        return out;
    }
    // The codes a control reported, in order.
    std::vector<int> codesOf(int id, unsigned message) const
    {
        std::vector<int> out;
        for (const Report& r : reports)
            if (r.id == id && r.message == message) out.push_back(r.code);
        return out;
    }

protected:
    bool onInitDialog() override
    {
        ++initCount;
        return true;
    }
    void onCommand(int id, int code) override
    {
        if (commandHook) commandHook(id, code);
        reports.push_back({WM_COMMAND, id, code, 0, {}, {}});
        // The base class still has to see the command: OK and Cancel end a modal run, and nothing
        // here does that.
        Dialog::onCommand(id, code);
    }
    LRESULT onNotify(int id, int code, NotifyInfo& info) override
    {
        reports.push_back({WM_NOTIFY, id, code, 0, info, {}});
        if (code == LVN_BEGINLABELEDIT) {
            // Emptied first, so that a notification without an editor does not leave the text of
            // an earlier edit behind.
            editorTextAtBegin.reset();
            if (Edit* editor = listView(id).getEditControl()) {
                editorTextAtBegin = editor->text();
                if (labelEditText) editor->setText(*labelEditText);
            }
            return refuseLabelEdit ? 1 : 0;
        }
        if (code == LVN_ENDLABELEDIT) return 1; // keep the new text
        return 0;
    }
    void onHScroll(int id, int code, int position) override { reports.push_back({WM_HSCROLL, id, code, position, {}, {}}); }
    void onVScroll(int id, int code, int position) override { reports.push_back({WM_VSCROLL, id, code, position, {}, {}}); }
    // The cast turns an id above the int range negative, 0x99991111 for instance; look the report
    // up with the same cast.
    void onTimer(std::uint32_t id) override { reports.push_back({WM_TIMER, static_cast<int>(id), 0, 0, {}, {}}); }
    // Data 0, 1 and 2 give 12, 18 and 24 pixels, then the heights repeat: 255 % 3 is 0, so 0xFF
    // gives 12 again. Unequal heights reveal a list that measures one item for all.
    void onMeasureItem(MeasureItem& item) override { item.itemHeight = 12 + static_cast<int>(item.itemData % 3) * 6; }
    void onDrawItem(DrawItem& item) override
    {
        drawn.push_back(item);
        if (item.controlId == kSwatch) item.painter->fillRect(item.rect, swatch);
        if (item.controlId == kValues) {
            item.painter->fillRect(item.rect, (item.state & ODS_SELECTED) ? RGB(0, 0, 128) : RGB(255, 255, 255));
            item.painter->setTextColour((item.state & ODS_SELECTED) ? RGB(255, 255, 255) : RGB(0, 0, 0));
            item.painter->drawText(item.rect, std::to_string(item.itemData), DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        }
    }
    bool onCtlColorStatic(int id, StaticColours& colours) override
    {
        if (id != kModeLabel || !modeColours) return false;
        colours = *modeColours;
        return true;
    }
    void onLButtonDown(Point point) override { clicks.push_back(point); }
    bool onContextMenu(int id, Point point) override
    {
        reports.push_back({WM_CONTEXTMENU, id, 0, 0, {}, point});
        return true;
    }
    bool onHelp(const HelpInfo& info) override
    {
        reports.push_back({WM_HELP, info.controlId, 0, 0, {}, info.mousePosition});
        return true;
    }
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override
    {
        reports.push_back({message, static_cast<int>(wParam), static_cast<int>(lParam), 0, {}, {}});
        // The sum is the answer a sender checks: 40 and 2 give 42.
        return static_cast<LRESULT>(wParam + static_cast<WPARAM>(lParam));
    }
    bool translateAccelerator(const KeyMessage& key) override
    {
        keys.push_back(key);
        return consumeKeys;
    }
};

// A test with the demo dialog made and shown, and what it reported while starting forgotten.
class DemoDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a dialog
        // without a window.
        ASSERT_TRUE(dialog.create());
        dialog.window().show(SW_SHOW);
        kf::ui::testing::processEvents();
        // Clears the reports alone; initCount, drawn, keys and clicks keep what the start left in
        // them.
        dialog.reports.clear();
    }

    // Declared before the dialog, so it is made first and destroyed last.
    kf::testing::TempRoot root;
    DemoDialog dialog;
};

} // namespace kf::ui::demo
