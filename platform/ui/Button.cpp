#include "platform/ui/Controls.h"

#include "platform/ui/detail/ControlWidgets.h"
#include "platform/ui/detail/ImageImpl.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QPaintEvent>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <type_traits>

namespace kf::ui {

namespace detail {

namespace {

template <typename Base> class ButtonBase : public KitControl<Base> {
public:
    // A click anywhere on the control counts, as on the desktop (Qt's check boxes take only their text).
    bool hitButton(const QPoint& pos) const override { return this->rect().contains(pos); }

    ButtonBase(ControlOwner* owner, const ControlTemplate& t, QWidget* parent) : KitControl<Base>(owner, t, parent)
    {
        this->setText(toQString(t.text));
        QObject::connect(this, &QAbstractButton::clicked, this, [this] { onClicked(); });
    }
    std::string windowText() const override { return this->text().toStdString(); }
    void setWindowText(std::string_view value) override { this->setText(toQString(value)); }

protected:
    virtual void onClicked() { this->command(BN_CLICKED); }
};

// A check box or radio button whose text wraps at word boundaries within the control (kMultiLine): the
// indicator at the left, the text in the rest of the width, both centred in the height.
template <typename Base> class WrappingButton : public ButtonBase<Base> {
public:
    WrappingButton(ControlOwner* owner, const ControlTemplate& t, QWidget* parent) : ButtonBase<Base>(owner, t, parent)
    {
        if (this->hasStyle(kMultiLine)) this->setProperty("kfWordWrap", true);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        if (!this->hasStyle(kMultiLine)) {
            ButtonBase<Base>::paintEvent(e);
            return;
        }
        QPainter painter(this);
        QStyleOptionButton option;
        this->initStyleOption(&option);
        const QRect text = textRect(option);
        option.text.clear();
        option.rect = QRect(0, 0, text.left(), this->height());
        this->style()->drawControl(isCheck() ? QStyle::CE_CheckBox : QStyle::CE_RadioButton, &option, &painter, this);
        this->style()->drawItemText(&painter, text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic,
                                    this->palette(), this->isEnabled(), this->text(), QPalette::WindowText);
    }

private:
    static constexpr bool isCheck() { return std::is_same_v<Base, QCheckBox>; }
    QRect textRect(const QStyleOptionButton& option) const
    {
        const QStyle* s = this->style();
        const int indicator = s->pixelMetric(isCheck() ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, &option, this);
        const int spacing = s->pixelMetric(isCheck() ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, &option, this);
        return QRect(indicator + spacing, 0, std::max(0, this->width() - indicator - spacing), this->height());
    }
};

class PushWidget : public ButtonBase<QPushButton> {
public:
    PushWidget(ControlOwner* owner, const ControlTemplate& t, QWidget* parent) : ButtonBase(owner, t, parent)
    {
        setAutoDefault(false);
        setDefault(t.kind == ControlKind::DefPushButton);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        if (!hasStyle(kOwnerDraw) || !owner()) {
            ButtonBase::paintEvent(e);
            return;
        }
        QPainter painter(this);
        DrawItem item;
        item.controlType = ODT_BUTTON;
        item.controlId = m_id;
        item.itemId = 0;
        item.state = (isDown() ? ODS_SELECTED : 0u) | (hasFocus() ? ODS_FOCUS : 0u) | (isEnabled() ? 0u : ODS_DISABLED);
        item.control = windowOf(this);
        item.rect = Rect{0, 0, width(), height()};
        ownerDraw(painter, owner(), item);
    }
};

class CheckWidget : public WrappingButton<QCheckBox> {
public:
    using WrappingButton::WrappingButton;

protected:
    // A check box without AutoCheck leaves its state to the dialog.
    void nextCheckState() override
    {
        if (hasStyle(kAutoCheck)) ButtonBase::nextCheckState();
    }
};

class RadioWidget : public WrappingButton<QRadioButton> {
public:
    RadioWidget(ControlOwner* owner, const ControlTemplate& t, QWidget* parent) : WrappingButton(owner, t, parent)
    {
        // The group rules are the dialog's: a radio button never clears its siblings by itself.
        setAutoExclusive(false);
    }

protected:
    // An AutoCheck radio button checks itself (a click never unchecks it); others leave it to the dialog.
    void nextCheckState() override
    {
        if (hasStyle(kAutoCheck)) setChecked(true);
    }
    void onClicked() override
    {
        if (hasStyle(kAutoCheck) && owner()) owner()->autoRadioChecked(m_id);
        command(BN_CLICKED);
    }
};

// A group box painted as QGroupBox paints it, with its frame drawn once into a picture kept for the next
// paints: the controls framed by the box lie on top of it, so each change of theirs repaints the box
// below them, and styles draw the frame from an image read anew for every paint. A paint that reaches
// the title or check box (or their surroundings, where styles break the frame for them) is left to the
// style as a whole.
class GroupWidget : public KitControl<QGroupBox> {
public:
    GroupWidget(ControlOwner* owner, const ControlTemplate& t, QWidget* parent) : KitControl(owner, t, parent)
    {
        setTitle(toQString(t.text));
        // A group box only frames its neighbours; clicks go through to the dialog.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    std::string windowText() const override { return title().toStdString(); }
    void setWindowText(std::string_view value) override { setTitle(toQString(value)); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        const Look& look = currentLook(option, devicePixelRatioF());
        if (!(option.subControls & QStyle::SC_GroupBoxFrame) || e->region().intersects(look.titleArea)) {
            QGroupBox::paintEvent(e);
            return;
        }
        QPainter painter(this);
        painter.drawPixmap(look.frameRect.topLeft(), look.frame);
    }

private:
    // The frame's picture and where the title lies, for one set of what they depend on.
    struct Look {
        QStyle* style = nullptr;
        QRect rect;
        QString text;
        QStyle::State state;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qint64 palette = 0;
        QString font;
        QStyle::SubControls subControls;
        QStyleOptionFrame::FrameFeatures features;
        Qt::Alignment alignment;
        int lineWidth = 0;
        int midLineWidth = 0;
        qreal pixelRatio = 1;

        QRect frameRect;
        QRect titleArea;
        QPixmap frame;

        bool sameInputs(const Look& o) const
        {
            return style == o.style && rect == o.rect && text == o.text && state == o.state && direction == o.direction &&
                   palette == o.palette && font == o.font && subControls == o.subControls && features == o.features &&
                   alignment == o.alignment && lineWidth == o.lineWidth && midLineWidth == o.midLineWidth &&
                   pixelRatio == o.pixelRatio;
        }
    };

    const Look& currentLook(const QStyleOptionGroupBox& option, qreal pixelRatio)
    {
        Look inputs{style(), option.rect, option.text, option.state, option.direction, option.palette.cacheKey(),
                    font().key(), option.subControls, option.features, option.textAlignment, option.lineWidth,
                    option.midLineWidth, pixelRatio, {}, {}, {}};
        if (m_look.sameInputs(inputs)) return m_look;
        QStyle* s = style();
        const QRect label = s->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
        const QRect checkBox = s->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, this);
        const QRect title = option.text.isEmpty() ? checkBox : label.united(checkBox);
        if (!title.isEmpty()) inputs.titleArea = title.adjusted(-kTitleMargin, -kTitleMargin, kTitleMargin, kTitleMargin);
        // The frame option as the styles build it for PE_FrameGroupBox.
        QStyleOptionFrame frame;
        frame.QStyleOption::operator=(option);
        frame.features = option.features;
        frame.lineWidth = option.lineWidth;
        frame.midLineWidth = option.midLineWidth;
        frame.rect = s->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, this);
        inputs.frameRect = frame.rect;
        inputs.frame = QPixmap(frame.rect.size() * pixelRatio);
        inputs.frame.setDevicePixelRatio(pixelRatio);
        inputs.frame.fill(Qt::transparent);
        if (!inputs.frame.isNull()) {
            QPainter onFrame(&inputs.frame);
            frame.rect.moveTopLeft(QPoint(0, 0));
            s->drawPrimitive(QStyle::PE_FrameGroupBox, &frame, &onFrame, this);
        }
        m_look = std::move(inputs);
        return m_look;
    }

    // Around the title, where styles leave a gap in the frame.
    static constexpr int kTitleMargin = 8;
    Look m_look;
};

} // namespace

QWidget* makeButtonWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent)
{
    switch (t.kind) {
    case ControlKind::CheckBox: return new CheckWidget(owner, t, parent);
    case ControlKind::RadioButton: return new RadioWidget(owner, t, parent);
    case ControlKind::GroupBox: return new GroupWidget(owner, t, parent);
    default: return new PushWidget(owner, t, parent);
    }
}

} // namespace detail

int Button::getCheck() const
{
    return detail::withControl<QWidget>(*this, BST_UNCHECKED, [](QWidget* w) {
        if (auto* box = qobject_cast<QCheckBox*>(w); box && box->checkState() == Qt::PartiallyChecked) return BST_INDETERMINATE;
        auto* b = qobject_cast<QAbstractButton*>(w);
        return b && b->isCheckable() && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    });
}

void Button::setCheck(int state)
{
    detail::withControl<QWidget>(*this, [state](QWidget* w) {
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            if (state == BST_INDETERMINATE) box->setTristate(true);
            box->setCheckState(state == BST_CHECKED ? Qt::Checked : state == BST_INDETERMINATE ? Qt::PartiallyChecked : Qt::Unchecked);
        } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
            b->setChecked(state == BST_CHECKED);
        }
    });
}

void Button::click()
{
    detail::withControl<QWidget>(*this, [](QWidget* w) {
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isEnabled()) b->click();
    });
}

void Button::setImage(const Image& image)
{
    detail::withControl<QWidget>(*this, [&](QWidget* w) {
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setIcon(QIcon(QPixmap::fromImage(detail::qimageOf(image))));
            b->setIconSize(QSize(image.width(), image.height()));
        }
    });
}

} // namespace kf::ui
