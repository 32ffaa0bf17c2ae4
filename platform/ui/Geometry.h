#pragma once
// Points, sizes and rectangles in pixels, and colours, as the dialog code reads and writes them.
#include "platform/core/Types.h"

#include <cstdint>

namespace kf::ui {

struct Point {
    LONG x = 0;
    LONG y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    LONG cx = 0;
    LONG cy = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Right and bottom are exclusive, as in window rectangles.
struct Rect {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;

    LONG width() const { return right - left; }
    LONG height() const { return bottom - top; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool intersects(const Rect& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
    Rect translated(LONG dx, LONG dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    Rect inflated(LONG dx, LONG dy) const { return {left - dx, top - dy, right + dx, bottom + dy}; }
    static Rect fromSize(LONG x, LONG y, LONG cx, LONG cy) { return {x, y, x + cx, y + cy}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// 0x00BBGGRR, as the records and the drawing code keep colours.
using COLORREF = std::uint32_t;

constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b)
{
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
constexpr unsigned GetRValue(COLORREF c) { return c & 0xFFu; }
constexpr unsigned GetGValue(COLORREF c) { return (c >> 8) & 0xFFu; }
constexpr unsigned GetBValue(COLORREF c) { return (c >> 16) & 0xFFu; }

// The Win32 default for "no colour chosen" in colour fields.
constexpr COLORREF CLR_NONE = 0xFFFFFFFFu;

} // namespace kf::ui
