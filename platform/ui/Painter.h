#pragma once
// Painter: drawing on a window or an item during WM_PAINT and WM_DRAWITEM, in the window's pixels. The
// kit hands one to the handler; it is valid only during that call.
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <functional>
#include <memory>
#include <string_view>

namespace kf::ui {

// Text layout flags of drawText.
constexpr unsigned DT_LEFT = 0x0000;
constexpr unsigned DT_CENTER = 0x0001;
constexpr unsigned DT_RIGHT = 0x0002;
constexpr unsigned DT_VCENTER = 0x0004;
constexpr unsigned DT_BOTTOM = 0x0008;
constexpr unsigned DT_WORDBREAK = 0x0010;
constexpr unsigned DT_SINGLELINE = 0x0020;
constexpr unsigned DT_NOPREFIX = 0x0800;
constexpr unsigned DT_END_ELLIPSIS = 0x8000;

class Painter {
public:
    struct Impl;
    explicit Painter(Impl& impl);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    void fillRect(const Rect& rect, COLORREF colour);
    // A frame inside the rectangle's edges.
    void frameRect(const Rect& rect, COLORREF colour, int width = 1);
    // Inverts every pixel of the rectangle (PatBlt DSTINVERT).
    void invertRect(const Rect& rect);
    void drawLine(Point from, Point to, COLORREF colour);

    void setFont(const FontSpec& font);
    void setTextColour(COLORREF colour);
    // Text in the rectangle; without DT_NOPREFIX "&&" shows "&" and a single "&" underlines the next letter.
    void drawText(const Rect& rect, std::string_view text, unsigned format = DT_LEFT);
    // The size the text takes on one line in the current font.
    Size textExtent(std::string_view text) const;

    // Draws the image at its size; opacity 0.5 for a 50 % blend with what is below.
    void drawImage(const Image& image, Point topLeft, double opacity = 1.0);
    void drawImage(const Image& image, const Rect& target);

private:
    Impl& m_impl;
};

// Draws into the image's own pixels with a painter valid only during draw; nothing for a null image.
void paintInto(Image& image, const std::function<void(Painter&)>& draw);

} // namespace kf::ui
