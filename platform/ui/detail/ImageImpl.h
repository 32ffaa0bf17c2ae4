#pragma once
// Private to the kit: the Qt image behind an Image.
#include "platform/ui/Image.h"

#include <QImage>

namespace kf::ui {

struct Image::Impl {
    QImage image; // Format_ARGB32_Premultiplied, or null
};

namespace detail {
QColor toQColor(COLORREF colour);
COLORREF fromQColor(const QColor& colour);
Image fromQImage(const QImage& image);
inline const QImage& qimageOf(const Image& image) { return image.impl().image; }
} // namespace detail

} // namespace kf::ui
