/*
 * Hosts COM property pages under tabs in one modal window. create() makes the pages, builds the
 * window around them and shows the first one; run() hands the frame to the modal runner. Buttons,
 * keys and the tab bar lead to the same few steps of Impl: showPage, applyAll and finish, with
 * updateButtons bringing Apply and Help up to date. finish() deactivates the pages and hides the
 * window, while release(), called by the destructor, cuts the back pointers and deletes it. Public
 * methods that touch widgets do so through onGuiThread.
 */
#include "platform/ui/PropertyFrame.h"

#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/ModalRunner.h"
#include "platform/com/Activation.h"
#include "platform/com/ComObject.h"
#include "platform/ui/detail/ControlWidgets.h"
#include "platform/ui/detail/EventRouting.h"
#include "platform/ui/detail/Fonts.h"
#include "platform/ui/detail/WindowRef.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QToolButton>
#include <QMouseEvent>

#include <cmath>
#include <functional>
#include <set>

namespace kf::ui {

namespace {

class PageSite;

// One page that createPages accepted. In the frame's list page and site are both set, which
// release() relies on when it calls them without a check.
struct PageEntry {
    CLSID clsid;
    ComPtr<IPropertyPage> page;
    ComPtr<PageSite> site;
    // Read once in createPages; the tab title, the layout, the spreading and the Help button all
    // use this copy.
    PROPPAGEINFO info;
    // True from a successful Activate until the frame deactivates the page. Pages whose tab was
    // never shown stay false and are neither applied nor asked whether they are dirty.
    bool activated = false;
    QPointer<QWidget> window; // the page's window in the page area, once activated
};

// The site of one page: what the page tells the frame.
class PageSite final : public kf::com::ComObject<PageSite, IPropertyPageSite> {
public:
    explicit PageSite(PropertyFrame::Impl* frame, LCID locale) : m_frame(frame), m_locale(locale) {}
    // A page may hold its reference to the site longer than the frame lives. After this call a
    // status change is still answered with S_OK but reaches no frame.
    void detach() { m_frame = nullptr; }

    HRESULT OnStatusChange(DWORD flags) override;
    HRESULT GetLocaleID(LCID* locale) override
    {
        if (!locale) return E_POINTER;
        *locale = m_locale;
        return S_OK;
    }
    HRESULT GetPageContainer(IUnknown** container) override
    {
        // The out pointer is cleared although the call fails, so a caller does not go on with an
        // old value.
        if (container) *container = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE tells the page that the frame did not use the key.
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    PropertyFrame::Impl* m_frame;
    LCID m_locale;
};

// The frame around the tab's pages, drawn as the style draws a tab widget's pane.
class PaneWidget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QStyleOptionTabWidgetFrame option;
        option.initFrom(this);
        option.rect = rect();
        option.shape = QTabBar::RoundedNorth;
        style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, this);
    }
};

// The top-level window of the frame. It passes closing and unhandled keys to Impl until detach()
// cuts the link before deletion.
class FrameWidget : public QWidget {
public:
    FrameWidget(PropertyFrame::Impl* frame, QWidget* owner, Qt::WindowFlags flags) : QWidget(owner, flags), m_frame(frame) {}
    void detach() { m_frame = nullptr; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    PropertyFrame::Impl* m_frame;
};

// The deepest visible child under a screen point, statics included (help mode names every control).
QWidget* deepestChildAt(QWidget* top, QPoint global)
{
    QWidget* w = top;
    for (;;) {
        QWidget* found = nullptr;
        const QObjectList& children = w->children();
        // Walked from the end because Qt paints later siblings above earlier ones: where two
        // controls overlap, the upper one is found. When no child fits, the widget reached so far
        // is the answer, at first top itself.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            auto* child = qobject_cast<QWidget*>(*it);
            if (child && !child->isWindow() && child->isVisible() && child->geometry().contains(w->mapFromGlobal(global))) {
                found = child;
                break;
            }
        }
        if (!found) return w;
        w = found;
    }
}

// Lays a page made narrower than the page area out across the area: the left and right edges of each of its
// controls move by the same factor, so controls that touched still touch and the page keeps its proportions
// instead of leaving an empty band at its right.
void spreadAcross(QWidget* page, int ownWidth, int areaWidth)
{
    // A page as wide as the area or wider, or one without a stated width, is left as it is.
    if (ownWidth <= 0 || areaWidth <= ownWidth) return;
    const double factor = static_cast<double>(areaWidth) / ownWidth;
    const auto spread = [factor](int x) { return static_cast<int>(std::lround(x * factor)); };
    for (QObject* o : page->children()) {
        auto* control = qobject_cast<QWidget*>(o);
        if (!control || control->isWindow()) continue;
        const QRect g = control->geometry();
        const int left = spread(g.left());
        // The width comes from the two rounded edges, not from scaling the width itself. With a
        // factor of 1.5 a control at 10 and 41 wide gets the edges 15 and 77, and a neighbour that
        // starts at 51 moves to 77 as well, so no gap or overlap arises.
        control->setGeometry(left, g.top(), spread(g.left() + g.width()) - left, g.height());
    }
}

} // namespace

// The state of the frame and the steps behind its public methods. Entry numbers in pages, tab
// indexes and current are the same numbers, because buildWindow adds one tab per entry in order.
struct PropertyFrame::Impl final : detail::KeyRouter {
    Impl(PropertyFrame& self, PropertyFrameParams p, PageFactory f) : self(self), params(std::move(p)), factory(std::move(f)) {}

    PropertyFrame& self;
    PropertyFrameParams params;
    PageFactory factory;
    std::vector<PageEntry> pages;
    // Becomes null by itself when Qt deletes the widget, for instance together with its owner
    // window.
    QPointer<FrameWidget> widget;
    QTabBar* tabs = nullptr;
    PaneWidget* pane = nullptr;
    QWidget* area = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* help = nullptr;
    QToolButton* contextHelp = nullptr;
    // -1 until showPage has accepted a first page.
    int current = -1;
    bool applying = false;
    // True from create() until finish(); it guards the button methods and makes a second finish()
    // do nothing.
    bool open = false;
    int result = -1;
    // Points to the loop on the stack of FrameSession::runEventLoop and is null outside it, so
    // finish() quits only a loop that is running.
    QEventLoop* loop = nullptr;
    // Holds the help filter while help mode is on; empty means the mode is off.
    std::unique_ptr<QObject> helpMode;

    void createPages();
    void buildWindow();
    int firstPage();
    bool activate(int index);
    void showPage(int index);
    void updateButtons();
    bool applyAll();
    void finish(int code);
    void release();

    // Offers a key to the page on show before the focused control gets it. True means that the key
    // is used up; false lets it take its normal way.
    bool routeKey(QWidget* focus, const KeyMessage& key) override
    {
        // Without an activated page there is nobody to ask, for example after a failed Activate.
        if (current < 0 || !pages[static_cast<std::size_t>(current)].activated) return false;
        MSG message;
        // The focused kit window (a control's inner widget counts as the control).
        for (QWidget* w = focus; w && !message.hwnd; w = w->parentWidget())
            if (const auto* hooks = detail::hooksOf(w)) message.hwnd = hooks->hwnd();
        message.message = key.message;
        message.wParam = key.key;
        if (pages[static_cast<std::size_t>(current)].page->TranslateAccelerator(&message) == S_OK) return true;
        // The page named another key: that one is typed instead.
        if (key.message == WM_KEYDOWN && message.wParam != key.key) {
            detail::typeReplacementKey(focus, static_cast<unsigned>(message.wParam));
            return true;
        }
        return false;
    }
};

namespace {

HRESULT PageSite::OnStatusChange(DWORD)
{
    // The flags are not evaluated: updateButtons asks every activated page for its state anyway.
    if (m_frame) m_frame->updateButtons();
    return S_OK;
}

void FrameWidget::closeEvent(QCloseEvent* e)
{
    // Refused so that Qt does not close the window on its own; finish() hides it after the pages
    // were deactivated, and release() deletes it.
    e->ignore();
    if (m_frame) m_frame->finish(IDCANCEL);
}

void FrameWidget::keyPressEvent(QKeyEvent* e)
{
    if (!m_frame) return;
    switch (e->key()) {
    case Qt::Key_Escape: m_frame->finish(IDCANCEL); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return clicks the focused button, so with the focus on Cancel it cancels. In other cases
        // it acts as OK, where pressOk still checks that OK is enabled.
        if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget()); button && button->isEnabled()) button->click();
        else m_frame->self.pressOk();
        return;
    default: e->ignore();
    }
}

// Help mode: the next click names the control to explain; Escape or a click elsewhere ends it.
class HelpModeFilter : public QObject {
public:
    explicit HelpModeFilter(PropertyFrame::Impl* frame) : m_frame(frame)
    {
        // Override cursors form a stack in Qt, so this call needs exactly one restore, which the
        // destructor makes.
        QApplication::setOverrideCursor(Qt::WhatsThisCursor);
        // Installed on the application, since the click may land on any of its widgets and must be
        // caught before that widget sees it.
        qApp->installEventFilter(this);
    }
    ~HelpModeFilter() override
    {
        qApp->removeEventFilter(this);
        QApplication::restoreOverrideCursor();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
            end();
            return true;
        }
        if (e->type() != QEvent::MouseButtonPress) return false;
        const QPoint global = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        QWidget* frame = m_frame->widget;
        // A click outside the frame leaves the target null: the mode ends, the click is swallowed
        // and no help is requested.
        QWidget* target = frame && frame->frameGeometry().contains(global) ? deepestChildAt(frame, global) : nullptr;
        end(); // deletes this filter later; nothing of it is used below
        if (target) detail::sendHelpRequest(target, global);
        return true;
    }

private:
    void end()
    {
        // The filter is running its own eventFilter here, so it gives up ownership and is deleted
        // later from the event loop. It stays installed until then, when helpMode may already be
        // empty or hold a newer filter; the comparison keeps it from releasing that one.
        if (m_frame->helpMode.get() == this) m_frame->helpMode.release()->deleteLater();
    }
    PropertyFrame::Impl* m_frame;
};

// What the modal runner sees of one run. It lives on the stack of PropertyFrame::run and reads
// open and result directly from Impl, so it is always up to date.
class FrameSession final : public ModalSession {
public:
    FrameSession(PropertyFrame& frame, PropertyFrame::Impl& impl) : m_frame(frame), m_impl(impl) {}
    Window window() const override { return m_frame.window(); }
    bool isEnded() const override { return !m_impl.open; }
    int result() const override { return m_impl.result; }
    void runEventLoop() override
    {
        // For a frame that has already ended, finish() would not act again and nothing would quit
        // a new loop.
        if (!m_impl.open) return;
        QEventLoop loop;
        m_impl.loop = &loop;
        loop.exec(QEventLoop::DialogExec);
        m_impl.loop = nullptr;
    }
    Dialog* dialog() override { return nullptr; }
    PropertyFrame* frame() override { return &m_frame; }

private:
    PropertyFrame& m_frame;
    PropertyFrame::Impl& m_impl;
};

std::string clsidText(const CLSID& clsid) { return clsid.toString(); }

} // namespace

// Makes the entries in the order of params.pages. Each page gets its site, then the objects, then
// is asked for its info; one that fails a step is logged and left out, and the site is taken back
// from it. The frame opens with the pages that remain.
void PropertyFrame::Impl::createPages()
{
    // Borrowed pointers; params keeps the references while the pages are handed the array.
    std::vector<IUnknown*> objects;
    for (const auto& o : params.objects) objects.push_back(o.get());
    for (const CLSID& clsid : params.pages) {
        PageEntry entry;
        entry.clsid = clsid;
        HRESULT hr = factory ? factory(clsid, entry.page)
                             : CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, entry.page.putVoid());
        // A creation that reports success but delivers no page counts as a failure too and is
        // logged as E_NOINTERFACE.
        if (FAILED(hr) || !entry.page) {
            kf::core::logWarning("property frame: page " + clsidText(clsid) + " left out: it cannot be created (" +
                                 kf::core::nameForHResult(FAILED(hr) ? hr : E_NOINTERFACE) + ")");
            continue;
        }
        entry.site = PageSite::make(this, params.locale);
        entry.page->SetPageSite(entry.site.get());
        // A page that refuses the frame's objects (two objects where it edits one, say) is not shown.
        hr = entry.page->SetObjects(static_cast<ULONG>(objects.size()), objects.empty() ? nullptr : objects.data());
        if (FAILED(hr)) {
            kf::core::logWarning("property frame: page " + clsidText(clsid) + " left out: it refused the objects (" +
                                 kf::core::nameForHResult(hr) + ")");
            entry.page->SetPageSite(nullptr);
            entry.site->detach();
            continue;
        }
        hr = entry.page->GetPageInfo(&entry.info);
        if (FAILED(hr)) {
            kf::core::logWarning("property frame: page " + clsidText(clsid) + " left out: no page info (" + kf::core::nameForHResult(hr) + ")");
            entry.page->SetPageSite(nullptr);
            entry.site->detach();
            continue;
        }
        pages.push_back(std::move(entry));
    }
}

// Builds the window from the page info that createPages collected, so it must run after it. The
// largest page and the button row give the pane's size, the pane gives the window's, and the
// signals are connected only when all widgets exist.
void PropertyFrame::Impl::buildWindow()
{
    QWidget* owner = detail::widgetOf(params.owner);
    Qt::WindowFlags flags = (owner ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    // The parent is the top-level window around the owner, even when the owner is a control inside
    // it.
    widget = new FrameWidget(this, owner ? owner->window() : nullptr, flags);
    FrameWidget* w = widget;
    const FontSpec fontSpec;
    w->setFont(detail::toQFont(fontSpec));
    w->setWindowTitle(QString::fromStdString(params.caption));
    // Cast to Frame* before void*, because a reader must cast back to the very type that was
    // stored, and a base may lie at another address than the whole object.
    w->setProperty("kfUiFrame", QVariant::fromValue(static_cast<void*>(static_cast<Frame*>(&self))));
    detail::markOwnWidget(w);
    // From here on keys typed in the window reach routeKey.
    detail::setKeyRouter(w, this);
    detail::ensureEventRouting();

    // Sizes in dialog units of the frame's font, as the system's frame lays itself out.
    const DialogUnits units(fontSpec);
    const int margin = units.toPixelsX(4);
    const int gap = units.toPixelsX(4);
    const int inset = 3;
    const QSize button(units.toPixelsX(50), units.toPixelsY(14));
    int pageWidth = 0;
    int pageHeight = 0;
    for (const PageEntry& p : pages) {
        // All pages share one area, so width and height are each taken from the largest: pages of
        // 200 x 100 and 150 x 180 need 200 x 180.
        pageWidth = std::max<int>(pageWidth, p.info.size.cx);
        pageHeight = std::max<int>(pageHeight, p.info.size.cy);
    }

    tabs = new QTabBar(w);
    tabs->setDrawBase(false);
    tabs->setExpanding(false);
    tabs->setFocusPolicy(Qt::TabFocus);
    for (const PageEntry& p : pages) tabs->addTab(QString::fromStdString(p.info.pszTitle));
    const int tabHeight = tabs->sizeHint().height();

    // The row holds the context help button at the left and the four buttons at the right side by side.
    const int buttonsWidth = button.height() + gap + 4 * button.width() + 3 * gap;
    // A frame of many pages grows wide enough to show every tab whole (as far as the screen allows), where
    // the system's frame would wrap its tabs into more rows: a tab row that scrolls hides pages' names.
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    // Without a screen the limit is the tab row's own width, which means no limit.
    const int widestPane = screen ? screen->availableGeometry().width() - 2 * margin : tabs->sizeHint().width();
    // With a page width of 300, buttons of 350 and tabs of 500, the pane becomes 500 wide; if the
    // screen left room for only 400, it becomes 400 and the tab row scrolls.
    const int paneWidth = std::max({pageWidth + 2 * inset, buttonsWidth, std::min(tabs->sizeHint().width(), widestPane)});
    const int width = paneWidth + 2 * margin;
    const int paneTop = margin + tabHeight;
    const int paneHeight = pageHeight + 2 * inset;
    const int buttonTop = paneTop + paneHeight + margin;
    const int height = buttonTop + button.height() + margin;

    pane = new PaneWidget(w);
    pane->setGeometry(margin, paneTop, paneWidth, paneHeight);
    area = new QWidget(pane);
    area->setGeometry(inset, inset, pageWidth, pageHeight);
    tabs->setGeometry(margin, margin, std::min(tabs->sizeHint().width(), paneWidth), tabHeight);
    tabs->raise();

    auto addButton = [&](const QString& text, int index) {
        auto* b = new QPushButton(text, w);
        // A focused auto-default button would take over the role of default button; switched off,
        // OK keeps it.
        b->setAutoDefault(false);
        // Counted from the right edge. With width 400, margin 6, gap 6 and buttons 75 wide, index
        // 3 starts at 319 and index 0 at 76.
        b->setGeometry(width - margin - (4 - index) * button.width() - (3 - index) * gap, buttonTop, button.width(), button.height());
        return b;
    };
    ok = addButton(QStringLiteral("OK"), 0);
    ok->setDefault(true);
    cancel = addButton(QStringLiteral("Cancel"), 1);
    applyButton = addButton(QStringLiteral("&Apply"), 2);
    help = addButton(QStringLiteral("Help"), 3);
    contextHelp = new QToolButton(w);
    contextHelp->setText(QStringLiteral("?"));
    contextHelp->setToolTip(QStringLiteral("What's this?"));
    contextHelp->setGeometry(margin, buttonTop, button.height(), button.height());
    // Stays hidden until setContextHelp(true); its place in the row is reserved either way.
    contextHelp->hide();
    w->setFixedSize(width, height);

    QObject::connect(ok, &QPushButton::clicked, w, [this] { self.pressOk(); });
    QObject::connect(cancel, &QPushButton::clicked, w, [this] { self.pressCancel(); });
    QObject::connect(applyButton, &QPushButton::clicked, w, [this] { self.pressApply(); });
    QObject::connect(help, &QPushButton::clicked, w, [this] { self.pressHelp(); });
    QObject::connect(contextHelp, &QToolButton::clicked, w, [this] { self.enterHelpMode(); });
    // Connected after the tabs were added: the first addTab makes its tab current and signals
    // that, which would call showPage before the buttons exist.
    QObject::connect(tabs, &QTabBar::currentChanged, w, [this](int index) { showPage(index); });

    // The position counts from the owner's top left corner, or from the screen's origin when there
    // is no owner.
    const QPoint origin = owner ? owner->mapToGlobal(QPoint(params.position.x, params.position.y))
                                : QPoint(params.position.x, params.position.y);
    w->move(origin);
}

// Asks the first object which page edits the initial property. Page 0 is the answer whenever that
// cannot be told, also when the wanted page was left out by createPages. With no pages at all
// showPage rejects the 0.
int PropertyFrame::Impl::firstPage()
{
    if (pages.empty() || params.objects.empty() || !params.objects.front()) return 0;
    ComPtr<IPerPropertyBrowsing> browsing;
    if (FAILED(params.objects.front().as(browsing)) || !browsing) return 0;
    CLSID wanted{};
    if (FAILED(browsing->MapPropertyToPage(params.initialProperty, &wanted))) return 0;
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i].clsid == wanted) return static_cast<int>(i);
    return 0;
}

// Makes the page create its window. On failure activated stays false, so the page is tried again
// the next time its tab is chosen.
bool PropertyFrame::Impl::activate(int index)
{
    PageEntry& entry = pages[static_cast<std::size_t>(index)];
    // The page makes its window in the page area; the new child of the area is the page's window.
    std::set<QObject*> before(area->children().begin(), area->children().end());
    const Rect rect{0, 0, area->width(), area->height()};
    const HRESULT hr = entry.page->Activate(detail::windowOf(area), &rect, TRUE);
    if (FAILED(hr)) {
        kf::core::logWarning("property frame: page " + clsidText(entry.clsid) + " could not be activated (" + kf::core::nameForHResult(hr) + ")");
        return false;
    }
    entry.activated = true;
    for (QObject* child : area->children())
        if (auto* cw = qobject_cast<QWidget*>(child); cw && !before.count(child)) {
            entry.window = cw;
            break;
        }
    if (entry.window) spreadAcross(entry.window, entry.info.size.cx, area->width());
    return true;
}

// The one place that changes the current page. The old page is only hidden, not deactivated, so
// its edits survive and applyAll still reaches it.
void PropertyFrame::Impl::showPage(int index)
{
    // Also ends a repeated call for the page that is already current.
    if (index < 0 || index >= static_cast<int>(pages.size()) || index == current) return;
    if (current >= 0 && pages[static_cast<std::size_t>(current)].activated) pages[static_cast<std::size_t>(current)].page->Show(SW_HIDE);
    current = index;
    if (tabs->currentIndex() != index) {
        // Needed when the change comes from code and not from a click on the tab: moving the bar
        // would signal currentChanged and call showPage again.
        const QSignalBlocker quiet(tabs);
        tabs->setCurrentIndex(index);
    }
    PageEntry& entry = pages[static_cast<std::size_t>(index)];
    if (!entry.activated) {
        if (activate(index)) entry.page->Show(SW_SHOWNORMAL);
    } else {
        entry.page->Show(SW_SHOW);
    }
    updateButtons();
}

void PropertyFrame::Impl::updateButtons()
{
    // A page may report a status change while createPages is still setting it up, before there are
    // any buttons.
    if (!widget) return;
    bool dirty = false;
    // One dirty page is enough to enable Apply. Pages never activated are not asked.
    for (PageEntry& p : pages)
        if (p.activated && p.page->IsPageDirty() == S_OK) dirty = true;
    applyButton->setEnabled(dirty);
    // Help depends on the current page alone: it must name a help file in its page info.
    help->setEnabled(current >= 0 && !pages[static_cast<std::size_t>(current)].info.pszHelpFile.empty());
}

bool PropertyFrame::Impl::applyAll()
{
    if (applying) return false; // a page asked to apply while an apply runs
    applying = true;
    std::vector<int> pending;
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i].activated) pending.push_back(static_cast<int>(i));
    // Every activated page is applied, dirty or not; a page that another page's Apply made dirty again
    // gets another pass, three passes at most.
    for (int pass = 0; pass < 3 && !pending.empty(); ++pass) {
        for (int index : pending) {
            const HRESULT hr = pages[static_cast<std::size_t>(index)].page->Apply();
            // The first failure stops the round and brings the failing page to the front. Pages
            // applied before it stay applied, and because of the false answer pressOk leaves the
            // frame open.
            if (FAILED(hr)) {
                applying = false;
                showPage(index);
                updateButtons();
                return false;
            }
        }
        // The next round holds only pages that are dirty now. If page 1's Apply changed page 0,
        // the second pass applies page 0 alone; with no dirty page the loop ends.
        pending.clear();
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (pages[i].activated && pages[i].page->IsPageDirty() == S_OK) pending.push_back(static_cast<int>(i));
    }
    applying = false;
    updateButtons();
    return true;
}

// Ends the frame with a result. The first call decides: later ones find open false and return, so
// a result once set is not replaced.
void PropertyFrame::Impl::finish(int code)
{
    if (!open) return;
    helpMode.reset();
    for (PageEntry& p : pages) {
        if (!p.activated) continue;
        // Cleared before the call, so that a status change reported during Deactivate does not
        // make updateButtons ask a page that is going away.
        p.activated = false;
        p.page->Deactivate();
    }
    open = false;
    result = code;
    // Only hidden, because the call may come from an event handler of this very widget.
    if (widget) widget->hide();
    if (loop) loop->quit();
}

// Takes everything apart, also when the frame is still open. Each page loses its site and each
// site its frame before the references are dropped, so a page that lives on elsewhere cannot call
// into a destroyed frame.
void PropertyFrame::Impl::release()
{
    helpMode.reset();
    for (PageEntry& p : pages) {
        if (p.activated) p.page->Deactivate();
        p.page->SetPageSite(nullptr);
        p.site->detach();
    }
    pages.clear();
    // Null when the owner window has already deleted the widget with its other children.
    if (FrameWidget* w = widget.data()) {
        w->detach();
        delete w;
    }
}

PropertyFrame::PropertyFrame(PropertyFrameParams params, PageFactory factory)
    : m_impl(std::make_unique<Impl>(*this, std::move(params), std::move(factory)))
{
}

PropertyFrame::~PropertyFrame() { m_impl->release(); }

// Works once per frame; a second call answers E_UNEXPECTED. It succeeds even if every page was
// left out. The window is not shown yet, so a caller can still adjust it before run().
HRESULT PropertyFrame::create()
{
    return onGuiThread([&] {
        if (m_impl->widget) return E_UNEXPECTED;
        m_impl->createPages();
        m_impl->buildWindow();
        // Set before the first page is shown, so that a page which acts on the frame while it is
        // activated finds it open.
        m_impl->open = true;
        m_impl->result = -1;
        m_impl->showPage(m_impl->firstPage());
        return S_OK;
    });
}

// Creates the frame if that was not done, shows it and blocks until the runner returns. A frame
// that has already ended is not shown again; its stored result is answered at once.
int PropertyFrame::run()
{
    return onGuiThread([&] {
        if (!m_impl->widget && FAILED(create())) return -1;
        if (!m_impl->open) return m_impl->result;
        m_impl->widget->setWindowModality(Qt::ApplicationModal);
        m_impl->widget->show();
        m_impl->widget->activateWindow();
        FrameSession session(*this, *m_impl);
        // Not shown means both that the runner said so and that the frame is still open. A frame
        // ended with close(-1) makes the runner answer -1 as well, but its open flag is false, so
        // it counts as shown.
        const bool shown = modalRunner().run(session) != kWindowNotShown || !m_impl->open;
        m_impl->finish(IDCANCEL); // a runner that returned without ending the frame cancelled it
        return shown ? m_impl->result : -1;
    });
}

bool PropertyFrame::isOpen() const { return m_impl->open; }
// -1 before create() and while the frame is open; afterwards the code given to finish().
int PropertyFrame::result() const { return m_impl->open ? -1 : m_impl->result; }
int PropertyFrame::pageCount() const { return static_cast<int>(m_impl->pages.size()); }
int PropertyFrame::currentPage() const { return m_impl->current; }

// Empty before create() and for an index without a tab.
std::string PropertyFrame::tabTitle(int index) const
{
    return onGuiThread([&] { return m_impl->tabs ? m_impl->tabs->tabText(index).toStdString() : std::string(); });
}

void PropertyFrame::selectPage(int index)
{
    onGuiThread([&] {
        // Disabled tabs hold for callers too, so a script can do no more here than a user could.
        if (m_impl->tabs && m_impl->tabs->isEnabled()) m_impl->showPage(index);
    });
}

void PropertyFrame::pressOk()
{
    onGuiThread([&] {
        // The open check comes first because the button pointers are null until create() has built
        // the window.
        if (!m_impl->open || !m_impl->ok->isEnabled()) return;
        // Ends the frame only when every page took its Apply; otherwise it stays open on the page
        // that failed.
        if (m_impl->applyAll()) m_impl->finish(IDOK);
    });
}

void PropertyFrame::pressCancel()
{
    onGuiThread([&] {
        if (m_impl->open && m_impl->cancel->isEnabled()) m_impl->finish(IDCANCEL);
    });
}

void PropertyFrame::pressApply()
{
    onGuiThread([&] {
        if (m_impl->open && m_impl->applyButton->isEnabled()) m_impl->applyAll();
    });
}

void PropertyFrame::pressHelp()
{
    onGuiThread([&] {
        if (!m_impl->open || !m_impl->help->isEnabled() || m_impl->current < 0) return;
        const std::string folder = kf::core::folderPath(kf::core::Folder::Help).string();
        // The page receives the folder of the help files and finds its own file there.
        m_impl->pages[static_cast<std::size_t>(m_impl->current)].page->Help(folder);
    });
}

void PropertyFrame::enterHelpMode()
{
    onGuiThread([&] {
        // A second request while the mode is on changes nothing, so the cursor is overridden once.
        if (m_impl->open && !m_impl->helpMode) m_impl->helpMode = std::make_unique<HelpModeFilter>(m_impl.get());
    });
}

bool PropertyFrame::isApplyEnabled() const
{
    return onGuiThread([&] { return m_impl->applyButton && m_impl->applyButton->isEnabled(); });
}
bool PropertyFrame::isOkEnabled() const
{
    return onGuiThread([&] { return m_impl->ok && m_impl->ok->isEnabled(); });
}

bool PropertyFrame::isCancelEnabled() const
{
    return onGuiThread([&] { return m_impl->cancel && m_impl->cancel->isEnabled(); });
}
bool PropertyFrame::isHelpEnabled() const
{
    return onGuiThread([&] { return m_impl->help && m_impl->help->isEnabled(); });
}
bool PropertyFrame::areTabsEnabled() const
{
    return onGuiThread([&] { return m_impl->tabs && m_impl->tabs->isEnabled(); });
}
bool PropertyFrame::isContextHelpShown() const
{
    // Asks for the button's own hidden flag, because isVisible() would be false as long as the
    // frame itself is not on the screen.
    return onGuiThread([&] { return m_impl->contextHelp && !m_impl->contextHelp->isHidden(); });
}

// Hands out a reference of its own, so the page object outlives the frame if the caller keeps it.
// An index out of range gives an empty pointer.
ComPtr<IPropertyPage> PropertyFrame::page(int index) const
{
    if (index < 0 || index >= pageCount()) return {};
    return m_impl->pages[static_cast<std::size_t>(index)].page;
}

Window PropertyFrame::pageArea() const
{
    return onGuiThread([&] { return detail::windowOf(m_impl->area); });
}

// Applies whether or not the Apply button is enabled, unlike pressApply.
bool PropertyFrame::apply()
{
    return onGuiThread([&] { return m_impl->open && m_impl->applyAll(); });
}

void PropertyFrame::enableOk(bool enabled)
{
    onGuiThread([&] {
        if (m_impl->ok) m_impl->ok->setEnabled(enabled);
    });
}

void PropertyFrame::enableCancel(bool enabled)
{
    onGuiThread([&] {
        if (m_impl->cancel) m_impl->cancel->setEnabled(enabled);
    });
}

// Stops the user and selectPage; applyAll still switches to a page whose Apply failed.
void PropertyFrame::enableTabs(bool enabled)
{
    onGuiThread([&] {
        if (m_impl->tabs) m_impl->tabs->setEnabled(enabled);
    });
}

std::string PropertyFrame::caption() const
{
    // Before the window exists the caption comes from the parameters.
    return onGuiThread([&] { return m_impl->widget ? m_impl->widget->windowTitle().toStdString() : m_impl->params.caption; });
}

void PropertyFrame::setCaption(std::string_view caption)
{
    onGuiThread([&] {
        if (m_impl->widget) m_impl->widget->setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
    });
}

void PropertyFrame::centreOnWorkArea()
{
    onGuiThread([&] {
        QWidget* w = m_impl->widget;
        if (!w) return;
        const QRect area = (w->screen() ? w->screen() : QGuiApplication::primaryScreen())->availableGeometry();
        const QRect frame = w->frameGeometry();
        // Uses the outer frame with its title bar. A 400 x 300 frame in a work area of 1920 x 1040
        // at 0, 0 goes to 760, 370.
        w->move(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
    });
}

void PropertyFrame::setContextHelp(bool shown)
{
    onGuiThread([&] {
        if (m_impl->contextHelp) m_impl->contextHelp->setVisible(shown);
    });
}

// Sends a message to every dialog in the activated pages, hidden pages included, with an outer
// dialog before those inside it.
void PropertyFrame::broadcast(unsigned message, WPARAM wParam, LPARAM lParam)
{
    onGuiThread([&] {
        // The receivers are listed first: a handler may change the windows while the message goes round.
        std::vector<QPointer<QWidget>> receivers;
        std::function<void(QWidget*)> collect = [&](QWidget* w) {
            if (w->property("kfUiIsDialog").toBool()) receivers.emplace_back(w);
            // The search goes on below a dialog that was found, since dialogs can be nested;
            // separate top-level windows are skipped.
            for (QObject* child : w->children())
                if (auto* cw = qobject_cast<QWidget*>(child); cw && !cw->isWindow()) collect(cw);
        };
        for (const PageEntry& p : m_impl->pages)
            if (p.activated && p.window) collect(p.window);
        for (const auto& receiver : receivers)
            if (auto* hooks = detail::hooksOf(receiver.data())) hooks->handleMessage(message, wParam, lParam);
    });
}

void PropertyFrame::close(int result)
{
    onGuiThread([&] { m_impl->finish(result); });
}

Window PropertyFrame::window() const
{
    return onGuiThread([&] { return detail::windowOf(m_impl->widget.data()); });
}

// Creates, runs and destroys a frame in one call. OK and Cancel both give S_OK, so the caller does
// not learn from the answer which one ended it.
HRESULT showPropertyFrame(const PropertyFrameParams& params, const PageFactory& factory)
{
    PropertyFrame frame(params, factory);
    const HRESULT hr = frame.create();
    if (FAILED(hr)) return hr;
    // The frame exists, so -1 means that it could not be shown: nobody saw it.
    if (frame.run() == -1) return HRESULT_FROM_WIN32(ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION);
    return S_OK;
}

} // namespace kf::ui
