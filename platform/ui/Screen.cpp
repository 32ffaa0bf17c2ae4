#include "platform/ui/Screen.h"

#include "platform/ui/GuiThread.h"

#include <QGuiApplication>
#include <QScreen>

namespace kf::ui {

std::optional<Rect> primaryWorkArea()
{
    if (!QGuiApplication::instance()) return std::nullopt;
    return onGuiThread([]() -> std::optional<Rect> {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        const QRect area = screen->availableGeometry();
        return Rect::fromSize(area.x(), area.y(), area.width(), area.height());
    });
}

} // namespace kf::ui
