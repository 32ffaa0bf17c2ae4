/*
 * Maps the drawing calls of WM_PAINT and WM_DRAWITEM handlers onto a QPainter held in
 * Painter::Impl. Rectangles, colours, fonts and text flags are converted for each call, while the
 * text colour is kept in Impl until text is drawn. Drawing an image also notes on the window where
 * a fully transparent picture was put. The helpers in detail turn "&" prefixes into the text that
 * Qt or a reader should see.
 */
#include "platform/ui/Painter.h"

#include "platform/ui/detail/Fonts.h"
#include "platform/ui/detail/ImageImpl.h"
#include "platform/ui/detail/PainterImpl.h"

#include <QVariant>
#include <QWidget>

namespace kf::ui {

namespace detail {

// For Qt widgets that read "&" as a mnemonic mark: with noPrefix each "&" is doubled, so "R&D"
// becomes "R&&D" and shows as "R&D".
QString displayText(std::string_view text, bool noPrefix)
{
    QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (noPrefix) q.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return q;
}

// Answers the text as a reader sees it, without prefix marks: "Save && &Exit" gives "Save & Exit".
// A single "&" at the very end is dropped.
QString plainText(std::string_view text, bool noPrefix)
{
    const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (noPrefix) return q;
    QString out;
    for (qsizetype i = 0; i < q.size(); ++i) {
        if (q[i] == QLatin1Char('&')) {
            if (i + 1 < q.size() && q[i + 1] == QLatin1Char('&')) out += QLatin1Char('&');
            ++i; // "&&" shows one "&"; "&x" shows "x" (underlined)
            if (i < q.size() && q[i] != QLatin1Char('&')) out += q[i];
            continue;
        }
        out += q[i];
    }
    return out;
}

} // namespace detail

namespace {

QRect toQRect(const Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

// A picture with nothing to see: every pixel transparent.
bool isBlank(const QImage& image)
{
    // Without an alpha channel no pixel can be transparent, so the scan is spared.
    if (!image.hasAlphaChannel()) return false;
    // The kit holds its images premultiplied: their alpha is read where it is, without a copy per paint.
    const bool direct = image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_ARGB32;
    const QImage argb = direct ? image : image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 0) return false;
    }
    return true;
}

// A blank picture drawn on a window is noted on it (in its own coordinates), so that a check of what the
// window shows can name the item that shows an empty picture.
void noteBlankPicture(QPainter& painter, const QImage& image, const QRect& target)
{
    // Only painting straight onto a widget is noted; for another paint device, such as an image,
    // the cast gives null.
    auto* widget = dynamic_cast<QWidget*>(painter.device());
    if (!widget || !isBlank(image)) return;
    QVariantList blank = widget->property(detail::kBlankPicturesProperty).toList();
    // The painter's transform turns the item's coordinates into the device's, so entries drawn
    // under different offsets can be compared.
    blank.append(painter.transform().mapRect(target));
    widget->setProperty(detail::kBlankPicturesProperty, blank);
}

} // namespace

Painter::Painter(Impl& impl) : m_impl(impl) {}
Painter::~Painter() = default;

void Painter::fillRect(const Rect& rect, COLORREF colour)
{
    m_impl.painter.fillRect(toQRect(rect), detail::toQColor(colour));
}

void Painter::frameRect(const Rect& rect, COLORREF colour, int width)
{
    const QColor c = detail::toQColor(colour);
    const QRect r = toQRect(rect);
    m_impl.painter.fillRect(QRect(r.left(), r.top(), r.width(), width), c);
    // QRect::bottom() is the last row inside, hence the + 1: top 0, height 10 and width 2 give
    // bottom 9, and the strip starts at 8 and covers rows 8 and 9. The right edge works the same
    // way.
    m_impl.painter.fillRect(QRect(r.left(), r.bottom() - width + 1, r.width(), width), c);
    m_impl.painter.fillRect(QRect(r.left(), r.top(), width, r.height()), c);
    m_impl.painter.fillRect(QRect(r.right() - width + 1, r.top(), width, r.height()), c);
}

void Painter::invertRect(const Rect& rect)
{
    QPainter& p = m_impl.painter;
    const auto mode = p.compositionMode();
    // This mode computes the result from the pixels already there, so the black brush has no
    // influence. The former mode must be put back, or later drawing would invert too.
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.fillRect(toQRect(rect), Qt::black);
    p.setCompositionMode(mode);
}

void Painter::drawLine(Point from, Point to, COLORREF colour)
{
    m_impl.painter.setPen(detail::toQColor(colour));
    m_impl.painter.drawLine(from.x, from.y, to.x, to.y);
}

void Painter::setFont(const FontSpec& font) { m_impl.painter.setFont(detail::toQFont(font)); }

// Kept apart from the QPainter's pen, because drawLine changes that pen; drawText sets the pen
// from here each time.
void Painter::setTextColour(COLORREF colour) { m_impl.textColour = detail::toQColor(colour); }

void Painter::drawText(const Rect& rect, std::string_view text, unsigned format)
{
    int flags = 0;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    // Vertical alignment counts only together with DT_SINGLELINE; other text starts at the top.
    if (format & DT_SINGLELINE) flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    else flags |= Qt::AlignTop;
    if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    if (!(format & DT_NOPREFIX)) flags |= Qt::TextShowMnemonic;
    // With Qt::TextShowMnemonic Qt reads "&" exactly as the system does; without it "&" is plain text.
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // The flags go along so that a mnemonic "&" is not measured as a visible character when the
    // text is shortened.
    if (format & DT_END_ELLIPSIS)
        shown = m_impl.painter.fontMetrics().elidedText(shown, Qt::ElideRight, rect.width(), flags);
    m_impl.painter.setPen(m_impl.textColour);
    m_impl.painter.drawText(toQRect(rect), flags, shown);
}

Size Painter::textExtent(std::string_view text) const
{
    const QFontMetrics metrics = m_impl.painter.fontMetrics();
    const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return {metrics.horizontalAdvance(q), metrics.height()};
}

void Painter::drawImage(const Image& image, Point topLeft, double opacity)
{
    if (image.isNull()) return;
    const double previous = m_impl.painter.opacity();
    // Multiplied with the opacity in force, so nested fades add up: 0.5 within 0.5 draws at 0.25.
    // The old value is restored at the end.
    m_impl.painter.setOpacity(previous * opacity);
    const QImage& picture = detail::qimageOf(image);
    noteBlankPicture(m_impl.painter, picture, QRect(QPoint(topLeft.x, topLeft.y), picture.deviceIndependentSize().toSize()));
    m_impl.painter.drawImage(QPoint(topLeft.x, topLeft.y), picture);
    m_impl.painter.setOpacity(previous);
}

void Painter::drawImage(const Image& image, const Rect& target)
{
    if (image.isNull()) return;
    noteBlankPicture(m_impl.painter, detail::qimageOf(image), toQRect(target));
    m_impl.painter.drawImage(toQRect(target), detail::qimageOf(image));
}

void paintInto(Image& image, const std::function<void(Painter&)>& draw)
{
    if (image.isNull()) return;
    // Declared first and so destroyed last: the QPainter ends its work on the image only after the
    // Painter and its Impl are gone.
    QPainter qpainter(&image.impl().image);
    Painter::Impl impl{qpainter};
    Painter painter(impl);
    draw(painter);
}

} // namespace kf::ui
