/*
 * Implements a pair of arrow buttons that move a number within a range, optionally shown in a
 * neighbouring line edit, the buddy. A click goes through step, which asks the owner first, then
 * moves and stores the position, writes the buddy and reports the move as scroll events. Positions
 * set by the program are clamped and written to the buddy without asking or reporting. The range
 * may run downwards, so the code orders its two ends before comparing with them.
 */
#include "platform/ui/Controls.h"

#include "platform/ui/detail/ControlWidgets.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kf::ui {

namespace detail {

// Two arrows; up moves towards the upper end of the range, down towards the lower.
class UpDownWidget : public KitControl<QWidget> {
public:
    UpDownWidget(ControlOwner* owner, const ControlTemplate& t, QWidget* parent) : KitControl(owner, t, parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (const bool up : {true, false}) {
            auto* arrow = new QToolButton(this);
            arrow->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
            // Holding an arrow down repeats its clicked signal, so each repeat is a full step with
            // its own question to the owner.
            arrow->setAutoRepeat(true);
            // Keeps the keyboard focus where it was, for instance in the buddy, when an arrow is
            // clicked.
            arrow->setFocusPolicy(Qt::NoFocus);
            arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            arrow->setObjectName(up ? QStringLiteral("up") : QStringLiteral("down"));
            connect(arrow, &QToolButton::clicked, this, [this, up] { step(up ? 1 : -1); });
            layout->addWidget(arrow);
        }
    }
    std::string windowText() const override { return {}; }
    void setWindowText(std::string_view) override {}

    void setBuddy(QWidget* buddy) { m_buddy = buddy; }
    // A position outside the new range is pulled to its nearer end; the buddy's text is not
    // rewritten here.
    void setRange(int lower, int upper)
    {
        m_lower = lower;
        m_upper = upper;
        m_position = clamp(m_position);
    }
    std::pair<int, int> range() const { return {m_lower, m_upper}; }
    int position() const { return m_position; }
    // Answers the position from before the call.
    int setPosition(int position)
    {
        const int previous = m_position;
        m_position = clamp(position);
        writeBuddy();
        return previous;
    }

private:
    // std::clamp requires its low bound not to exceed the high one, so a range of 100 to 0 is
    // turned round first.
    int clamp(int value) const { return std::clamp(value, std::min(m_lower, m_upper), std::max(m_lower, m_upper)); }
    // A step's target: held to the range, or with kWrap carried on from the other end.
    int stepped(int value) const
    {
        const int low = std::min(m_lower, m_upper);
        const int high = std::max(m_lower, m_upper);
        if (!hasStyle(kWrap) || (value >= low && value <= high)) return clamp(value);
        // In a range of 0 to 100 with kWrap, 101 goes to 0 and -1 to 100; any overshoot lands
        // exactly on the other end.
        return value > high ? low : high;
    }
    void writeBuddy()
    {
        // The buddy is written only if it is a line edit and the control has kSetBuddyInt.
        if (auto* edit = qobject_cast<QLineEdit*>(m_buddy.data()); edit && hasStyle(kSetBuddyInt))
            edit->setText(QString::number(m_position));
    }
    void step(int direction)
    {
        // "Up" heads for the upper end even when the range runs downwards.
        const int delta = m_upper >= m_lower ? direction : -direction;
        // The owner sees the position before the step together with the intended change; nothing
        // has been stored yet, so a refusal needs no undoing.
        NotifyInfo info;
        info.position = m_position;
        info.delta = delta;
        if (notify(UDN_DELTAPOS, info) != 0) return; // the dialog refused the change
        const int next = stepped(m_position + info.delta);
        // At the end of a range that does not wrap the position stays put, and no scroll event is
        // sent.
        if (next == m_position) return;
        m_position = next;
        writeBuddy();
        if (owner()) {
            // The new position is stored before these calls, so an owner that asks for it while
            // handling them reads the new value.
            owner()->scroll(false, m_id, SB_THUMBPOSITION, m_position);
            owner()->scroll(false, m_id, SB_ENDSCROLL, m_position);
        }
    }

    // A QPointer becomes null when the buddy is destroyed, so the two widgets may go in either
    // order.
    QPointer<QWidget> m_buddy;
    int m_lower = 0;
    int m_upper = 100;
    int m_position = 0;
};

QWidget* makeUpDownWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent)
{
    return new UpDownWidget(owner, t, parent);
}

// The cast is unchecked: upDown must come from makeUpDownWidget.
void setUpDownBuddy(QWidget* upDown, QWidget* buddy) { static_cast<UpDownWidget*>(upDown)->setBuddy(buddy); }

} // namespace detail

using detail::UpDownWidget;
using detail::withControl;

void UpDown::setRange(int lower, int upper)
{
    withControl<UpDownWidget>(*this, [=](UpDownWidget* w) { w->setRange(lower, upper); });
}

std::pair<int, int> UpDown::getRange() const
{
    return withControl<UpDownWidget>(*this, std::pair<int, int>(0, 0), [](UpDownWidget* w) { return w->range(); });
}

int UpDown::setPos(int position)
{
    return withControl<UpDownWidget>(*this, 0, [=](UpDownWidget* w) { return w->setPosition(position); });
}

int UpDown::getPos() const
{
    return withControl<UpDownWidget>(*this, 0, [](UpDownWidget* w) { return w->position(); });
}

} // namespace kf::ui
