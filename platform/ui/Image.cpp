#include "platform/ui/Image.h"

#include "platform/core/SpecialFolders.h"
#include "platform/ui/detail/ImageImpl.h"

#include <QBuffer>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>

namespace kf::ui {

namespace detail {

QColor toQColor(COLORREF colour) { return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)); }
COLORREF fromQColor(const QColor& colour)
{
    return RGB(static_cast<unsigned>(colour.red()), static_cast<unsigned>(colour.green()), static_cast<unsigned>(colour.blue()));
}

Image fromQImage(const QImage& image)
{
    Image out;
    if (!image.isNull()) out.impl().image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return out;
}

} // namespace detail

Image::Image() : m_impl(std::make_unique<Impl>()) {}

Image::Image(int width, int height) : Image()
{
    if (width <= 0 || height <= 0) return;
    m_impl->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    m_impl->image.fill(Qt::transparent);
}

Image::~Image() = default;
Image::Image(const Image& other) : m_impl(std::make_unique<Impl>(*other.m_impl)) {}
Image& Image::operator=(const Image& other)
{
    *m_impl = *other.m_impl;
    return *this;
}
Image::Image(Image&& other) noexcept : m_impl(std::make_unique<Impl>(std::move(*other.m_impl))) {}
Image& Image::operator=(Image&& other) noexcept
{
    std::swap(m_impl->image, other.m_impl->image);
    return *this;
}

Image Image::load(const std::filesystem::path& file)
{
    return detail::fromQImage(QImage(QString::fromStdString(file.string())));
}

Image Image::fromEncoded(std::string_view bytes)
{
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
    return detail::fromQImage(image);
}

Image Image::fromPictureBits(const PictureBits& bits)
{
    if (bits.width <= 0 || bits.height <= 0 ||
        bits.pixels.size() != static_cast<std::size_t>(bits.width) * static_cast<std::size_t>(bits.height))
        return Image();
    QImage image(bits.width, bits.height, QImage::Format_ARGB32);
    for (int y = 0; y < bits.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bits.width; ++x) line[x] = bits.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(bits.width) + static_cast<std::size_t>(x)];
    }
    return detail::fromQImage(image);
}

PictureBits Image::toPictureBits() const
{
    PictureBits bits;
    if (isNull()) return bits;
    bits.width = width();
    bits.height = height();
    bits.pixels.reserve(static_cast<std::size_t>(bits.width) * static_cast<std::size_t>(bits.height));
    for (int y = 0; y < bits.height; ++y) {
        for (int x = 0; x < bits.width; ++x) {
            const auto a = static_cast<std::uint32_t>(alpha(x, y));
            const COLORREF c = a ? pixel(x, y) : 0;
            bits.pixels.push_back(a << 24 | GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c));
        }
    }
    return bits;
}

Image Image::resource(std::string_view module, unsigned id)
{
    const auto file = kf::core::folderPath(kf::core::Folder::InstallData) / "pictures" / std::string(module) /
                      (std::to_string(id) + ".png");
    return load(file);
}

namespace {

constexpr int kFileIconSide = 32;

// The "Icon" key of a desktop entry's [Desktop Entry] group; empty when it has none.
QString desktopEntryIcon(const QString& file)
{
    QFile entry(file);
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    bool inGroup = false;
    while (!entry.atEnd()) {
        const QString line = QString::fromUtf8(entry.readLine(4096)).trimmed();
        if (line.startsWith(QLatin1Char('['))) inGroup = line == QLatin1String("[Desktop Entry]");
        else if (inGroup && line.startsWith(QLatin1String("Icon="))) return line.mid(5).trimmed();
    }
    return {};
}

Image fromIcon(const QIcon& icon)
{
    Image out;
    if (!icon.isNull()) out = detail::fromQImage(icon.pixmap(kFileIconSide, kFileIconSide).toImage());
    return out.isNull() ? out : out.scaled(kFileIconSide, kFileIconSide);
}

} // namespace

Image Image::fileIcon(const std::filesystem::path& file)
{
    const QFileInfo info(QString::fromStdString(file.string()));
    if (!info.isFile()) return {};
    if (info.suffix() == QLatin1String("desktop")) {
        const QString icon = desktopEntryIcon(info.filePath());
        if (icon.isEmpty()) return {};
        if (icon.startsWith(QLatin1Char('/'))) {
            const Image picture = load(icon.toStdString());
            return picture.isNull() ? picture : picture.scaled(kFileIconSide, kFileIconSide);
        }
        return fromIcon(QIcon::fromTheme(icon));
    }
    return fromIcon(QFileIconProvider().icon(info));
}

bool Image::isNull() const { return m_impl->image.isNull(); }
int Image::width() const { return m_impl->image.width(); }
int Image::height() const { return m_impl->image.height(); }

COLORREF Image::pixel(int x, int y) const
{
    if (!m_impl->image.valid(x, y)) return CLR_NONE;
    const QColor c = m_impl->image.pixelColor(x, y);
    return c.alpha() == 0 ? CLR_NONE : detail::fromQColor(c);
}

int Image::alpha(int x, int y) const
{
    return m_impl->image.valid(x, y) ? m_impl->image.pixelColor(x, y).alpha() : 0;
}

void Image::setPixel(int x, int y, COLORREF colour)
{
    if (m_impl->image.valid(x, y)) m_impl->image.setPixelColor(x, y, detail::toQColor(colour));
}

void Image::fill(COLORREF colour)
{
    if (!isNull()) m_impl->image.fill(detail::toQColor(colour));
}

Image Image::copy(const Rect& part) const
{
    return detail::fromQImage(m_impl->image.copy(part.left, part.top, part.width(), part.height()));
}

Image Image::scaled(int width, int height) const
{
    if (isNull() || width <= 0 || height <= 0) return Image();
    return detail::fromQImage(m_impl->image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

std::string Image::encodePng() const
{
    if (isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    m_impl->image.save(&buffer, "PNG");
    return bytes.toStdString();
}

bool Image::savePng(const std::filesystem::path& file) const
{
    return !isNull() && m_impl->image.save(QString::fromStdString(file.string()), "PNG");
}

} // namespace kf::ui
