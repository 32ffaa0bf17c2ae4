/*
 * Shows one plain-text pop-up at a time and closes it on the next input. showTextPopup closes the
 * previous label, builds a new one and records it in openPopup, where currentTextPopup finds it.
 * The label deletes itself on close and takes its CloseOnInput filter along as a child.
 */
#include "platform/ui/TextPopup.h"

#include "platform/ui/GuiThread.h"
#include "platform/ui/detail/Fonts.h"
#include "platform/ui/detail/WindowRef.h"

#include <QApplication>
#include <QLabel>

namespace kf::ui {

namespace {

// The QPointer turns null by itself once the label is deleted, so no close path has to reset it.
QPointer<QLabel>& openPopup()
{
    static QPointer<QLabel> popup;
    return popup;
}

// Closes the pop-up at the next click or key anywhere in the program, without taking the input.
class CloseOnInput : public QObject {
public:
    explicit CloseOnInput(QLabel* popup) : QObject(popup), m_popup(popup) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::KeyPress) m_popup->close();
        // Answering false passes the event on, so the click that closes the pop-up still reaches
        // its target.
        return false;
    }

private:
    QLabel* m_popup;
};

} // namespace

Window showTextPopup(std::string_view text, Point screenPoint, const FontSpec& font, const Rect& margins)
{
    return onGuiThread([&] {
        if (QLabel* old = openPopup()) old->close();
        auto* popup = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        popup->setObjectName(QStringLiteral("kfTextPopup"));
        popup->setStyleSheet(QStringLiteral("#kfTextPopup { background: #ffffe1; color: black; border: 1px solid #767676; }"));
        popup->setFont(detail::toQFont(font));
        popup->setTextFormat(Qt::PlainText);
        popup->setWordWrap(true);
        popup->setMaximumWidth(360);
        popup->setContentsMargins(margins.left, margins.top, margins.right, margins.bottom);
        popup->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        popup->setWindowTitle(popup->text()); // what Window::text answers for the pop-up
        // Must follow the font, margins, width limit and text, since all of them decide the size.
        popup->adjustSize();
        popup->move(screenPoint.x, screenPoint.y);
        popup->show();
        new CloseOnInput(popup);
        openPopup() = popup;
        return detail::windowOf(popup);
    });
}

Window currentTextPopup()
{
    return onGuiThread([] {
        QLabel* popup = openPopup();
        // A closed label is deleted later, from the event loop, so the pointer can still be set
        // while the pop-up is already hidden.
        return popup && popup->isVisible() ? detail::windowOf(popup) : Window();
    });
}

} // namespace kf::ui
