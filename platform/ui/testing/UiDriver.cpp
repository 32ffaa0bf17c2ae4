/*
 * Works windows through Qt Test as a user with mouse and keyboard would, and measures whether
 * their controls fit. The click and key helpers first have newly shown windows checked, then find
 * the Qt widget behind the Window, send the input through the on-screen window or straight to the
 * widget, and process the resulting events before they return. Row, check box and timer helpers
 * work out a point or message and build on the same steps. The layout part walks the widget tree
 * and collects problems as text, leaving it to the caller to fail the test.
 */
#include "platform/ui/testing/UiDriver.h"

#include "platform/ui/testing/ShownWindowCheck.h"

#include "platform/ui/detail/ImageImpl.h"
#include "platform/ui/detail/WindowRef.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSizeGrip>
#include <QStyle>
#include <QTabBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#ifndef KF_SCREENSHOT_DIR
// The build may define its own folder; this relative default is resolved against the working
// directory of the test program.
#define KF_SCREENSHOT_DIR "screenshots"
#endif

namespace kf::ui::testing {

namespace {

Qt::KeyboardModifiers qtModifiers(unsigned modifiers)
{
    Qt::KeyboardModifiers m;
    if (modifiers & kShift) m |= Qt::ShiftModifier;
    if (modifiers & kCtrl) m |= Qt::ControlModifier;
    if (modifiers & kAlt) m |= Qt::AltModifier;
    return m;
}

// Letters and digits have the same codes in both sets, and function keys keep their distance from
// F1, so VK_F1 + 4 becomes Qt::Key_F5. Letters must be given in upper case: 'p' is 112, which is
// VK_F1, and would press F1. Keys not listed become Key_unknown.
Qt::Key qtKey(unsigned vk)
{
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return static_cast<Qt::Key>(vk);
    if (vk >= VK_F1 && vk <= VK_F1 + 23) return static_cast<Qt::Key>(Qt::Key_F1 + static_cast<int>(vk - VK_F1));
    switch (vk) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_SPACE: return Qt::Key_Space;
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_END: return Qt::Key_End;
    case VK_HOME: return Qt::Key_Home;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_APPS: return Qt::Key_Menu;
    default: return Qt::Key_unknown;
    }
}

// The widget that gets a mouse action at a point of the window's client area, and the point in it. The
// client area of a scrolling control (a list box, a tree view) is its viewport.
std::pair<QWidget*, QPoint> mouseTarget(const Window& window, std::optional<Point> at)
{
    QWidget* w = widgetOf(window);
    if (!w) return {nullptr, QPoint()};
    QWidget* client = w;
    // Points are counted from the viewport's corner, which leaves out the frame and any header or
    // scroll bars around it.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) client = area->viewport();
    const QPoint p = at ? QPoint(at->x, at->y) : client->rect().center();
    // The action goes to the innermost child under the point, as a real click would, with the
    // point moved into that child's coordinates: (50,30) over a child at (40,20) becomes (10,10).
    // Where no child lies, the client widget itself takes it.
    QWidget* target = client->childAt(p);
    if (!target) target = client;
    return {target, target->mapFrom(client, p)};
}

// Input goes through the window system's path when the window is on screen (as real input does: the
// keyboard state follows it), else straight to the widget.
QWindow* windowHandleOf(QWidget* w)
{
    QWidget* top = w->window();
    return top->isVisible() ? top->windowHandle() : nullptr;
}

// Shared by the single, right and double clicks. Without a point it aims at the middle of the
// client area, and without a widget it does nothing.
void mouseAction(const Window& window, std::optional<Point> at, Qt::MouseButton button, unsigned modifiers, bool twice)
{
    // Comes before the click, so that a window just shown is checked in the state it opened in and
    // not as the click leaves it.
    checkWaitingWindows();
    auto [target, local] = mouseTarget(window, at);
    if (!target) return;
    if (QWindow* handle = windowHandleOf(target)) {
        // The window handle takes points relative to the top-level window, while the direct route
        // below takes them relative to the target widget.
        const QPoint inWindow = target->mapTo(target->window(), local);
        if (twice) QTest::mouseDClick(handle, button, qtModifiers(modifiers), inWindow);
        else QTest::mouseClick(handle, button, qtModifiers(modifiers), inWindow);
    } else {
        if (twice) QTest::mouseDClick(target, button, qtModifiers(modifiers), local);
        else QTest::mouseClick(target, button, qtModifiers(modifiers), local);
    }
    QApplication::processEvents();
}

// Gives the widget the focus and returns the one that will really hold it, or null if the Window
// has no widget. Input sent through the window handle is passed on by Qt to the focused widget, so
// this must run before keys are sent.
QWidget* focusTarget(const Window& window)
{
    QWidget* w = widgetOf(window);
    if (!w) return nullptr;
    if (QWidget* top = w->window(); top->isVisible()) top->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
    // A widget with a focus proxy hands its focus on, so keys sent directly have to go to the
    // proxy.
    return w->focusProxy() ? w->focusProxy() : w;
}

// The action is 0 for a full key stroke, 1 for the press alone and 2 for the release alone. A test
// that sends a press alone has to send the release itself.
void keyAction(const Window& window, unsigned vk, unsigned modifiers, int action)
{
    checkWaitingWindows();
    QWidget* w = focusTarget(window);
    if (!w) return;
    const Qt::Key key = qtKey(vk);
    if (QWindow* handle = windowHandleOf(w)) {
        if (action == 0) QTest::keyClick(handle, key, qtModifiers(modifiers));
        else if (action == 1) QTest::keyPress(handle, key, qtModifiers(modifiers));
        else QTest::keyRelease(handle, key, qtModifiers(modifiers));
    } else {
        if (action == 0) QTest::keyClick(w, key, qtModifiers(modifiers));
        else if (action == 1) QTest::keyPress(w, key, qtModifiers(modifiers));
        else QTest::keyRelease(w, key, qtModifiers(modifiers));
    }
    QApplication::processEvents();
}

QString plain(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Drops the mark of a keyboard shortcut, which takes no room on screen, and keeps the
        // character after it: "Save &As" becomes "Save As" and "R&&D" becomes "R&D". An ampersand
        // at the very end stays.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The problems of one widget's text: it must fit the widget's rectangle with the room its kind needs.
void checkText(QWidget* w, std::vector<std::string>& problems)
{
    // Picks one rule by the widget's kind. The order of the tests matters: the wrapping buttons
    // come first, since a wrapping check box is also a QCheckBox and would otherwise be measured
    // as a single line.
    const QFontMetrics metrics(w->font());
    const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    auto fail = [&](const QString& text, const char* why) {
        problems.push_back(QStringLiteral("\"%1\" (%2 at %3,%4 %5x%6) %7")
                               .arg(text, name)
                               .arg(w->x())
                               .arg(w->y())
                               .arg(w->width())
                               .arg(w->height())
                               .arg(QString::fromLatin1(why))
                               .toStdString());
    };
    const QStyle* style = w->style();
    if (auto* wrapped = qobject_cast<QAbstractButton*>(w); wrapped && w->property("kfWordWrap").toBool()) {
        // A wrapping check box or radio button: its lines must fit beside the indicator and within its height.
        const bool check = qobject_cast<QCheckBox*>(w) != nullptr;
        // The room taken by the indicator and the gap after it. With 13 and 6 pixels, a button 100
        // wide leaves 81 for its lines.
        const int left = style->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, nullptr, w) +
                         style->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, nullptr, w);
        // The height of 10000 only gives the text room to wrap; the result is the space it really
        // needs. The width is compared as well, because a single word too long to break sticks out
        // sideways. The lower bound of 1 keeps the rectangle valid when the button is narrower
        // than its indicator.
        const QRect need = metrics.boundingRect(QRect(0, 0, std::max(1, w->width() - left), 10000), Qt::TextWordWrap, plain(wrapped->text()));
        if (need.width() > w->width() - left || need.height() > w->height()) fail(wrapped->text(), "does not fit its button in wrapped lines");
    } else if (auto* box = qobject_cast<QCheckBox*>(w); box && !box->text().isEmpty()) {
        const int need = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                         style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w) + metrics.horizontalAdvance(plain(box->text()));
        if (need > w->width()) fail(box->text(), "is wider than its check box");
    } else if (auto* radio = qobject_cast<QRadioButton*>(w); radio && !radio->text().isEmpty()) {
        const int need = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, w) +
                         style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, w) + metrics.horizontalAdvance(plain(radio->text()));
        if (need > w->width()) fail(radio->text(), "is wider than its radio button");
    } else if (auto* button = qobject_cast<QPushButton*>(w); button && !button->text().isEmpty()) {
        // The style's margin counts on both sides: a text 60 wide with a margin of 5 needs 70.
        const int need = metrics.horizontalAdvance(plain(button->text())) + 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
        if (need > w->width()) fail(button->text(), "is wider than its button");
        if (metrics.height() > w->height()) fail(button->text(), "is taller than its button");
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        // The title needs 16 pixels beyond its own width, so a title 90 wide fails in a box 100
        // wide.
        if (metrics.horizontalAdvance(plain(group->title())) + 16 > w->width()) fail(group->title(), "is wider than its group box");
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // Goes through the whole list and not just the current entry, as the user may pick
        // another. An entry 80 wide needs a control of at least 104.
        for (int i = 0; i < combo->count(); ++i)
            if (metrics.horizontalAdvance(combo->itemText(i)) + 24 > w->width()) fail(combo->itemText(i), "is wider than its drop-down list");
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        if (tabs->sizeHint().width() > w->width()) fail(QStringLiteral("tabs"), "do not fit their tab bar");
    } else if (auto* hooks = detail::hooksOf(w); hooks && !w->property("kfUiIsDialog").toBool() && !qobject_cast<QAbstractScrollArea*>(w) &&
                                                 !w->inherits("QLineEdit") && !w->inherits("QAbstractSlider") && w->children().isEmpty()) {
        // A static text: it wraps at word boundaries and must not need more room than it has. A path that
        // gives up characters of its middle fits any width; its one line must fit the height.
        const QString text = plain(QString::fromStdString(hooks->windowText()));
        if (text.isEmpty()) return;
        if (w->property("kfPathEllipsis").toBool()) {
            if (metrics.height() > w->height()) fail(text, "is taller than its static control");
            return;
        }
        // Measures the text wrapped to the control's width. A result wider than the control means
        // a word that cannot be broken.
        const QRect need = metrics.boundingRect(QRect(0, 0, w->width(), 10000), Qt::TextWordWrap, text);
        if (need.width() > w->width() || need.height() > w->height()) fail(text, "does not fit its static control");
    }
}

// Dialogs, frames and the plain widgets between them hold controls laid out by hand; the insides of Qt's
// own composite widgets (scroll areas, combo boxes) are Qt's business.
bool isContainer(QWidget* w)
{
    // The class name is compared exactly, because inherits("QWidget") would hold for all widgets
    // and take the walk into Qt's composite controls.
    return w->property("kfUiIsDialog").toBool() || w->isWindow() || QString::fromLatin1(w->metaObject()->className()) == QStringLiteral("QWidget");
}

void checkContainer(QWidget* container, std::vector<std::string>& problems)
{
    std::vector<QWidget*> visible;
    // Visibility is asked relative to the container, so a dialog that is not on screen can be
    // measured too. Children that are windows of their own are left out, since they do not share
    // the container's area.
    for (QObject* o : container->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && w->isVisibleTo(container)) visible.push_back(w);
    for (std::size_t i = 0; i < visible.size(); ++i) {
        QWidget* a = visible[i];
        checkText(a, problems);
        // Text and contents are checked before the overlap exemption below, so a group box still
        // has its title measured.
        if (isContainer(a)) checkContainer(a, problems);
        // A group box frames the controls inside it, and a size grip sits in its window's corner over whatever
        // is there (Qt's own dialogs put it over their button box): both overlap by design.
        const auto overlapsByDesign = [](QWidget* w) { return qobject_cast<QGroupBox*>(w) || qobject_cast<QSizeGrip*>(w); };
        if (overlapsByDesign(a)) continue;
        // Starting after i compares a pair once. Only siblings are compared, as their rectangles
        // share the parent's coordinates. Touching edges are fine: a control at x 10 with width 50
        // ends at 59, so a neighbour at 60 does not overlap, but one at 59 does.
        for (std::size_t j = i + 1; j < visible.size(); ++j) {
            QWidget* b = visible[j];
            if (overlapsByDesign(b)) continue;
            if (a->geometry().intersects(b->geometry()))
                problems.push_back(QStringLiteral("%1 at %2,%3 %4x%5 overlaps %6 at %7,%8 %9x%10")
                                       .arg(QString::fromLatin1(a->metaObject()->className()))
                                       .arg(a->x()).arg(a->y()).arg(a->width()).arg(a->height())
                                       .arg(QString::fromLatin1(b->metaObject()->className()))
                                       .arg(b->x()).arg(b->y()).arg(b->width()).arg(b->height())
                                       .toStdString());
        }
    }
}

} // namespace

QWidget* widgetOf(const Window& window) { return detail::widgetOf(window); }
Window windowOf(QWidget* widget) { return detail::windowOf(widget); }

void click(const Window& window, std::optional<Point> at, unsigned modifiers)
{
    mouseAction(window, at, Qt::LeftButton, modifiers, false);
}

void rightClick(const Window& window, std::optional<Point> at) { mouseAction(window, at, Qt::RightButton, kNone, false); }

void doubleClick(const Window& window, std::optional<Point> at) { mouseAction(window, at, Qt::LeftButton, kNone, true); }

// Returns the first visible child of the page area, or an empty Window when no page is visible.
Window shownPage(PropertyFrame& frame)
{
    for (const Window& page : frame.pageArea().children())
        if (page.isVisible()) return page;
    return {};
}

// Clicks the link with the given number, counted from 0 through the document's text, and returns
// false if there is no text browser or no such link. Nothing is scrolled here, so the link must be
// in view.
bool clickPageLink(const Window& pageDialog, int index)
{
    QWidget* surface = widgetOf(pageDialog);
    auto* browser = surface ? surface->findChild<QTextBrowser*>() : nullptr;
    if (!browser) return false;
    int seen = 0;
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            // The counter moves on only at pieces of text that are links. A link whose text
            // changes format midway consists of several pieces, and each counts as one.
            if (!fragment.fragment().charFormat().isAnchor() || seen++ != index) continue;
            // Just left of the caret after the link's first character: inside that character.
            QTextCursor cursor(browser->document());
            // The link's position is that of its first character, so one further on puts the caret
            // behind that character. With the caret's left edge at x 30, the click lands at 28.
            cursor.setPosition(fragment.fragment().position() + 1);
            const QRect caret = browser->cursorRect(cursor);
            const QPoint at(caret.left() - 2, caret.center().y());
            QWidget* viewport = browser->viewport();
            if (QWindow* handle = windowHandleOf(viewport))
                QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, viewport->mapTo(viewport->window(), at));
            else
                QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
            QApplication::processEvents();
            return true;
        }
    }
    return false;
}

void mouseMove(const Window& window, Point at)
{
    auto [target, local] = mouseTarget(window, at);
    if (!target) return;
    if (QWindow* handle = windowHandleOf(target)) QTest::mouseMove(handle, target->mapTo(target->window(), local));
    else QTest::mouseMove(target, local);
    QApplication::processEvents();
}

void typeText(const Window& window, std::string_view text)
{
    QWidget* w = focusTarget(window);
    if (!w) return;
    const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Each character as its key, so that key handlers see the virtual key a keyboard would give.
    for (const QChar c : q) {
        // Positive for plain ASCII only: characters outside Latin-1 give 0, and the upper half of
        // Latin-1 is negative where char is signed. Those have no simple key, so they are sent as
        // text with an unknown key.
        const char ascii = c.toLatin1();
        if (QWindow* handle = windowHandleOf(w)) {
            if (ascii > 0) QTest::keyClick(handle, ascii);
            else QTest::sendKeyEvent(QTest::Click, handle, Qt::Key_unknown, c, Qt::NoModifier);
        } else {
            if (ascii > 0) QTest::keyClick(w, ascii);
            else QTest::keyClicks(w, QString(c));
        }
    }
    QApplication::processEvents();
}

void pressKey(const Window& window, unsigned virtualKey, unsigned modifiers) { keyAction(window, virtualKey, modifiers, 0); }
void keyDown(const Window& window, unsigned virtualKey, unsigned modifiers) { keyAction(window, virtualKey, modifiers, 1); }
void keyUp(const Window& window, unsigned virtualKey, unsigned modifiers) { keyAction(window, virtualKey, modifiers, 2); }

// Clicks the middle of the row. Unlike the list view's version it does not scroll, so the row must
// already be in view.
void selectRow(ListBox& list, int row)
{
    const Rect r = list.getItemRect(row);
    click(list, Point{r.left + r.width() / 2, r.top + r.height() / 2});
}

void selectRow(ListView& list, int row)
{
    // Scrolling comes first, because it changes the rectangle the row reports.
    list.ensureVisible(row);
    const Rect r = list.getItemRect(row);
    // Stays near the row's left end: a row 300 wide is clicked 20 pixels in, one 30 wide at its
    // middle, 15.
    click(list, Point{r.left + std::min<LONG>(r.width() / 2, 20), r.top + r.height() / 2});
}

// Finds the box by asking the list's own hit test pixel by pixel along the middle of the row, so
// it needs no knowledge of the box's size or indent. Returns false without clicking when the row
// shows no box.
bool clickCheckBox(ListView& list, int row)
{
    list.ensureVisible(row);
    const Rect r = list.getItemRect(row);
    const LONG y = r.top + r.height() / 2;
    const auto onBox = [&](LONG x) {
        const ListView::HitTest hit = list.hitTest({x, y});
        return hit.item == row && hit.flags == LVHT_ONITEMSTATEICON;
    };
    LONG first = r.left;
    while (first < r.right && !onBox(first)) ++first;
    if (first == r.right) return false;
    // Continues to the last pixel of the box to click its middle: a box from 4 to 19 is clicked at
    // 11.
    LONG last = first;
    while (last + 1 < r.right && onBox(last + 1)) ++last;
    click(list, Point{(first + last) / 2, y});
    return true;
}

void selectItem(ComboBox& combo, int index)
{
    auto* box = qobject_cast<QComboBox*>(widgetOf(combo));
    if (!box) return;
    box->showPopup();
    // Lets the drop-down list open and be laid out before the entry's rectangle is read from it.
    QApplication::processEvents();
    QAbstractItemView* view = box->view();
    const QRect r = view->visualRect(view->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QApplication::processEvents();
}

// With a positive time the event loop runs that long; with zero or less, only the events already
// pending are handled.
void processEvents(std::chrono::milliseconds time)
{
    if (time.count() > 0) QTest::qWait(static_cast<int>(time.count()));
    QApplication::processEvents();
}

// Events are processed between the tries, so the condition may depend on timers or repaints.
// Returns false if it still does not hold when the time is up.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
}

bool fireTimer(Dialog& dialog, std::uint32_t id)
{
    checkWaitingWindows();
    if (!dialog.isTimerRunning(id)) return false;
    // The message is sent directly, so the handler has run when this returns and the test need not
    // wait for the timer's interval. A timer that is not running is not fired, and the caller gets
    // false.
    dialog.sendMessage(WM_TIMER, id, 0);
    return true;
}

Image grab(const Window& window)
{
    QWidget* w = widgetOf(window);
    return w ? detail::fromQImage(w->grab().toImage()) : Image();
}

// Draws the whole window for a single point; a test that reads many points does better to call
// grab() once.
COLORREF pixel(const Window& window, Point at) { return grab(window).pixel(at.x, at.y); }

std::filesystem::path saveScreenshot(const Window& window, std::string_view name)
{
    const std::filesystem::path folder = KF_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    QWidget* w = widgetOf(window);
    const qreal scale = w ? w->devicePixelRatioF() : 1.0;
    // The scale is rounded for the name only: "main" at 2.0 becomes "main@2x", and so does 1.5.
    // The text file beside the picture keeps the unrounded scale.
    const std::string stem = std::string(name) + (scale > 1.0 ? "@" + std::to_string(std::lround(scale)) + "x" : std::string());
    // Problems fail the running test under the picture's name, but the failure does not stop it,
    // so the picture is still written.
    if (w) reportDrawingProblems(w, stem);
    const auto file = folder / (stem + ".png");
    grab(window).savePng(file);
    std::ofstream about(folder / (stem + ".txt"), std::ios::trunc);
    about << (w ? w->window()->windowTitle().toStdString() : std::string()) << '\t' << scale << '\n';
    return file;
}

// Starts with the children, so the text of the given window itself is not measured. A Window
// without a widget gives an empty list.
std::vector<std::string> layoutProblems(const Window& window)
{
    std::vector<std::string> problems;
    if (QWidget* w = widgetOf(window)) checkContainer(w, problems);
    return problems;
}

} // namespace kf::ui::testing
