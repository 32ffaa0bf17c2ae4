#pragma once
// Image: a 32-bit picture with alpha (an icon, a bitmap, a thumbnail). Copies share their pixels until
// one of them changes.
#include "platform/com/Picture.h"
#include "platform/ui/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kf::ui {

class Image {
public:
    Image();
    // A transparent image of that size.
    Image(int width, int height);
    // A transparent picture of width x height window pixels for a screen of pixelRatio device pixels to a
    // window pixel, held in that many more device pixels: what paintInto draws into it is placed in window
    // pixels and drawn at the screen's detail, and a painter draws it back at width x height window pixels.
    // width(), height(), pixel() and setPixel() address its device pixels. A ratio below 1 counts as 1.
    Image(int width, int height, double pixelRatio);
    ~Image();
    Image(const Image&);
    Image& operator=(const Image&);
    Image(Image&&) noexcept;
    Image& operator=(Image&&) noexcept;

    // Reads a PNG, BMP, JPEG or GIF file; a null image when it cannot be read.
    static Image load(const std::filesystem::path& file);
    static Image fromEncoded(std::string_view bytes);
    // The pixels of a picture handed across interfaces (a link's icon); a null image for a picture without
    // pixels or whose pixel count does not match its size.
    static Image fromPictureBits(const PictureBits& bits);
    // The image whose pixel i (top row first) is colours[indices[i]], each 0xAARRGGBB: a picture of few
    // colours redrawn often pays one write per pixel. A null image for a size below 1 pixel, an index count
    // that does not match the size or an index past the colours.
    static Image fromIndexedColours(int width, int height, const std::vector<std::uint32_t>& colours,
                                    const std::vector<std::uint32_t>& indices);
    // An opaque image from rows of grey bytes (bytesPerPixel 1) or of blue, green, red triples (3), the top
    // row first, stride bytes apart. A null image for a size below 1 pixel, another depth or a short stride.
    // Any thread.
    static Image fromRows(const std::uint8_t* pixels, int width, int height, std::size_t stride, int bytesPerPixel);
    // The image's pixels as picture bits (0xAARRGGBB, top row first); a fully transparent pixel is 0.
    PictureBits toPictureBits() const;
    // The picture a module ships under that resource id: "<id>.png" in the module's folder of the
    // installation's "pictures" data folder; a null image when there is none.
    static Image resource(std::string_view module, unsigned id);
    // An icon of the desktop's icon theme at size x size pixels: a file path when name is absolute, else the
    // named application icon of the "hicolor" theme in the user's and the system's icon folders (the exact
    // size first, then the nearest larger, then the largest smaller, then a scalable one), else
    // /usr/share/pixmaps. A null image when nothing is found or readable.
    static Image themeIcon(std::string_view name, int size);
    // The 32 x 32 icon of a program file: a desktop entry's "Icon" (a picture file or a theme icon); for an
    // executable file, the "Icon" of the visible desktop entry that starts it; else the icon the desktop
    // shows for the file. A null image for a folder, a missing file or no icon. The
    // file is only read. GUI thread.
    static Image fileIcon(const std::filesystem::path& file);

    bool isNull() const;
    // The device pixels to a window pixel the image was made for: 1 unless made for a denser screen.
    double pixelRatio() const;
    int width() const;
    int height() const;
    // The colour of a pixel, without its alpha; CLR_NONE for a fully transparent pixel or outside.
    COLORREF pixel(int x, int y) const;
    // The opacity of a pixel, 0 (transparent) to 255; 0 outside.
    int alpha(int x, int y) const;
    void setPixel(int x, int y, COLORREF colour);
    void fill(COLORREF colour);
    // A part of the image (a copy).
    Image copy(const Rect& part) const;
    Image scaled(int width, int height) const;
    // PNG bytes; empty for a null image.
    std::string encodePng() const;
    bool savePng(const std::filesystem::path& file) const;

    struct Impl;
    const Impl& impl() const { return *m_impl; }
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::ui
