/*
 * Passes the Qt events of a dialog's widget on to the DialogEvents object behind it. That pointer
 * is null after detach() or once destruction has begun, so each handler tests it first and then
 * reports nothing.
 */
#include "platform/ui/detail/DialogWidget.h"

#include "platform/ui/detail/EventRouting.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace kf::ui::detail {

DialogWidget::DialogWidget(DialogEvents* events, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_events(events), m_hooks(this)
{
    setHooks(this, &m_hooks);
    setProperty("kfUiIsDialog", true);
    markOwnWidget(this);
}

DialogWidget::~DialogWidget()
{
    // The pointer is cleared before the call, so nothing that happens during widgetDestroyed() or
    // the rest of the destruction can report to the dialog again.
    if (auto* events = std::exchange(m_events, nullptr)) events->widgetDestroyed();
}

void DialogWidget::setWindowText(std::string_view text)
{
    setWindowTitle(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

LRESULT DialogWidget::handleMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    return m_events ? m_events->message(message, wParam, lParam) : 0;
}

void DialogWidget::paintEvent(QPaintEvent*)
{
    if (!m_events) return;
    QPainter painter(this);
    m_events->paint(painter);
}

void DialogWidget::mousePressEvent(QMouseEvent* e)
{
    // Only the left button is reported, in the widget's own coordinates; Qt's handling follows for
    // all buttons.
    if (m_events && e->button() == Qt::LeftButton) m_events->leftButtonDown(e->position().toPoint());
    QWidget::mousePressEvent(e);
}

void DialogWidget::wheelEvent(QWheelEvent* e)
{
    // An ignored wheel event is offered by Qt to the parent widget, so a dialog that returns false
    // lets an enclosing one scroll.
    if (m_events && m_events->mouseWheel(e->angleDelta().y(), e->globalPosition().toPoint())) e->accept();
    else e->ignore();
}

void DialogWidget::closeEvent(QCloseEvent* e)
{
    // The dialog decides (onClose); the window manager's close never destroys the window by itself.
    e->ignore();
    // The event is refused already, so after detach() a close request has no effect.
    if (m_events) m_events->closeRequested();
}

void DialogWidget::keyPressEvent(QKeyEvent* e)
{
    // Keys the focused control declined: the dialog manager's keys (F1, Escape, Enter, the menu keys).
    if (m_events) m_events->keyUnhandled(e);
    else e->ignore();
}

} // namespace kf::ui::detail
