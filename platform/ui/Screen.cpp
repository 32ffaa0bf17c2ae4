/*
 * Reads the primary screen, the mouse pointer and the button colour from Qt. The four queries
 * check for an application object first, then read Qt inside onGuiThread and hand back plain
 * values. primaryTaskbarRect passes the screen's full and available geometry to reservedStrip,
 * which is plain arithmetic on two rectangles and needs no application object.
 */
#include "platform/ui/Screen.h"

#include "platform/ui/GuiThread.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

namespace kf::ui {

std::optional<Rect> primaryWorkArea()
{
    if (!QGuiApplication::instance()) return std::nullopt;
    return onGuiThread([]() -> std::optional<Rect> {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        // The rectangle is built from width and height because QRect::right() and bottom() lie one
        // less than left + width and top + height.
        const QRect area = screen->availableGeometry();
        return Rect::fromSize(area.x(), area.y(), area.width(), area.height());
    });
}

Rect reservedStrip(const Rect& screen, const Rect& workArea)
{
    // The first side that differs wins, in the order bottom, top, right, left. For a 1920 x 1080
    // screen at the origin whose work area ends at y = 1040, the strip is {0, 1040, 1920, 1080}.
    if (workArea.bottom < screen.bottom) return {screen.left, workArea.bottom, screen.right, screen.bottom};
    if (workArea.top > screen.top) return {screen.left, screen.top, screen.right, workArea.top};
    if (workArea.right < screen.right) return {workArea.right, screen.top, screen.right, screen.bottom};
    if (workArea.left > screen.left) return {screen.left, screen.top, workArea.left, screen.bottom};
    return {workArea.left, workArea.bottom, workArea.right, workArea.bottom};
}

Point cursorPosition()
{
    if (!QGuiApplication::instance()) return {};
    return onGuiThread([] {
        const QPoint p = QCursor::pos();
        return Point{p.x(), p.y()};
    });
}

std::optional<Rect> primaryTaskbarRect()
{
    if (!QGuiApplication::instance()) return std::nullopt;
    return onGuiThread([]() -> std::optional<Rect> {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        const QRect whole = screen->geometry();
        const QRect area = screen->availableGeometry();
        return reservedStrip(Rect::fromSize(whole.x(), whole.y(), whole.width(), whole.height()),
                             Rect::fromSize(area.x(), area.y(), area.width(), area.height()));
    });
}

COLORREF buttonFaceColour()
{
    if (!QGuiApplication::instance()) return RGB(0xF0, 0xF0, 0xF0);
    return onGuiThread([] {
        const QColor face = QGuiApplication::palette().color(QPalette::Button);
        return RGB(static_cast<unsigned>(face.red()), static_cast<unsigned>(face.green()), static_cast<unsigned>(face.blue()));
    });
}

} // namespace kf::ui
