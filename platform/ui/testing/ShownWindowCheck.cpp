#include "platform/ui/testing/ShownWindowCheck.h"

#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kf::ui::testing {

namespace {

struct ShownWindows {
    std::vector<QPointer<QWidget>> waiting; // shown, not checked since
    std::set<std::pair<const QWidget*, std::string>> reported;
    int unchecked = 0;
};

ShownWindows& shown()
{
    static ShownWindows windows;
    return windows;
}

// Tool tips, balloon tips, menus and the drop-down lists of combo boxes are Qt's own labels and popups,
// sized by Qt to what they hold; every other window is one a test opened.
bool isOpenedWindow(const QWidget* top)
{
    const Qt::WindowType type = top->windowType();
    return type != Qt::Popup && type != Qt::ToolTip;
}

bool takeWaiting(QWidget* top)
{
    auto& waiting = shown().waiting;
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(), [](const QPointer<QWidget>& w) { return w.isNull(); }), waiting.end());
    const auto it = std::find(waiting.begin(), waiting.end(), top);
    if (it == waiting.end()) return false;
    waiting.erase(it);
    return true;
}

// A check made while a test drives its windows (withoutTimers) runs no timer of theirs: a timer whose time
// has come would fire in the check and move the window under the test's feet.
void checkIfWaiting(QWidget* top, bool withoutTimers = false)
{
    if (!takeWaiting(top) || !top->isVisible() || shown().unchecked > 0) return;
    if (!::testing::UnitTest::GetInstance()->current_test_info()) return;
    // A window without a title (the status window, a pop-up panel) is named by its kind and size.
    const QString name = top->windowTitle().isEmpty()
                             ? QStringLiteral("untitled window (%1 %2x%3)").arg(QString::fromLatin1(top->metaObject()->className())).arg(top->width()).arg(top->height())
                             : QStringLiteral("window \"%1\"").arg(top->windowTitle());
    reportDrawingProblems(top, name.toStdString(), withoutTimers);
}

// Notes each window as it is shown, and each page that appears in a shown window, and checks the window
// when the event loop next runs: by then the window has had its first layout and paint.
class ShowWatcher final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !object->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(object);
        if (!w->isWindow() && !w->property("kfUiIsDialog").toBool()) return false;
        QWidget* top = w->window();
        if (!isOpenedWindow(top) || std::find(shown().waiting.begin(), shown().waiting.end(), top) != shown().waiting.end()) return false;
        shown().waiting.emplace_back(top);
        QTimer::singleShot(0, top, [top] { checkIfWaiting(top); });
        return false;
    }
};

} // namespace

void checkWindowsAsTheyAreShown()
{
    qApp->installEventFilter(new ShowWatcher(qApp));
}

void checkWaitingWindows()
{
    const std::vector<QPointer<QWidget>> waiting = shown().waiting;
    for (const QPointer<QWidget>& top : waiting)
        if (top) checkIfWaiting(top, true);
}

void checkShownWindow(const Window& window)
{
    if (QWidget* w = widgetOf(window)) checkIfWaiting(w->window());
}

void reportDrawingProblems(QWidget* top, std::string_view name, bool withoutTimers)
{
    const Window window = windowOf(top);
    for (const std::string& problem : withoutTimers ? drawingProblemsWithoutTimers(window) : drawingProblems(window))
        if (shown().reported.emplace(top, problem).second) ADD_FAILURE() << name << ": " << problem;
}

void forgetShownWindows()
{
    shown().waiting.clear();
    shown().reported.clear();
}

UncheckedWindows::UncheckedWindows(std::string_view) { ++shown().unchecked; }

UncheckedWindows::~UncheckedWindows() { --shown().unchecked; }

} // namespace kf::ui::testing
