/*
 * Implements the edit field on top of QLineEdit, with its balloon tip, and the calls that program
 * code makes on it. The Edit methods hand a lambda to withControl, which runs it on the EditWidget
 * behind the handle; those that return a value also pass a default. News travels the other way
 * through command(), which reports the EN_* codes. Selection positions are converted on the way in
 * and out, because callers count code points while QLineEdit counts UTF-16 units. Control's
 * setFont and redraw are here too and work on a plain QWidget.
 */
#include "platform/ui/Controls.h"

#include "platform/ui/detail/ControlWidgets.h"
#include "platform/ui/detail/Fonts.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyle>

namespace kf::ui {

namespace detail {

// The size is passed along because a string_view need not end in a zero byte.
QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

namespace {

// The balloon tip of an edit: a framed pop-up below the field with a title, a text and an icon.
class BalloonTip : public QWidget {
public:
    // Without a parent the tip is a window of its own that may reach past the dialog's edges, but
    // nothing in Qt deletes it: EditWidget does.
    BalloonTip() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint)
    {
        // The tip must not take the activation, or the user could not go on typing in the field.
        setAttribute(Qt::WA_ShowWithoutActivating);
        setObjectName(QStringLiteral("kfBalloonTip"));
        // The name in the selector keeps the border to the tip itself; a rule without it would
        // also frame the two labels.
        setStyleSheet(QStringLiteral("#kfBalloonTip { background: #ffffe1; border: 1px solid #767676; }"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 6, 8, 6);
        m_icon = new QLabel(this);
        m_text = new QLabel(this);
        m_text->setTextFormat(Qt::PlainText);
        layout->addWidget(m_icon, 0, Qt::AlignTop);
        layout->addWidget(m_text, 1);
    }
    void set(const QString& title, const QString& text, int icon)
    {
        // An icon value other than error or warning selects the information picture, which
        // TTI_NONE then hides.
        const QStyle::StandardPixmap pixmap = icon == TTI_ERROR ? QStyle::SP_MessageBoxCritical
                                            : icon == TTI_WARNING ? QStyle::SP_MessageBoxWarning
                                                                  : QStyle::SP_MessageBoxInformation;
        m_icon->setVisible(icon != TTI_NONE);
        if (icon != TTI_NONE) m_icon->setPixmap(style()->standardIcon(pixmap).pixmap(16, 16));
        m_text->setText(title.isEmpty() ? text : title + QLatin1Char('\n') + text);
        // Kept apart from the label's text, which may begin with the title.
        m_plain = text;
        // The same tip is used again for later texts, so its size has to follow the new one.
        adjustSize();
    }
    QString text() const { return m_plain; }

private:
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QString m_plain;
};

} // namespace

class EditWidget : public KitControl<QLineEdit> {
public:
    EditWidget(ControlOwner* owner, const ControlTemplate& t, QWidget* parent) : KitControl(owner, t, parent)
    {
        setReadOnly(hasStyle(kReadOnly));
        if (hasStyle(kPassword)) setEchoMode(QLineEdit::Password);
        // The pattern is matched against the whole text, and it also matches no digits at all, so
        // the field can be emptied.
        if (hasStyle(kDigitsOnly)) setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
        setMaxLength(32767);
        // Set before the connection below, so the template's text reports no change; the limit
        // above already applies to it.
        setText(toQString(t.text));
        // Every change of the text, typed or set, reports EN_UPDATE and then EN_CHANGE.
        connect(this, &QLineEdit::textChanged, this, [this] {
            command(EN_UPDATE);
            command(EN_CHANGE);
        });
    }
    ~EditWidget() override { delete m_balloon; }

    std::string windowText() const override { return text().toStdString(); }
    void setWindowText(std::string_view value) override { setText(toQString(value)); }

    // Fails while the field is hidden. The tip's corner goes a quarter of the way along the
    // field's lower edge: under a field of 200 by 20 pixels it is at (50, 20), turned into screen
    // coordinates because the tip is a top-level window.
    bool showBalloon(const QString& title, const QString& body, int icon)
    {
        if (!isVisible()) return false;
        if (!m_balloon) m_balloon = new BalloonTip;
        m_balloon->set(title, body, icon);
        m_balloon->move(mapToGlobal(QPoint(width() / 4, height())));
        m_balloon->show();
        return true;
    }
    // The result says whether the field is visible, not whether a tip was showing.
    bool hideBalloon()
    {
        if (m_balloon) m_balloon->hide();
        return isVisible();
    }
    bool balloonShown() const { return m_balloon && m_balloon->isVisible(); }
    QString balloonText() const { return m_balloon ? m_balloon->text() : QString(); }

protected:
    void focusInEvent(QFocusEvent* e) override
    {
        // Qt handles the event first, so the owner's handler for the notification finds the
        // field's focus state up to date.
        KitControl::focusInEvent(e);
        command(EN_SETFOCUS);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        KitControl::focusOutEvent(e);
        command(EN_KILLFOCUS);
    }
    // Keys that carry no text, such as the arrows or Shift alone, leave the tip open.
    void keyPressEvent(QKeyEvent* e) override
    {
        // Typing closes the balloon tip, as it does on the desktop.
        if (balloonShown() && !e->text().isEmpty()) m_balloon->hide();
        KitControl::keyPressEvent(e);
    }
    // The tip is a separate window and would stay on the screen after the field or its dialog is
    // hidden.
    void hideEvent(QHideEvent* e) override
    {
        if (m_balloon) m_balloon->hide();
        KitControl::hideEvent(e);
    }

private:
    // Null until the first showBalloon, then kept and reused until the destructor.
    BalloonTip* m_balloon = nullptr;
};

QWidget* makeEditWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent)
{
    return new EditWidget(owner, t, parent);
}

// Makes an edit without a dialog template: only the id is given, so it starts empty and with no
// style flags.
QWidget* createEditWidget(ControlOwner* owner, int id, QWidget* parent)
{
    ControlTemplate t;
    t.id = id;
    t.kind = ControlKind::Edit;
    return new EditWidget(owner, t, parent);
}

} // namespace detail

using detail::EditWidget;
using detail::toQString;
using detail::withControl;

void Control::setFont(const FontSpec& font)
{
    detail::withControl<QWidget>(*this, [&](QWidget* w) { w->setFont(detail::toQFont(font)); });
}

void Control::redraw()
{
    detail::withControl<QWidget>(*this, [](QWidget* w) {
        w->update();
        // findChildren goes down through all levels; update() only schedules the painting, so
        // several calls cost one repaint.
        for (QWidget* child : w->findChildren<QWidget*>()) child->update();
    });
}

// Zero or less restores the 32767 limit set at creation. Text already longer than the new limit is
// cut to it.
void Edit::limitText(int maxCharacters)
{
    withControl<EditWidget>(*this, [=](EditWidget* w) { w->setMaxLength(maxCharacters <= 0 ? 32767 : maxCharacters); });
}

int Edit::getLimitText() const
{
    return withControl<EditWidget>(*this, 0, [](EditWidget* w) { return w->maxLength(); });
}

namespace {

// Selections count characters (code points); Qt counts UTF-16 units, two for a character beyond the BMP.
int unitsFromCharacters(const QString& text, int characters)
{
    // For "a", an emoji and "b", 2 characters give 1 + 2 = 3 units. The count stops at the end of
    // the text, and a high surrogate standing last counts as one unit.
    int units = 0;
    for (int c = 0; c < characters && units < text.size(); ++c)
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    return units;
}

// The reverse: 3 units of that text give 2 characters. A position inside a pair counts the whole
// pair, so 2 units also give 2.
int charactersFromUnits(const QString& text, int units)
{
    int characters = 0;
    for (int u = 0; u < units && u < text.size(); ++characters)
        u += text.at(u).isHighSurrogate() && u + 1 < text.size() ? 2 : 1;
    return characters;
}

} // namespace

// A negative start clears the selection and a negative end means the end of the text, so (0, -1)
// selects everything. The start is held at or below the end: (5, 3) becomes an empty selection at
// 3, never a negative length.
void Edit::setSel(int start, int end)
{
    withControl<EditWidget>(*this, [=](EditWidget* w) {
        if (start < 0) {
            w->deselect();
            return;
        }
        const QString text = w->text();
        const int length = static_cast<int>(text.size());
        const int last = end < 0 ? length : unitsFromCharacters(text, end);
        const int first = std::min(unitsFromCharacters(text, start), last);
        w->setSelection(first, last - first);
    });
}

// Without a selection both numbers are the caret position.
std::pair<int, int> Edit::getSel() const
{
    return withControl<EditWidget>(*this, std::pair<int, int>(0, 0), [](EditWidget* w) {
        const QString text = w->text();
        if (!w->hasSelectedText()) {
            const int caret = charactersFromUnits(text, w->cursorPosition());
            return std::pair<int, int>(caret, caret);
        }
        return std::pair<int, int>(charactersFromUnits(text, w->selectionStart()), charactersFromUnits(text, w->selectionEnd()));
    });
}

// insert() replaces the selection, or adds at the caret when there is none, and keeps to the
// validator and the length limit as typing does.
void Edit::replaceSel(std::string_view text)
{
    withControl<EditWidget>(*this, [&](EditWidget* w) { w->insert(toQString(text)); });
}

void Edit::setReadOnly(bool readOnly)
{
    withControl<EditWidget>(*this, [=](EditWidget* w) { w->setReadOnly(readOnly); });
}

bool Edit::isReadOnly() const
{
    return withControl<EditWidget>(*this, false, [](EditWidget* w) { return w->isReadOnly(); });
}

bool Edit::showBalloonTip(std::string_view title, std::string_view text, int icon)
{
    return withControl<EditWidget>(*this, false, [&](EditWidget* w) { return w->showBalloon(toQString(title), toQString(text), icon); });
}

bool Edit::hideBalloonTip()
{
    return withControl<EditWidget>(*this, false, [](EditWidget* w) { return w->hideBalloon(); });
}

bool Edit::isBalloonTipShown() const
{
    return withControl<EditWidget>(*this, false, [](EditWidget* w) { return w->balloonShown(); });
}

// The body without its title; it remains readable after the tip has been hidden.
std::string Edit::balloonTipText() const
{
    return withControl<EditWidget>(*this, std::string(), [](EditWidget* w) { return w->balloonText().toStdString(); });
}

} // namespace kf::ui
