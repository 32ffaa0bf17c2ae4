/*
 * Paints static controls (text, paths, rich text, icons, etched lines) and turns clicks on them
 * into notifications. The StaticControl handle reaches its StaticWidget through withControl; the
 * widget holds the text and the image, and a change to either schedules a repaint. paintEvent
 * offers the drawing to the owner first, then asks it for colours, then draws by kind and style. A
 * text change also rebuilds the mnemonic shortcut, which lives on the parent widget and moves the
 * focus to a neighbouring control.
 */
#include "platform/ui/Controls.h"

#include "platform/ui/detail/ControlWidgets.h"
#include "platform/ui/detail/ImageImpl.h"
#include "platform/ui/detail/PainterImpl.h"

#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QTextDocument>
#include <qdrawutil.h>

namespace kf::ui {

namespace detail {

// A document that loads nothing its text names: outside HTML can show text, not reach files or servers.
class SealedDocument : public QTextDocument {
protected:
    // An empty QVariant means that the resource was not found, so an image named in the HTML stays
    // unloaded. The base class would try to read local files.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

class StaticWidget : public KitControl<QWidget> {
public:
    StaticWidget(ControlOwner* owner, const ControlTemplate& t, QWidget* parent)
        : KitControl(owner, t, parent), m_kind(t.kind)
    {
        setFocusPolicy(Qt::NoFocus);
        // Without kNotify a static is transparent to the mouse: its clicks reach the dialog.
        if (!hasStyle(kNotify)) setAttribute(Qt::WA_TransparentForMouseEvents);
        // The layout check counts an elided path as fitting.
        if (hasStyle(kPathEllipsis)) setProperty("kfPathEllipsis", true);
        // Goes through the setter so that the mnemonic is registered too. m_kind and m_shortcut,
        // which that step reads, are initialised before this body runs.
        setWindowText(t.text);
    }

    std::string windowText() const override { return m_text.toStdString(); }
    void setWindowText(std::string_view value) override
    {
        m_text = toQString(value);
        // Reads m_text, so the new text must be stored first.
        updateMnemonic();
        update();
    }
    QString shown() const { return plainText(m_text.toStdString(), hasStyle(kNoPrefix)); }
    void setImage(const QImage& image)
    {
        m_image = image;
        update();
    }
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter qp(this);
        // An owner-drawn static is painted by its owner alone: no background, image or text is
        // added here. Without an owner it falls through to the ordinary drawing.
        if (hasStyle(kOwnerDraw) && owner()) {
            DrawItem item;
            item.controlType = ODT_STATIC;
            item.controlId = m_id;
            item.itemId = 0;
            item.state = isEnabled() ? 0u : ODS_DISABLED;
            item.control = windowOf(this);
            item.rect = Rect{0, 0, width(), height()};
            ownerDraw(qp, owner(), item);
            return;
        }
        StaticColours colours;
        const bool custom = owner() && owner()->ctlColorStatic(m_id, colours);
        // The owner's background is painted first because everything below draws over it.
        if (custom && !colours.transparent && colours.background) qp.fillRect(rect(), toQColor(*colours.background));
        switch (m_kind) {
        case ControlKind::EtchedLine:
            // A dark row at y = 0 and a light row at y = 1 together look like a groove.
            qp.setPen(palette().color(QPalette::Mid));
            qp.drawLine(0, 0, width(), 0);
            qp.setPen(palette().color(QPalette::Light));
            qp.drawLine(0, 1, width(), 1);
            break;
        case ControlKind::Icon:
            if (!m_image.isNull()) {
                // A larger image is shrunk with its proportions kept, a smaller one is drawn at
                // its own size: 48 x 48 in a 32 x 20 control becomes 20 x 20, at the top left.
                const QImage shown = m_image.width() > width() || m_image.height() > height()
                                         ? m_image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                         : m_image;
                qp.drawImage(QPoint(0, 0), shown);
            }
            break;
        // Path, rich text and plain text are tried in this order, so a control with both
        // kPathEllipsis and kRichText draws as a path.
        default: {
            QRect area = rect();
            if (hasStyle(kSunken)) {
                qDrawShadePanel(&qp, rect(), palette(), true, 1);
                // Keeps the text off the panel's one-pixel edge.
                area.adjust(2, 1, -2, -1);
            }
            if (hasStyle(kPathEllipsis)) {
                qp.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
                // The owner's text colour holds only while the control is enabled; a disabled one
                // keeps the palette's grey.
                if (custom && colours.text && isEnabled()) qp.setPen(toQColor(*colours.text));
                qp.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elidedPath(m_text, area.width()));
                break;
            }
            if (hasStyle(kRichText)) {
                SealedDocument document;
                document.setDefaultFont(font());
                document.setHtml(m_text);
                // Lines wrap at the control's width; what runs past its height is cut by the clip
                // below.
                document.setTextWidth(width());
                qp.setClipRect(rect());
                document.drawContents(&qp, QRectF(rect()));
                break;
            }
            int flags = Qt::AlignTop | Qt::TextWordWrap;
            flags |= hasStyle(kCentreText) ? Qt::AlignHCenter : hasStyle(kRightText) ? Qt::AlignRight : Qt::AlignLeft;
            // With prefixes on, "&Name" is drawn as "Name" without an underline; with kNoPrefix
            // the ampersand is drawn as it stands.
            if (!hasStyle(kNoPrefix)) flags |= Qt::TextHideMnemonic;
            QColor text = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
            if (custom && colours.text && isEnabled()) text = toQColor(*colours.text);
            qp.setPen(text);
            qp.drawText(area, flags, m_text);
        }
        }
    }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); } // a notifying static keeps its clicks
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // A release outside the control does not count, so the user can cancel a click by dragging
        // away.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) command(STN_CLICKED);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton) command(STN_DBLCLK);
    }

private:
    // The path as it fits the width: characters of its middle give way to "...", so that its beginning
    // and its last folder stay in view as long as they fit.
    QString elidedPath(const QString& path, int width) const
    {
        const QFontMetrics metrics(font());
        if (metrics.horizontalAdvance(path) <= width) return path;
        // The last folder: what follows the last separator but one when the path ends with one.
        qsizetype tail = path.lastIndexOf(QLatin1Char('/'), path.endsWith(QLatin1Char('/')) ? -2 : -1);
        if (tail < 0) return metrics.elidedText(path, Qt::ElideMiddle, width);
        // Keeps the separator in front of the last folder: for "/srv/data/music/" tail is 9 and
        // end is "/music/".
        const QString end = path.mid(tail);
        const QString dots = QStringLiteral("...");
        // Counts down, so the longest beginning that fits wins: "/srv/data.../music/" is tried
        // first, then "/srv/dat.../music/", and so on.
        for (qsizetype keep = tail; keep > 0; --keep) {
            const QString shown = path.left(keep) + dots + end;
            if (metrics.horizontalAdvance(shown) <= width) return shown;
        }
        // Not even one leading character fits beside the last folder, so the folder itself is cut
        // from the left.
        return metrics.elidedText(dots + end, Qt::ElideLeft, width);
    }

    // Alt + the mnemonic letter moves the focus to the next control that takes it.
    void updateMnemonic()
    {
        // The old shortcut goes first; otherwise the letter of the previous text would stay active
        // on the parent.
        delete m_shortcut;
        m_shortcut = nullptr;
        if (hasStyle(kNoPrefix) || m_kind != ControlKind::Static || !parentWidget()) return;
        const QKeySequence key = QKeySequence::mnemonic(m_text);
        if (key.isEmpty()) return;
        // Set on the parent, since a static never has the focus itself: the shortcut then works
        // while the focus is anywhere inside the parent.
        m_shortcut = new QShortcut(key, parentWidget(), nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(m_shortcut, &QShortcut::activated, this, [this] {
            // The focus chain is a ring, so the walk ends when it comes back to this widget; if no
            // sibling qualifies, the focus stays where it is.
            for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
                if (w->parentWidget() == parentWidget() && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible()) {
                    w->setFocus(Qt::ShortcutFocusReason);
                    return;
                }
            }
        });
    }

    ControlKind m_kind;
    QString m_text;
    QImage m_image;
    // Child of the parent widget, not of this one; null while the text has no usable mnemonic.
    QShortcut* m_shortcut = nullptr;
};

QWidget* makeStaticWidget(const ControlTemplate& t, ControlOwner* owner, QWidget* parent)
{
    return new StaticWidget(owner, t, parent);
}

} // namespace detail

using detail::StaticWidget;

// The image is painted only by a control of kind Icon; other kinds just store it.
void StaticControl::setIcon(const Image& icon)
{
    detail::withControl<StaticWidget>(*this, [&](StaticWidget* w) { w->setImage(detail::qimageOf(icon)); });
}

Image StaticControl::icon() const
{
    return detail::withControl<StaticWidget>(*this, Image(), [](StaticWidget* w) { return detail::fromQImage(w->image()); });
}

// Answers the whole text even when paintEvent shortens a path to fit.
std::string StaticControl::shownText() const
{
    return detail::withControl<StaticWidget>(*this, std::string(), [](StaticWidget* w) { return w->shown().toStdString(); });
}

} // namespace kf::ui
