#include "platform/ui/Fonts.h"

#include "platform/ui/GuiThread.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace kf::ui {

namespace {

// The family's own name: Qt adds " [foundry]" to a family that several foundries provide.
QString familyName(const QString& listed)
{
    const qsizetype bracket = listed.indexOf(QStringLiteral(" ["));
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
        return id < 0 ? 0 : static_cast<int>(QFontDatabase::applicationFontFamilies(id).size());
    });
}

} // namespace kf::ui
