#include "platform/ui/DialogTemplate.h"

#include "platform/core/Text.h"
#include "platform/ui/detail/Fonts.h"

#include <QFontMetrics>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace kf::ui {

namespace detail {

QString installedFamily(const std::string& face)
{
    // The system's dialog faces are all plain sans-serif faces; the desktop's sans-serif font takes
    // their place with the same point size.
    static const char* const kSansFaces[] = {"Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif",
                                             "Microsoft Sans Serif", "Segoe UI", "Arial", "Verdana"};
    for (const char* sans : kSansFaces)
        if (kf::core::equalsNoCase(face, sans)) return QStringLiteral("DejaVu Sans");
    if (!face.empty()) return QString::fromStdString(face);
    // No face: the application's default font, as a font without a face name gets the system's default.
    return QGuiApplication::instance() ? QGuiApplication::font().family() : QStringLiteral("DejaVu Sans");
}

QFont toQFont(const FontSpec& spec)
{
    QFont font(installedFamily(spec.face));
    if (spec.pixelHeight != 0) font.setPixelSize(std::abs(spec.pixelHeight));
    else font.setPointSize(spec.points > 0 ? spec.points : 8);
    // The system's faces have no face lighter than their regular one, so a weight below normal draws
    // regular text there; the desktop's faces do have light faces, which would look like disabled text.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(spec.weight, 400, 900)));
    font.setItalic(spec.italic);
    if (spec.averageWidth > 0 && QGuiApplication::instance()) {
        // Qt sizes fonts by height only: the face's own average width at this height sets the stretch
        // that brings it to the width asked for.
        const int natural = QFontMetrics(font).averageCharWidth();
        if (natural > 0)
            font.setStretch(std::clamp(static_cast<int>(std::lround(100.0 * spec.averageWidth / natural)), 1, 4000));
    }
    return font;
}

} // namespace detail

DialogUnits::DialogUnits(const FontSpec& font)
{
    const QFontMetrics metrics(detail::toQFont(font));
    // The average width of the 52 letters, rounded as the dialog manager rounds it.
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = metrics.height();
}

int DialogUnits::toPixelsX(int dialogUnits) const
{
    return static_cast<int>(std::lround(static_cast<double>(dialogUnits) * m_baseX / 4.0));
}

int DialogUnits::toPixelsY(int dialogUnits) const
{
    return static_cast<int>(std::lround(static_cast<double>(dialogUnits) * m_baseY / 8.0));
}

Rect DialogUnits::toPixels(const DialogRect& rect) const
{
    // Each edge is converted on its own, so controls that touch in dialog units touch in pixels.
    return {toPixelsX(rect.x), toPixelsY(rect.y), toPixelsX(rect.x + rect.cx), toPixelsY(rect.y + rect.cy)};
}

Size DialogUnits::toPixels(int cx, int cy) const { return {toPixelsX(cx), toPixelsY(cy)}; }

} // namespace kf::ui
