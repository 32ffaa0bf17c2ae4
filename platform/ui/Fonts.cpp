/*
 * Looks up, loads and measures fonts through Qt on the GUI thread. Qt's font classes need the
 * application object, so without one the functions return early with false, 0, an empty size or
 * the text unchanged. Measuring and shortening build their font with detail::toQFont, as
 * Control::setFont does, so the results fit text drawn in a control with the same FontSpec.
 */
#include "platform/ui/Fonts.h"

#include "platform/ui/GuiThread.h"
#include "platform/ui/detail/Fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

namespace kf::ui {

namespace {

// The family's own name: Qt adds " [foundry]" to a family that several foundries provide.
QString familyName(const QString& listed)
{
    const qsizetype bracket = listed.indexOf(QStringLiteral(" ["));
    // "Sans [abc]" gives "Sans"; a name without the closing bracket, or with nothing before the
    // opening one, is kept whole.
    return bracket > 0 && listed.endsWith(QLatin1Char(']')) ? listed.left(bracket) : listed;
}

} // namespace

bool hasFontFamily(std::string_view family)
{
    if (!QGuiApplication::instance() || family.empty()) return false;
    const QString wanted = QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()));
    return onGuiThread([&] {
        for (const QString& listed : QFontDatabase::families())
            if (familyName(listed) == wanted) return true;
        return false;
    });
}

int addApplicationFont(const std::filesystem::path& file)
{
    if (!QGuiApplication::instance()) return 0;
    return onGuiThread([&] {
        const int id = QFontDatabase::addApplicationFont(QString::fromStdString(file.string()));
        // Returns how many families the file provides, not Qt's id; a negative id means that
        // loading failed and gives 0.
        return id < 0 ? 0 : static_cast<int>(QFontDatabase::applicationFontFamilies(id).size());
    });
}

Size textExtent(std::string_view text, const FontSpec& font)
{
    if (!QGuiApplication::instance()) return {};
    return onGuiThread([&] {
        const QFontMetrics metrics(detail::toQFont(font));
        const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        // Empty text has width 0 but still the font's full height.
        return Size{metrics.horizontalAdvance(line), metrics.height()};
    });
}

std::string elideText(std::string_view text, const FontSpec& font, int width)
{
    if (!QGuiApplication::instance()) return std::string(text);
    return onGuiThread([&] {
        const QFontMetrics metrics(detail::toQFont(font));
        const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        // A negative width is treated as 0.
        return metrics.elidedText(line, Qt::ElideRight, std::max(0, width)).toStdString();
    });
}

} // namespace kf::ui
