/*
 * Keeps a row of equally sized pictures that are addressed by index, with up to fifteen overlay
 * numbers pointing at some of them. Strips are cut into cells on the way in, drawing composes an
 * image with its overlay, and write and read turn the list into a byte stream and back. The stream
 * holds a fixed header, the overlay table and one PNG strip, which read passes through the same
 * cutting code as any other strip. Copies of a list share one Impl, so a change made through one
 * copy shows in the others.
 */
#include "platform/ui/ImageList.h"

#include "platform/ui/detail/ImageImpl.h"

#include <QPainter>

#include <array>
#include <cstring>
#include <vector>

namespace kf::ui {

struct ImageList::Impl {
    int cx = 0;
    int cy = 0;
    unsigned flags = 0;
    std::vector<QImage> images;
    std::array<int, 16> overlays{}; // overlay number -> image index, -1 when unset
};

namespace {

constexpr char kMagic[4] = {'K', 'F', 'I', 'L'};
constexpr std::uint32_t kVersion = 1;
// Limits that keep a damaged byte stream from asking for absurd amounts of memory.
constexpr std::uint32_t kMaxSide = 1024;
constexpr std::uint32_t kMaxCount = 65536;

QImage blank(int cx, int cy)
{
    QImage image(cx, cy, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Works on straight alpha, since premultiplied values of translucent pixels would no longer match
// the mask colour. The comparison leaves alpha out, and a match becomes fully transparent.
QImage withMask(QImage image, COLORREF maskColour)
{
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb mask = qRgb(static_cast<int>(GetRValue(maskColour)), static_cast<int>(GetGValue(maskColour)),
                           static_cast<int>(GetBValue(maskColour)));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0x00FFFFFFu) == (mask & 0x00FFFFFFu)) line[x] = 0;
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Writes the lowest byte first whatever the machine's byte order: 258 becomes 02 01 00 00.
void putU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFFu);
}

bool getU32(std::string_view& in, std::uint32_t& v)
{
    if (in.size() < 4) return false;
    v = 0;
    // The step through unsigned char keeps bytes of 0x80 and above from being sign-extended into
    // the higher bits.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[static_cast<std::size_t>(i)])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

} // namespace

ImageList::ImageList() = default;

ImageList::ImageList(int cx, int cy, unsigned flags, int initial, int /*grow*/) : m_impl(std::make_shared<Impl>())
{
    m_impl->cx = std::max(cx, 0);
    m_impl->cy = std::max(cy, 0);
    m_impl->flags = flags;
    m_impl->images.reserve(static_cast<std::size_t>(std::max(initial, 0)));
    // 0 is a valid image index, so unset overlays need -1 in place of the array's zeros.
    m_impl->overlays.fill(-1);
}

ImageList::~ImageList() = default;
ImageList::ImageList(const ImageList&) = default;
ImageList& ImageList::operator=(const ImageList&) = default;

bool ImageList::isNull() const { return !m_impl; }
Size ImageList::imageSize() const { return m_impl ? Size{m_impl->cx, m_impl->cy} : Size{}; }
int ImageList::count() const { return m_impl ? static_cast<int>(m_impl->images.size()) : 0; }

int ImageList::add(const Image& strip)
{
    if (!m_impl || strip.isNull() || m_impl->cx <= 0 || strip.width() < m_impl->cx) return -1;
    const QImage& source = detail::qimageOf(strip);
    const int first = count();
    // Takes whole cells only: with cx 16, a strip 40 wide gives cells at 0 and 16, and the last 8
    // columns are dropped. A strip lower than cy leaves the rest of the cell transparent.
    for (int x = 0; x + m_impl->cx <= source.width(); x += m_impl->cx) {
        QImage part = blank(m_impl->cx, m_impl->cy);
        QPainter p(&part);
        p.drawImage(QPoint(0, 0), source, QRect(x, 0, m_impl->cx, m_impl->cy));
        p.end();
        m_impl->images.push_back(part);
    }
    return first;
}

int ImageList::addMasked(const Image& strip, COLORREF maskColour)
{
    if (strip.isNull()) return -1;
    return add(detail::fromQImage(withMask(detail::qimageOf(strip), maskColour)));
}

int ImageList::addIcon(const Image& icon)
{
    if (!m_impl || icon.isNull()) return -1;
    m_impl->images.push_back(
        detail::qimageOf(icon).scaled(m_impl->cx, m_impl->cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return count() - 1;
}

bool ImageList::replace(int index, const Image& image)
{
    if (!m_impl || index < 0 || index >= count() || image.isNull()) return false;
    m_impl->images[static_cast<std::size_t>(index)] =
        detail::qimageOf(image).scaled(m_impl->cx, m_impl->cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return true;
}

bool ImageList::remove(int index)
{
    if (!m_impl) return false;
    if (index == -1) {
        m_impl->images.clear();
        m_impl->overlays.fill(-1);
        return true;
    }
    if (index < 0 || index >= count()) return false;
    m_impl->images.erase(m_impl->images.begin() + index);
    // Overlays follow the images that moved down. After removing index 2, an overlay on 2 is
    // unset, one on 5 now points at 4, and one on 1 stays.
    for (int& o : m_impl->overlays) {
        if (o == index) o = -1;
        else if (o > index) --o;
    }
    return true;
}

Image ImageList::image(int index) const
{
    if (!m_impl || index < 0 || index >= count()) return Image();
    return detail::fromQImage(m_impl->images[static_cast<std::size_t>(index)]);
}

bool ImageList::setOverlayImage(int imageIndex, int overlay)
{
    // Number 0 is refused because a style without overlay bits reads as 0 and has to mean no
    // overlay.
    if (!m_impl || overlay < 1 || overlay > 15 || imageIndex < 0 || imageIndex >= count()) return false;
    m_impl->overlays[static_cast<std::size_t>(overlay)] = imageIndex;
    return true;
}

int ImageList::overlayImage(int overlay) const
{
    if (!m_impl || overlay < 1 || overlay > 15) return -1;
    return m_impl->overlays[static_cast<std::size_t>(overlay)];
}

Image ImageList::composed(int index, unsigned style) const
{
    if (!m_impl || index < 0 || index >= count()) return Image();
    QImage out = blank(m_impl->cx, m_impl->cy);
    QPainter p(&out);
    // A 50 % blend shows half of the image over whatever lies below it.
    p.setOpacity((style & ILD_BLEND50) ? 0.5 : 1.0);
    p.drawImage(QPoint(0, 0), m_impl->images[static_cast<std::size_t>(index)]);
    const int overlay = static_cast<int>((style & ILD_OVERLAYMASK) >> 8);
    // Overlay number 0 gives -1 here and draws nothing. The painter's opacity still applies, so a
    // blended image gets its overlay blended too.
    if (const int o = overlayImage(overlay); o >= 0) p.drawImage(QPoint(0, 0), m_impl->images[static_cast<std::size_t>(o)]);
    p.end();
    return detail::fromQImage(out);
}

bool ImageList::draw(Painter& painter, int index, Point at, unsigned style) const
{
    const Image image = composed(index, style);
    if (image.isNull()) return false;
    painter.drawImage(image, at);
    return true;
}

// A null list is written like an empty one of size 0 x 0. Unset overlays go out as FF FF FF FF,
// and the PNG with its length follows only when there are images.
std::string ImageList::write() const
{
    std::string out(kMagic, sizeof kMagic);
    putU32(out, kVersion);
    putU32(out, static_cast<std::uint32_t>(m_impl ? m_impl->cx : 0));
    putU32(out, static_cast<std::uint32_t>(m_impl ? m_impl->cy : 0));
    putU32(out, m_impl ? m_impl->flags : 0);
    putU32(out, static_cast<std::uint32_t>(count()));
    for (int overlay = 1; overlay <= 15; ++overlay) putU32(out, static_cast<std::uint32_t>(overlayImage(overlay)));
    if (count() > 0) {
        QImage strip = blank(m_impl->cx * count(), m_impl->cy);
        QPainter p(&strip);
        for (int i = 0; i < count(); ++i) p.drawImage(QPoint(i * m_impl->cx, 0), m_impl->images[static_cast<std::size_t>(i)]);
        p.end();
        const std::string png = detail::fromQImage(strip).encodePng();
        putU32(out, static_cast<std::uint32_t>(png.size()));
        out += png;
    }
    return out;
}

std::optional<ImageList> ImageList::read(std::string_view bytes)
{
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    bytes.remove_prefix(sizeof kMagic);
    std::uint32_t version = 0, cx = 0, cy = 0, flags = 0, count = 0;
    if (!getU32(bytes, version) || version != kVersion || !getU32(bytes, cx) || !getU32(bytes, cy) ||
        !getU32(bytes, flags) || !getU32(bytes, count))
        return std::nullopt;
    if (cx > kMaxSide || cy > kMaxSide || count > kMaxCount) return std::nullopt;
    std::array<std::uint32_t, 16> overlays{};
    for (int overlay = 1; overlay <= 15; ++overlay)
        if (!getU32(bytes, overlays[static_cast<std::size_t>(overlay)])) return std::nullopt;
    ImageList list(static_cast<int>(cx), static_cast<int>(cy), flags, static_cast<int>(count));
    if (count > 0) {
        std::uint32_t pngSize = 0;
        // The PNG has to fill the rest of the stream exactly; both a cut-off stream and extra
        // bytes after it are refused.
        if (!getU32(bytes, pngSize) || pngSize != bytes.size()) return std::nullopt;
        const Image strip = Image::fromEncoded(bytes);
        // The limits above keep the product small, at most 1024 * 65536 = 67108864, so it fits an
        // int. The exact width makes add() cut precisely count cells.
        if (strip.isNull() || strip.width() != static_cast<int>(cx * count) || strip.height() != static_cast<int>(cy))
            return std::nullopt;
        list.add(strip);
    }
    // Runs after the images are in, because setOverlayImage checks the index against count(). A
    // stored 0xFFFFFFFF turns into -1 and is skipped; an index past the images is refused and that
    // overlay stays unset.
    for (int overlay = 1; overlay <= 15; ++overlay) {
        const auto index = static_cast<std::int32_t>(overlays[static_cast<std::size_t>(overlay)]);
        if (index >= 0) list.setOverlayImage(index, overlay);
    }
    return list;
}

} // namespace kf::ui
