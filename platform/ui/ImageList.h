#pragma once
// ImageList: a numbered set of images of one size, drawn by index, with overlay images and a 50 % blend.
// Copies of an ImageList are handles to the same list (a list view that shows a list sees its changes).
#include "platform/ui/Image.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Painter.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kf::ui {

// Creation flags.
constexpr unsigned ILC_MASK = 0x0001;
constexpr unsigned ILC_COLOR32 = 0x0020;
// Drawing styles; an overlay is chosen with INDEXTOOVERLAYMASK(n) in the style.
constexpr unsigned ILD_NORMAL = 0x0000;
constexpr unsigned ILD_TRANSPARENT = 0x0001;
constexpr unsigned ILD_BLEND50 = 0x0004;
constexpr unsigned ILD_OVERLAYMASK = 0x0F00;

class ImageList {
public:
    // A null list (no images, size 0).
    ImageList();
    ImageList(int cx, int cy, unsigned flags = ILC_COLOR32 | ILC_MASK, int initial = 0, int grow = 1);
    ~ImageList();
    ImageList(const ImageList&);
    ImageList& operator=(const ImageList&);

    bool isNull() const;
    Size imageSize() const;
    int count() const;

    // Adds the images of a strip (its width a multiple of cx); answers the index of the first, or -1.
    int add(const Image& strip);
    // As add, with every pixel of the mask colour made transparent.
    int addMasked(const Image& strip, COLORREF maskColour);
    // Adds one picture scaled to the list's size; answers its index or -1.
    int addIcon(const Image& icon);
    bool replace(int index, const Image& image);
    // Removes one image, or all with -1.
    bool remove(int index);
    Image image(int index) const; // a copy; null when out of range (ImageList_GetIcon)

    // Makes image imageIndex the overlay number overlay (1..15).
    bool setOverlayImage(int imageIndex, int overlay);
    // The image that overlay number overlay stands for, or -1.
    int overlayImage(int overlay) const;

    // Draws image index at the point; style ILD_BLEND50 blends it 50 % with the background, and
    // INDEXTOOVERLAYMASK(n) draws overlay n over it.
    bool draw(Painter& painter, int index, Point at, unsigned style = ILD_TRANSPARENT) const;
    // The image as draw would show it on a transparent background (the list views use this).
    Image composed(int index, unsigned style) const;

    // The list as bytes and back (the link cache keeps its icons this way); nothing for bytes that are
    // not an image list.
    std::string write() const;
    static std::optional<ImageList> read(std::string_view bytes);

    friend bool operator==(const ImageList& a, const ImageList& b) { return a.m_impl == b.m_impl; }

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace kf::ui
