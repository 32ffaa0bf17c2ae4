#pragma once
// Private to the kit: the QPainter behind a Painter.
#include "platform/ui/Painter.h"

#include <QPainter>

namespace kf::ui {

struct Painter::Impl {
    QPainter& painter;
    QColor textColour = Qt::black;
};

namespace detail {
// The property of a window that lists the rectangles where blank pictures were drawn on it; a check of
// what is drawn clears it, draws the window and reads it.
inline constexpr const char* kBlankPicturesProperty = "kfBlankPictures";
// Qt's text for a text with "&" mnemonics: "&&" stays "&&" (Qt shows "&"), a single "&" marks the mnemonic.
QString displayText(std::string_view text, bool noPrefix);
// The text as shown, without mnemonic marks.
QString plainText(std::string_view text, bool noPrefix);
} // namespace detail

} // namespace kf::ui
