#pragma once
// Private to the kit: the widget of a Dialog.
#include "platform/ui/Dialog.h"
#include "platform/ui/detail/WindowRef.h"

#include <QWidget>

namespace kf::ui::detail {

// What the widget reports to the dialog object behind it.
class DialogEvents {
public:
    virtual void paint(QPainter& painter) = 0;
    virtual void leftButtonDown(QPoint point) = 0;
    virtual bool mouseWheel(int delta, QPoint screenPoint) = 0;
    virtual void closeRequested() = 0;
    virtual void keyUnhandled(QKeyEvent* event) = 0;
    virtual LRESULT message(unsigned message, WPARAM wParam, LPARAM lParam) = 0;
    // The widget is going away (destroyed by the kit or with its parent).
    virtual void widgetDestroyed() = 0;

protected:
    ~DialogEvents() = default;
};

class DialogWidget : public QWidget {
public:
    DialogWidget(DialogEvents* events, QWidget* parent, Qt::WindowFlags flags);
    ~DialogWidget() override;
    // Stops all reports (the dialog object is going away first).
    void detach() { m_events = nullptr; }

    int controlId() const { return 0; }
    std::string windowText() const { return windowTitle().toStdString(); }
    void setWindowText(std::string_view text);
    LRESULT handleMessage(unsigned message, WPARAM wParam, LPARAM lParam);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    DialogEvents* m_events;
    ForwardingHooks<DialogWidget> m_hooks;
};

} // namespace kf::ui::detail
