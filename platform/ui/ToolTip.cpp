/*
 * Keeps a list of tools and one label that shows the text of the tool under the pointer.
 * relayEvent drives it: a move finds the tool, remembers the place and starts the delay timer,
 * whose timeout calls Impl::show. activeTool links these steps, so whatever changes the tool list
 * must keep that index right. Leaving the tools, another mouse message, hide() or deleting the
 * active tool stops both the timer and the label.
 */
#include "platform/ui/ToolTip.h"

#include "platform/ui/GuiThread.h"
#include "platform/ui/detail/WindowRef.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTimer>

#include <vector>

namespace kf::ui {

struct ToolTip::Impl {
    struct Tool {
        Window owner;
        unsigned id = 0;
        Rect rect;
        std::string text;
    };
    std::vector<Tool> tools;
    std::unique_ptr<QLabel> tip;
    QTimer delay;
    // Zero or less means no limit and no wrapping.
    int maxWidth = -1;
    int initialDelay = 500;
    // Index into tools, or -1. It stays set after a click or hide(), so it does not prove that a
    // tip is showing.
    int activeTool = -1;
    // Where the next show() puts the tip, in screen coordinates.
    QPoint pending;

    int find(const Window& owner, unsigned id) const
    {
        for (std::size_t i = 0; i < tools.size(); ++i)
            if (tools[i].owner == owner && tools[i].id == id) return static_cast<int>(i);
        return -1;
    }
    void show()
    {
        if (activeTool < 0 || activeTool >= static_cast<int>(tools.size())) return;
        tip->setText(QString::fromStdString(tools[static_cast<std::size_t>(activeTool)].text));
        tip->setWordWrap(maxWidth > 0);
        // QWIDGETSIZE_MAX lifts a limit that an earlier show may have set.
        tip->setMaximumWidth(maxWidth > 0 ? maxWidth : QWIDGETSIZE_MAX);
        tip->adjustSize();
        tip->move(pending);
        tip->show();
        tip->raise();
    }
    void hideTip()
    {
        // Stopping the timer matters as much as hiding: a tip still waiting would otherwise appear
        // afterwards.
        delay.stop();
        tip->hide();
    }
};

ToolTip::ToolTip() : m_impl(std::make_unique<Impl>())
{
    onGuiThread([&] {
        m_impl->tip = std::make_unique<QLabel>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        m_impl->tip->setAttribute(Qt::WA_ShowWithoutActivating);
        m_impl->tip->setObjectName(QStringLiteral("kfToolTip"));
        m_impl->tip->setStyleSheet(QStringLiteral("#kfToolTip { background: #ffffe1; color: black; border: 1px solid #767676; padding: 2px; }"));
        m_impl->tip->setTextFormat(Qt::PlainText);
        m_impl->delay.setSingleShot(true);
        // The lambda holds this, which stays valid because a ToolTip can be neither copied nor
        // moved.
        QObject::connect(&m_impl->delay, &QTimer::timeout, m_impl->tip.get(), [this] { m_impl->show(); });
    });
}

ToolTip::~ToolTip()
{
    // The label and the timer are Qt objects, so they are destroyed inside onGuiThread.
    onGuiThread([&] { m_impl.reset(); });
}

bool ToolTip::addTool(const Window& owner, unsigned id, const Rect& rect, std::string_view text)
{
    // Window and id together form the key; a second tool with the same pair is refused and the
    // first stays unchanged.
    if (m_impl->find(owner, id) >= 0) return false;
    m_impl->tools.push_back(Impl::Tool{owner, id, rect, std::string(text)});
    return true;
}

bool ToolTip::delTool(const Window& owner, unsigned id)
{
    const int at = m_impl->find(owner, id);
    if (at < 0) return false;
    if (at == m_impl->activeTool) {
        m_impl->activeTool = -1;
        onGuiThread([&] { m_impl->hideTip(); });
    } else if (at < m_impl->activeTool) {
        // Erasing an earlier entry shifts the active one down: with activeTool 3, deleting index 1
        // makes it 2.
        --m_impl->activeTool;
    }
    m_impl->tools.erase(m_impl->tools.begin() + at);
    return true;
}

int ToolTip::getToolCount() const { return static_cast<int>(m_impl->tools.size()); }

bool ToolTip::updateTipText(const Window& owner, unsigned id, std::string_view text)
{
    const int at = m_impl->find(owner, id);
    if (at < 0) return false;
    m_impl->tools[static_cast<std::size_t>(at)].text = std::string(text);
    // A visible tip is laid out again at once for its new size, and moves to the last relayed
    // pointer position. A waiting tip picks up the text when it shows.
    if (at == m_impl->activeTool && isShown()) onGuiThread([&] { m_impl->show(); });
    return true;
}

std::string ToolTip::getText(const Window& owner, unsigned id) const
{
    const int at = m_impl->find(owner, id);
    return at < 0 ? std::string() : m_impl->tools[static_cast<std::size_t>(at)].text;
}

bool ToolTip::setToolRect(const Window& owner, unsigned id, const Rect& rect)
{
    const int at = m_impl->find(owner, id);
    if (at < 0) return false;
    m_impl->tools[static_cast<std::size_t>(at)].rect = rect;
    return true;
}

// Takes effect at the next show(); a visible tip keeps its layout.
int ToolTip::setMaxTipWidth(int width) { return std::exchange(m_impl->maxWidth, width); }
int ToolTip::getMaxTipWidth() const { return m_impl->maxWidth; }

Size ToolTip::textExtent(std::string_view text) const
{
    return onGuiThread([&] {
        const QFontMetrics metrics(m_impl->tip->font());
        const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        // Measures the bare text as one line, without the tip's padding and border.
        return Size{metrics.horizontalAdvance(line), metrics.height()};
    });
}
// A negative delay counts as 0, which makes relayEvent show the tip without the timer.
void ToolTip::setInitialDelay(int milliseconds) { m_impl->initialDelay = std::max(milliseconds, 0); }

void ToolTip::relayEvent(const MouseMessage& message)
{
    onGuiThread([&] {
        if (message.message != WM_MOUSEMOVE) {
            m_impl->hideTip(); // a click puts the tip away
            return;
        }
        int hit = -1;
        // The loop does not stop at the first match, so where tools overlap the one added last
        // wins.
        for (std::size_t i = 0; i < m_impl->tools.size(); ++i)
            if (m_impl->tools[i].owner == message.window && m_impl->tools[i].rect.contains(message.point)) hit = static_cast<int>(i);
        if (hit < 0) {
            m_impl->activeTool = -1;
            m_impl->hideTip();
            return;
        }
        // Places the tip 20 pixels below the pointer: (100, 200) gives (100, 220). Set before the
        // early return, so a tip still waiting appears at the latest position.
        m_impl->pending = QPoint(message.screenPoint.x, message.screenPoint.y + 20);
        // Moves within the same tool neither restart the wait nor move a visible tip. After a
        // click neither condition holds, so the next move starts the wait anew.
        if (hit == m_impl->activeTool && (m_impl->tip->isVisible() || m_impl->delay.isActive())) return;
        m_impl->activeTool = hit;
        m_impl->tip->hide();
        if (m_impl->initialDelay == 0) m_impl->show();
        else m_impl->delay.start(m_impl->initialDelay);
    });
}

void ToolTip::hide()
{
    onGuiThread([&] { m_impl->hideTip(); });
}

bool ToolTip::isShown() const
{
    return onGuiThread([&] { return m_impl->tip && m_impl->tip->isVisible(); });
}

std::string ToolTip::shownText() const
{
    // isShown enters onGuiThread a second time, so a nested call has to run directly.
    return onGuiThread([&] { return isShown() ? m_impl->tip->text().toStdString() : std::string(); });
}

Window ToolTip::window() const
{
    return onGuiThread([&] { return detail::windowOf(m_impl->tip.get()); });
}

} // namespace kf::ui
