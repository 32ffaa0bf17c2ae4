/*
 * Builds, converts, scales and saves 32-bit pictures held in a QImage, and finds icons for theme
 * names and program files. Pixels from outside are brought to premultiplied ARGB, either by
 * detail::fromQImage or while they are written, so that later steps can count on one layout. An
 * icon lookup goes from a desktop entry or a name through an ordered list of candidate files to a
 * decode at the wanted size. Decoded files are shared through one mutex-guarded cache that is
 * checked against the file's current stat data. A null image marks a failed step and lets the
 * search go on to its next candidate.
 */
#include "platform/ui/Image.h"

#include "platform/core/SpecialFolders.h"
#include "platform/shell/DesktopEntry.h"
#include "platform/ui/detail/FolderNames.h"
#include "platform/ui/detail/ImageImpl.h"

#include <QBuffer>
#include <QImageReader>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <tuple>
#include <vector>

#include <algorithm>
#include <cmath>

namespace kf::ui {

namespace detail {

QColor toQColor(COLORREF colour) { return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)); }
COLORREF fromQColor(const QColor& colour)
{
    return RGB(static_cast<unsigned>(colour.red()), static_cast<unsigned>(colour.green()), static_cast<unsigned>(colour.blue()));
}

// The common entry for pixels in another format: the conversion gives premultiplied ARGB, which
// the scan-line code and the painting rely on. A null QImage stays a null Image.
Image fromQImage(const QImage& image)
{
    Image out;
    if (!image.isNull()) out.impl().image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return out;
}

} // namespace detail

// Creates an Impl even for a null image; the other methods dereference m_impl without a check.
Image::Image() : m_impl(std::make_unique<Impl>()) {}

Image::Image(int width, int height) : Image()
{
    if (width <= 0 || height <= 0) return;
    m_impl->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    // QImage leaves new pixels uninitialised, so the fill is what makes the picture transparent.
    m_impl->image.fill(Qt::transparent);
}

Image::Image(int width, int height, double pixelRatio) : Image()
{
    if (width <= 0 || height <= 0) return;
    const double ratio = std::max(1.0, pixelRatio);
    // Rounds up so that the last partial window pixel still has room: width 5 at ratio 1.5 needs
    // 7.5 and gets 8 device pixels.
    m_impl->image = QImage(static_cast<int>(std::ceil(width * ratio)), static_cast<int>(std::ceil(height * ratio)),
                           QImage::Format_ARGB32_Premultiplied);
    m_impl->image.setDevicePixelRatio(ratio);
    m_impl->image.fill(Qt::transparent);
}

Image::~Image() = default;
Image::Image(const Image& other) : m_impl(std::make_unique<Impl>(*other.m_impl)) {}
Image& Image::operator=(const Image& other)
{
    *m_impl = *other.m_impl;
    return *this;
}
// Moves the contents into a new Impl instead of taking the pointer, so the moved-from image still
// owns an Impl and can be asked, assigned or destroyed.
Image::Image(Image&& other) noexcept : m_impl(std::make_unique<Impl>(std::move(*other.m_impl))) {}
Image& Image::operator=(Image&& other) noexcept
{
    // A swap, so other is left with this image's former pixels and not with a null image.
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
    // The format is detected from the bytes themselves. A failed decode leaves the QImage null,
    // which becomes a null Image.
    image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
    return detail::fromQImage(image);
}

Image Image::fromPictureBits(const PictureBits& bits)
{
    if (bits.width <= 0 || bits.height <= 0 ||
        bits.pixels.size() != static_cast<std::size_t>(bits.width) * static_cast<std::size_t>(bits.height))
        return Image();
    // Premultiplied here, in the one pass, as the kit holds its images: no second conversion.
    QImage image(bits.width, bits.height, QImage::Format_ARGB32_Premultiplied);
    const std::uint32_t* in = bits.pixels.data();
    for (int y = 0; y < bits.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Opaque pixels are the same in both forms and skip the arithmetic. A half-transparent red
        // 0x80FF0000 is stored as 0x80800000, its red scaled by 128/255.
        for (int x = 0; x < bits.width; ++x, ++in) line[x] = qAlpha(*in) == 255 ? *in : qPremultiply(*in);
    }
    return detail::fromQImage(image);
}

Image Image::fromIndexedColours(int width, int height, const std::vector<std::uint32_t>& colours,
                                const std::vector<std::uint32_t>& indices)
{
    if (width <= 0 || height <= 0 || indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return Image();
    // Checks the indices before anything is drawn, because the copy loop below looks colours up
    // without a bounds check.
    if (std::any_of(indices.begin(), indices.end(), [&](std::uint32_t i) { return i >= colours.size(); })) return Image();
    // Premultiplies each colour once, however many pixels use it, so that the loop over the pixels
    // is a plain table lookup.
    std::vector<QRgb> premultiplied(colours.size());
    std::transform(colours.begin(), colours.end(), premultiplied.begin(), [](std::uint32_t c) { return qPremultiply(c); });
    Image out;
    out.impl().image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    const std::uint32_t* in = indices.data();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.impl().image.scanLine(y));
        for (int x = 0; x < width; ++x, ++in) line[x] = premultiplied[*in];
    }
    return out;
}

Image Image::fromRows(const std::uint8_t* pixels, int width, int height, std::size_t stride, int bytesPerPixel)
{
    // The stride may exceed the row's pixel bytes but not fall short of them: 3 pixels of 3 bytes
    // need 9, and a stride of 12 leaves 3 padding bytes that are skipped.
    if (!pixels || width <= 0 || height <= 0 || (bytesPerPixel != 1 && bytesPerPixel != 3) ||
        stride < static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel))
        return Image();
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = pixels + static_cast<std::size_t>(y) * stride;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (bytesPerPixel == 1) {
            for (int x = 0; x < width; ++x) line[x] = qRgb(in[x], in[x], in[x]);
        } else {
            // Bytes come blue first, so in[2] is red. qRgb sets the alpha to 255, which makes the
            // result opaque.
            for (int x = 0; x < width; ++x, in += 3) line[x] = qRgb(in[2], in[1], in[0]);
        }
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
    // One conversion to straight alpha, then whole lines: QRgb is the same 0xAARRGGBB.
    const QImage straight = m_impl->image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < bits.height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
        // Writes 0 for a pixel of alpha 0, so that transparent pixels compare equal whatever
        // colour the conversion left in them.
        for (int x = 0; x < bits.width; ++x) bits.pixels.push_back(qAlpha(line[x]) ? static_cast<std::uint32_t>(line[x]) : 0u);
    }
    return bits;
}

namespace {

// Picture files read before, at the size they were asked at (0: as stored): a list of programs shows the
// same icons each time it opens, a page its same pictures. A kept picture is handed out while its file is
// the same one, unchanged (one look at the file); the search for an icon's best file runs each time, so
// that an icon installed meanwhile is found. Any thread.
class ReadPictures {
public:
    std::optional<Image> find(const std::filesystem::path& file, int size)
    {
        // The file is looked at before the lock is taken, so that a slow disk does not hold up
        // other threads using the cache.
        const std::optional<Stamp> stamp = stampOf(file);
        std::lock_guard lock(m_mutex);
        const auto at = m_kept.find({file.string(), size});
        if (at == m_kept.end() || !stamp || at->second.stamp != *stamp) return std::nullopt;
        return at->second.image;
    }
    void keep(const std::filesystem::path& file, int size, const Image& image)
    {
        const std::optional<Stamp> stamp = stampOf(file);
        // A file whose time of last change does not pass isSettled is not kept; the next request
        // decodes it again.
        if (!stamp || !detail::isSettled(timespec{static_cast<time_t>(std::get<3>(*stamp)), std::get<4>(*stamp)})) return;
        std::lock_guard lock(m_mutex);
        // Bounds the memory by dropping the whole cache once it holds 512 pictures. Images already
        // handed out are copies and stay usable.
        if (m_kept.size() >= kMostKept) m_kept.clear();
        m_kept[{file.string(), size}] = Kept{*stamp, image};
    }

private:
    // What tells one version of a file from another: its device, inode, size and time of last change.
    using Stamp = std::tuple<dev_t, ino_t, off_t, std::int64_t, long>;
    // stat follows symbolic links, so the stamp describes the target and changes when a link is
    // pointed at another file. A failed stat gives no stamp, and without one nothing is found or
    // kept.
    static std::optional<Stamp> stampOf(const std::filesystem::path& file)
    {
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0) return std::nullopt;
        return Stamp{info.st_dev, info.st_ino, info.st_size, static_cast<std::int64_t>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec};
    }
    struct Kept {
        Stamp stamp;
        Image image;
    };
    static constexpr std::size_t kMostKept = 512;
    std::mutex m_mutex;
    std::map<std::pair<std::string, int>, Kept> m_kept;
};

ReadPictures& readPictures()
{
    static ReadPictures pictures;
    return pictures;
}

// The icon files of a name in one theme folder ("<base>/icons/hicolor"), best size first.
std::vector<std::filesystem::path> themeCandidates(const std::filesystem::path& theme, const std::string& name, int size)
{
    // The folders' names are kept while the folders do not change: a name is looked for in memory, and
    // only a file that is there is looked at.
    const auto folders = detail::folderNames(theme);
    if (!folders) return {};
    struct Sized {
        int size;
        std::filesystem::path file;
    };
    std::vector<Sized> sized;
    std::vector<std::filesystem::path> scalable;
    // A folder label gives the size by its leading number: "48x48" counts as 48. "scalable" is
    // collected apart, and a label without an 'x' is passed over.
    for (const std::string& label : *folders) {
        const auto file = theme / label / "apps";
        const auto names = detail::folderNames(file);
        if (!names) continue;
        for (const char* extension : {".png", ".svg", ".xpm"}) {
            if (!names->contains(name + extension)) continue;
            const auto candidate = file / (name + extension);
            std::error_code error;
            // The name list may still hold a folder or a dangling link of that name; the error
            // code form turns a failure into a skip instead of an exception.
            if (!std::filesystem::is_regular_file(candidate, error)) continue;
            if (label == "scalable") scalable.push_back(candidate);
            else if (const auto x = label.find('x'); x != std::string::npos)
                sized.push_back({std::atoi(label.c_str()), candidate});
        }
    }
    // Exact first, then larger ones from the nearest up (they scale down well), then smaller ones from the
    // nearest down.
    const auto rank = [size](int s) { return s >= size ? s - size : 100000 + (size - s); };
    // For size 32 the ranks are 0 for 32, 16 for 48, 32 for 64, 100008 for 24 and 100016 for 16,
    // so the files are tried in the order 32, 48, 64, 24, 16.
    std::sort(sized.begin(), sized.end(), [&](const Sized& a, const Sized& b) { return rank(a.size) < rank(b.size); });
    std::vector<std::filesystem::path> files;
    for (const auto& s : sized) files.push_back(s.file);
    files.insert(files.end(), scalable.begin(), scalable.end());
    return files;
}

// Decodes one file at the wanted size, or answers the copy kept for that path and size. Failures
// are not kept, so an unreadable file is tried again on the next request.
Image loadedAt(const std::filesystem::path& file, int size)
{
    if (std::optional<Image> kept = readPictures().find(file, size)) return *kept;
    QImageReader reader(QString::fromStdString(file.string()));
    // Has to be set before read(): the drawing is then rendered at the target size instead of
    // being enlarged from its natural one, which would blur it.
    if (reader.format() == "svg") reader.setScaledSize(QSize(size, size));
    const QImage image = reader.read();
    if (image.isNull()) return Image();
    // Keeps the proportions, so one side can end up shorter than size: a 64 x 32 picture asked at
    // 32 comes out as 32 x 16.
    Image icon = detail::fromQImage(image.size() == QSize(size, size)
                                        ? image
                                        : image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    readPictures().keep(file, size, icon);
    return icon;
}

constexpr int kFileIconSide = 32;

Image fromIcon(const QIcon& icon)
{
    Image out;
    if (!icon.isNull()) out = detail::fromQImage(icon.pixmap(kFileIconSide, kFileIconSide).toImage());
    // QIcon may hand back a pixmap of another size than asked; scaling brings it to exactly 32 x
    // 32.
    return out.isNull() ? out : out.scaled(kFileIconSide, kFileIconSide);
}

} // namespace

Image Image::resource(std::string_view module, unsigned id)
{
    const auto file = kf::core::folderPath(kf::core::Folder::InstallData) / "pictures" / std::string(module) /
                      (std::to_string(id) + ".png");
    // Size 0 is the key for a picture kept as stored, apart from the scaled icons that loadedAt
    // keeps under sizes of 1 and up.
    if (std::optional<Image> kept = readPictures().find(file, 0)) return *kept;
    Image picture = load(file);
    if (!picture.isNull()) readPictures().keep(file, 0, picture);
    return picture;
}

Image Image::themeIcon(std::string_view name, int size)
{
    if (name.empty() || size <= 0) return Image();
    const std::string text(name);
    // An absolute path is final: when that file cannot be read, the answer is a null image and no
    // theme folder is searched.
    if (text.front() == '/') return loadedAt(text, size);
    // A name is one file name: no folder part, nothing hidden.
    if (text.find('/') != std::string::npos || text.front() == '.') return Image();
    std::vector<std::filesystem::path> bases;
    // A relative or missing HOME is ignored, so the search does not depend on the current
    // directory. The user's folder goes in first and so wins over the shared ones.
    if (const char* home = std::getenv("HOME"); home && *home == '/') bases.push_back(std::filesystem::path(home) / ".icons");
    for (const auto& folder : kf::shell::dataFolders()) bases.push_back(folder / "icons");
    // The base folder counts more than the size. With 32 asked, a readable 16 x 16 icon in the
    // first base is taken even if a later base has an exact 32 x 32 one. A candidate that fails to
    // decode is passed over.
    for (const auto& base : bases)
        for (const auto& file : themeCandidates(base / "hicolor", text, size))
            if (Image image = loadedAt(file, size); !image.isNull()) return image;
    for (const char* extension : {".png", ".svg", ".xpm"}) {
        const std::filesystem::path file = std::filesystem::path("/usr/share/pixmaps") / (text + extension);
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error))
            if (Image image = loadedAt(file, size); !image.isNull()) return image;
    }
    return Image();
}

Image Image::fileIcon(const std::filesystem::path& file)
{
    const QFileInfo info(QString::fromStdString(file.string()));
    if (!info.isFile()) return {};
    // A desktop entry stands or falls by its own Icon value: nothing below is tried when the entry
    // is unreadable, names no icon or names one that is not found.
    if (info.suffix() == QLatin1String("desktop")) {
        const auto entry = kf::shell::DesktopEntry::read(file);
        if (!entry || entry->icon.empty()) return {};
        return themeIcon(entry->icon, kFileIconSide);
    }
    // A program shows the icon of the desktop entry that starts it.
    if (info.isExecutable()) {
        const auto entry = kf::shell::DesktopEntry::forProgram(std::filesystem::absolute(file));
        if (entry && !entry->icon.empty()) {
            Image icon = themeIcon(entry->icon, kFileIconSide);
            // Unlike the desktop file case above, an icon that cannot be loaded falls through to
            // the icon the desktop shows for the file.
            if (!icon.isNull()) return icon;
        }
    }
    return fromIcon(QFileIconProvider().icon(info));
}

bool Image::isNull() const { return m_impl->image.isNull(); }
double Image::pixelRatio() const { return isNull() ? 1.0 : m_impl->image.devicePixelRatio(); }

int Image::width() const { return m_impl->image.width(); }
int Image::height() const { return m_impl->image.height(); }

COLORREF Image::pixel(int x, int y) const
{
    // Coordinates are tested first because Qt's pixel access expects a valid position. pixelColor
    // undoes the premultiplying, so a translucent pixel's colour can differ slightly from the one
    // written.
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
    // toQColor yields an opaque colour, so the pixel gets alpha 255 even where it was transparent
    // before.
    if (m_impl->image.valid(x, y)) m_impl->image.setPixelColor(x, y, detail::toQColor(colour));
}

void Image::fill(COLORREF colour)
{
    if (!isNull()) m_impl->image.fill(detail::toQColor(colour));
}

Image Image::copy(const Rect& part) const
{
    // Where the rectangle reaches beyond the image, QImage::copy fills in transparent pixels.
    return detail::fromQImage(m_impl->image.copy(part.left, part.top, part.width(), part.height()));
}

Image Image::scaled(int width, int height) const
{
    if (isNull() || width <= 0 || height <= 0) return Image();
    // Stretches to exactly the given size without keeping the proportions, unlike the icon loading
    // above.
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
    // The format is named outright, so PNG is written whatever the file's extension says.
    return !isNull() && m_impl->image.save(QString::fromStdString(file.string()), "PNG");
}

} // namespace kf::ui
