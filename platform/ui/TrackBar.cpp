/*
 * Puts a QSlider behind the TrackBar handle and reports the user's moves to the owner. Mouse
 * actions go through QSlider and come back as actionTriggered; keys and wheel notches are worked
 * out here, with m_quiet set while the value changes. Both ways end in report(), which sends the
 * code together with sliderPosition(). The TrackBar methods below only set or read the slider's
 * values, and those changes are not reported.
 */
#include "platform/ui/Controls.h"

#include "platform/ui/detail/ControlWidgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace kf::ui {

namespace detail {

// A track bar reports only what the user does: each action its TB_* code with the new position, and
// TB_ENDTRACK when the key or the mouse button is let go. Keys move as the system's track bar moves:
// left and up towards the minimum, right and down towards the maximum.
class TrackBarWidget : public KitControl<QSlider> {
public:
    TrackBarWidget(ControlOwner* owner, const ControlTemplate& t, QWidget* parent) : KitControl(owner, t, parent)
    {
        setOrientation(hasStyle(kVertical) ? Qt::Vertical : Qt::Horizontal);
        // The system's vertical track bar has its minimum at the top.
        if (hasStyle(kVertical)) setInvertedAppearance(true);
        // Defaults until the program sets its own: 0 to 100, one per line, ten per page.
        setRange(0, 100);
        setSingleStep(1);
        setPageStep(10);
        setTickPosition(hasStyle(kAutoTicks) ? QSlider::TicksBelow : QSlider::NoTicks);
        setTracking(true);
        // Qt emits this after sliderPosition() has moved but before value() follows, which is why
        // report() and getPos() read sliderPosition().
        connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
            if (m_quiet) return;
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: report(TB_LINEDOWN); break;
            case QAbstractSlider::SliderSingleStepSub: report(TB_LINEUP); break;
            case QAbstractSlider::SliderPageStepAdd: report(TB_PAGEDOWN); break;
            case QAbstractSlider::SliderPageStepSub: report(TB_PAGEUP); break;
            case QAbstractSlider::SliderToMinimum: report(TB_TOP); break;
            case QAbstractSlider::SliderToMaximum: report(TB_BOTTOM); break;
            case QAbstractSlider::SliderMove:
                // Remembered so that the release can close the drag with TB_THUMBPOSITION.
                m_dragged = true;
                report(TB_THUMBTRACK);
                break;
            default: break;
            }
        });
    }
    // A track bar has no text: reads answer empty and writes are dropped.
    std::string windowText() const override { return {}; }
    void setWindowText(std::string_view) override {}

protected:
    // Replaces QSlider's own key handling, which takes Up towards the maximum. The target may
    // leave the range here and is clamped below.
    void keyPressEvent(QKeyEvent* e) override
    {
        int code = -1;
        int target = sliderPosition();
        switch (e->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up: code = TB_LINEUP; target -= singleStep(); break;
        case Qt::Key_Right:
        case Qt::Key_Down: code = TB_LINEDOWN; target += singleStep(); break;
        case Qt::Key_PageUp: code = TB_PAGEUP; target -= pageStep(); break;
        case Qt::Key_PageDown: code = TB_PAGEDOWN; target += pageStep(); break;
        case Qt::Key_Home: code = TB_TOP; target = minimum(); break;
        case Qt::Key_End: code = TB_BOTTOM; target = maximum(); break;
        default: KitControl::keyPressEvent(e); return;
        }
        m_quiet = true;
        // At 98 with a page of 10, Page Down aims at 108 and lands on 100. The code is reported
        // even when the position cannot move any further.
        setValue(std::clamp(target, minimum(), maximum()));
        m_quiet = false;
        report(code);
    }
    void keyReleaseEvent(QKeyEvent* e) override
    {
        switch (e->key()) {
        case Qt::Key_Left: case Qt::Key_Up: case Qt::Key_Right: case Qt::Key_Down:
        case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End:
            // A held key produces auto-repeat releases as well; skipping them leaves one
            // TB_ENDTRACK for the whole hold, after its many step codes.
            if (!e->isAutoRepeat()) report(TB_ENDTRACK);
            // Returns for repeats too, so these keys never reach the base class.
            return;
        default: KitControl::keyReleaseEvent(e);
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // Each press starts as a plain click until a SliderMove arrives.
        m_dragged = false;
        // The whole control is the channel, as on the desktop: a click above or below the groove (beside
        // the tick marks) counts as a click on the groove at that place.
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QPoint p = e->position().toPoint();
        // SC_None means that the point hit neither the handle nor the groove.
        if (style()->hitTestComplexControl(QStyle::CC_Slider, &option, p, this) == QStyle::SC_None) {
            const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
            // Keeps the place along the track and moves only across it: in a horizontal bar with
            // its groove centred at y = 12, a click at (40, 2) becomes (40, 12).
            const QPoint onGroove = orientation() == Qt::Horizontal ? QPoint(p.x(), groove.center().y()) : QPoint(groove.center().x(), p.y());
            QMouseEvent moved(e->type(), onGroove, mapToGlobal(onGroove), e->button(), e->buttons(), e->modifiers());
            KitControl::mousePressEvent(&moved);
            // The base class judged the substitute event, so its verdict is copied to the real
            // one.
            e->setAccepted(moved.isAccepted());
            return;
        }
        KitControl::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Qt moves the value once more when a drag ends; that is part of the drag, not a new action.
        m_quiet = true;
        KitControl::mouseReleaseEvent(e);
        m_quiet = false;
        // Other buttons do not track, so they end nothing and leave m_dragged alone.
        if (e->button() != Qt::LeftButton) return;
        // The final position is reported before TB_ENDTRACK, and only after a drag; a click on the
        // groove has already sent its page code.
        if (m_dragged) report(TB_THUMBPOSITION);
        m_dragged = false;
        report(TB_ENDTRACK);
    }
    void wheelEvent(QWheelEvent* e) override
    {
        // Qt counts 120 for one notch of a common wheel, positive when turned away from the user.
        const int notches = e->angleDelta().y() / 120;
        if (notches == 0) return;
        for (int i = 0; i < std::abs(notches); ++i) {
            m_quiet = true;
            // Turning the wheel away from the user goes towards the minimum. With a step of 1, a
            // delta of 240 at position 50 gives 49, then 48, each with its own TB_LINEUP, and one
            // TB_ENDTRACK at the end.
            setValue(std::clamp(sliderPosition() + (notches > 0 ? -singleStep() : singleStep()), minimum(), maximum()));
            m_quiet = false;
            report(notches > 0 ? TB_LINEUP : TB_LINEDOWN);
        }
        report(TB_ENDTRACK);
        e->accept();
    }

private:
    void report(int code)
    {
        // The first argument is true for a horizontal bar. Without an owner the action still moves
        // the slider but is not reported.
        if (owner()) owner()->scroll(!hasStyle(kVertical), m_id, code, sliderPosition());
    }

    // While set, the actionTriggered handler stays silent, so the method that set it decides which
    // code the owner gets.
    bool m_quiet = false;
    bool m_dragged = false;
};

QWidget* makeTrackBarWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent)
{
    return new TrackBarWidget(owner, t, parent);
}

} // namespace detail

using detail::TrackBarWidget;
using detail::withControl;

// Qt pulls the position into the new range, and raises a maximum that lies below the minimum up to
// it.
void TrackBar::setRange(int minimum, int maximum, bool /*redraw*/)
{
    withControl<TrackBarWidget>(*this, [=](TrackBarWidget* w) { w->setRange(minimum, maximum); });
}

// A minimum above the current maximum takes the maximum along: on 0 to 100, 150 gives 150 to 150.
void TrackBar::setRangeMin(int minimum, bool /*redraw*/)
{
    withControl<TrackBarWidget>(*this, [=](TrackBarWidget* w) { w->setMinimum(minimum); });
}

// A maximum below the current minimum takes the minimum along: on 0 to 100, -5 gives -5 to -5.
void TrackBar::setRangeMax(int maximum, bool /*redraw*/)
{
    withControl<TrackBarWidget>(*this, [=](TrackBarWidget* w) { w->setMaximum(maximum); });
}

int TrackBar::getRangeMin() const
{
    return withControl<TrackBarWidget>(*this, 0, [](TrackBarWidget* w) { return w->minimum(); });
}

int TrackBar::getRangeMax() const
{
    return withControl<TrackBarWidget>(*this, 0, [](TrackBarWidget* w) { return w->maximum(); });
}

// A position outside the range is brought to its nearer end. setValue does not emit
// actionTriggered, so the owner hears nothing.
void TrackBar::setPos(int position, bool /*redraw*/)
{
    withControl<TrackBarWidget>(*this, [=](TrackBarWidget* w) { w->setValue(position); });
}

int TrackBar::getPos() const
{
    return withControl<TrackBarWidget>(*this, 0, [](TrackBarWidget* w) { return w->sliderPosition(); });
}

// The distance between ticks in slider units; it shows only on a bar created with kAutoTicks.
void TrackBar::setTicFreq(int frequency)
{
    withControl<TrackBarWidget>(*this, [=](TrackBarWidget* w) { w->setTickInterval(frequency); });
}

// Used by Page Up, Page Down and clicks on the groove.
void TrackBar::setPageSize(int size)
{
    withControl<TrackBarWidget>(*this, [=](TrackBarWidget* w) { w->setPageStep(size); });
}

// Used by the arrow keys and by each wheel notch.
void TrackBar::setLineSize(int size)
{
    withControl<TrackBarWidget>(*this, [=](TrackBarWidget* w) { w->setSingleStep(size); });
}

} // namespace kf::ui
