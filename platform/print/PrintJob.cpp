#include "platform/print/PrintJob.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Jpeg.h"
#include "platform/image/PageMemory.h"
#include "platform/image/Tiff.h"
#include "platform/print/CupsConnection.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <optional>

namespace kf::print {

using kf::core::HResultError;

namespace {

// Options that would undo our own layout of the page or our own copies.
constexpr std::array kLayoutOptions = {"copies", "collate", "multiple-document-handling", "print-scaling",
                                       "fit-to-page", "number-up", "page-ranges"};

bool isLayoutOption(const std::string& name)
{
    for (const char* blocked : kLayoutOptions)
        if (name == blocked) return true;
    return false;
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) throw HResultError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot open " + file.string());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw HResultError(HRESULT_FROM_WIN32(ERROR_READ_FAULT), "cannot read " + file.string());
    return bytes;
}

// The pixels of a decoded bitmap as a cairo surface (0x00RRGGBB per pixel).
cairo_surface_t* surfaceFromBitmap(const kf::image::Bitmap& bitmap)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap.width(), bitmap.height());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw HResultError(E_OUTOFMEMORY, "no memory for a page of the print job");
    }
    cairo_surface_flush(surface);
    unsigned char* base = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int bits = bitmap.bitsPerPixel();
    const auto& palette = bitmap.palette();
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* in = bitmap.row(y);
        auto* out = reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < bitmap.width(); ++x) {
            std::uint32_t b = 0, g = 0, r = 0;
            if (bits >= 24) {
                const std::uint8_t* p = in + static_cast<std::ptrdiff_t>(x) * (bits / 8);
                b = p[0], g = p[1], r = p[2];
            } else {
                const int perByte = 8 / bits;
                const int shift = 8 - bits * (x % perByte + 1);
                const unsigned index = (in[x / perByte] >> shift) & ((1u << bits) - 1);
                const auto& entry = palette[index];
                b = entry.blue, g = entry.green, r = entry.red;
            }
            out[x] = r << 16 | g << 8 | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// Eight bytes of a bitonal bitmap as cairo's A1 bytes: the ink bits (the set bits where index 1 is ink,
// the clear ones where index 0 is), on a little-endian machine with each byte's bits reversed (see
// stencilFromBitonal). The table of stencilFromBitonal gives the same byte by byte.
std::uint64_t inkBits(std::uint64_t bits, bool inkAt0, bool inkAt1)
{
    std::uint64_t ink = (inkAt1 ? bits : 0) | (inkAt0 ? ~bits : 0);
    if constexpr (std::endian::native == std::endian::little) {
        ink = ((ink >> 1) & 0x5555555555555555ull) | ((ink & 0x5555555555555555ull) << 1);
        ink = ((ink >> 2) & 0x3333333333333333ull) | ((ink & 0x3333333333333333ull) << 2);
        ink = ((ink >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((ink & 0x0F0F0F0F0F0F0F0Full) << 4);
    }
    return ink;
}

// A bitonal bitmap as a cairo stencil (A1): a set bit is ink. Drawn as a mask in black, it stays one bit
// per pixel in the PDF instead of growing to 24.
cairo_surface_t* stencilFromBitonal(const kf::image::Bitmap& bitmap)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A1, bitmap.width(), bitmap.height());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw HResultError(E_OUTOFMEMORY, "no memory for a page of the print job");
    }
    cairo_surface_flush(surface);
    const auto luminance = [](const kf::image::PaletteEntry& e) { return (e.red * 30 + e.green * 59 + e.blue * 11) / 100; };
    const bool inkAt0 = luminance(bitmap.palette()[0]) < 128, inkAt1 = luminance(bitmap.palette()[1]) < 128;
    // Each byte of the bitmap gives the byte of ink bits at once (eight at a time where they are whole). cairo keeps A1 pixels in 32-bit words in
    // the machine's bit order: on a little-endian machine the leftmost pixel is the lowest bit of the first
    // byte, the reverse of the bitmap's bytes.
    std::array<std::uint8_t, 256> inkOf{};
    for (int b = 0; b < 256; ++b) {
        const int ink = ((inkAt1 ? b : 0) | (inkAt0 ? ~b : 0)) & 0xFF;
        int stored = ink;
        if constexpr (std::endian::native == std::endian::little) {
            stored = 0;
            for (int i = 0; i < 8; ++i) stored |= ((ink >> i) & 1) << (7 - i);
        }
        inkOf[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(stored);
    }
    unsigned char* base = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int bytes = (bitmap.width() + 7) / 8;
    const int tailBits = bitmap.width() % 8;
    // The bits of the last byte that lie past the picture's right edge stay clear.
    std::uint8_t tailMask = tailBits ? static_cast<std::uint8_t>(0xFF << (8 - tailBits)) : 0xFF;
    if constexpr (std::endian::native == std::endian::little) tailMask = tailBits ? static_cast<std::uint8_t>(0xFF >> (8 - tailBits)) : 0xFF;
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* in = bitmap.row(y);
        unsigned char* out = base + static_cast<std::ptrdiff_t>(y) * stride;
        int i = 0;
        for (; i + 8 <= bytes; i += 8) {
            std::uint64_t eight = 0;
            std::memcpy(&eight, in + i, 8);
            eight = inkBits(eight, inkAt0, inkAt1);
            std::memcpy(out + i, &eight, 8);
        }
        for (; i < bytes; ++i) out[i] = inkOf[in[i]];
        out[bytes - 1] &= tailMask;
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

void attachMimeData(cairo_surface_t* surface, const char* type, const void* data, std::size_t size)
{
    auto* copy = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (!copy) throw HResultError(E_OUTOFMEMORY, "no memory for a page of the print job");
    std::memcpy(copy, data, size);
    if (cairo_surface_set_mime_data(surface, type, copy, size, std::free, copy) != CAIRO_STATUS_SUCCESS) {
        std::free(copy);
        throw HResultError(E_OUTOFMEMORY, "no memory for a page of the print job");
    }
}

// A bitonal page's Group 4 data as the file stores it goes into the PDF as it is, in place of the stencil's
// pixels coded anew. The stencil is drawn as an image mask whose set samples are ink: the decoded black runs
// are ink where white is zero (BlackIs1 makes them the set samples), the white runs where black is zero.
void attachGroup4(cairo_surface_t* stencil, const kf::image::TiffPageWithGroup4& page, int width, int height)
{
    const std::string params = "Columns=" + std::to_string(width) + " Rows=" + std::to_string(height) +
                               " K=-1 BlackIs1=" + (page.whiteIsZero ? "true" : "false");
    attachMimeData(stencil, CAIRO_MIME_TYPE_CCITT_FAX, page.group4.data(), page.group4.size());
    attachMimeData(stencil, CAIRO_MIME_TYPE_CCITT_FAX_PARAMS, params.data(), params.size());
}

} // namespace

JobOptions parseJobOptions(const std::string& text)
{
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(text.c_str(), 0, &options);
    JobOptions result;
    for (int i = 0; i < count; ++i) result.emplace_back(options[i].name, options[i].value);
    cupsFreeOptions(count, options);
    return result;
}

// ---- PrintImage -------------------------------------------------------------------------------------

struct PrintImage::Impl {
    cairo_surface_t* surface = nullptr;
    bool isStencil = false;   // an A1 surface, drawn as a black mask
    int width = 0;
    int height = 0;
    double dpiX = 0;
    double dpiY = 0;
    ~Impl() { cairo_surface_destroy(surface); }
};

PrintImage::PrintImage(const std::filesystem::path& file, int page) : m_impl(std::make_unique<Impl>())
{
    const auto format = kf::image::detectImageFormat(file);
    if (format == kf::image::ImageFormat::Jpeg && page == 0) {
        // The JPEG goes into the PDF as it is; reading all of its coded data first proves that it is whole
        // (the files are removed once printed), without the cost of making its pixels.
        auto bytes = readFileBytes(file);
        const kf::image::ImageInfo check = kf::image::checkJpeg(bytes, file.string());
        m_impl->width = check.width;
        m_impl->height = check.height;
        m_impl->dpiX = check.dpiX;
        m_impl->dpiY = check.dpiY;
        // The PDF takes the JPEG data attached to the surface, so the surface holds no pixels: an empty
        // recording of the image's size, which costs nothing when the page keeps a snapshot of it.
        const cairo_rectangle_t extents{0, 0, static_cast<double>(check.width), static_cast<double>(check.height)};
        m_impl->surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR, &extents);
        if (cairo_surface_status(m_impl->surface) != CAIRO_STATUS_SUCCESS)
            throw HResultError(E_OUTOFMEMORY, "no memory for a page of the print job");
        attachMimeData(m_impl->surface, CAIRO_MIME_TYPE_JPEG, bytes.data(), bytes.size());
        return;
    }
    // A page held in memory under the file's name is read from there (readImage), never from the file.
    kf::image::TiffPageWithGroup4 read;
    if (format == kf::image::ImageFormat::Tiff && !(page == 0 && kf::image::heldPage(file)))
        read = kf::image::readTiffWithGroup4(file, page);
    else
        read.bitmap = kf::image::readImage(file, page);
    const kf::image::Bitmap& bitmap = read.bitmap;
    m_impl->width = bitmap.width();
    m_impl->height = bitmap.height();
    m_impl->dpiX = bitmap.dpiX();
    m_impl->dpiY = bitmap.dpiY();
    m_impl->isStencil = bitmap.bitsPerPixel() == 1;
    m_impl->surface = m_impl->isStencil ? stencilFromBitonal(bitmap) : surfaceFromBitmap(bitmap);
    if (m_impl->isStencil && !read.group4.empty()) attachGroup4(m_impl->surface, read, bitmap.width(), bitmap.height());
}

PrintImage::~PrintImage() = default;
PrintImage::PrintImage(PrintImage&&) noexcept = default;
PrintImage& PrintImage::operator=(PrintImage&&) noexcept = default;
int PrintImage::width() const { return m_impl->width; }
int PrintImage::height() const { return m_impl->height; }
double PrintImage::dpiX() const { return m_impl->dpiX; }
double PrintImage::dpiY() const { return m_impl->dpiY; }

// ---- PrintJob ---------------------------------------------------------------------------------------

struct PrintJob::Impl {
    std::string queueName;
    PrinterCapabilities caps;
    std::string title;
    std::optional<CupsConnection> connection;
    std::optional<CupsQueue> queue;
    int jobId = 0;
    bool streaming = false;   // the document request is open
    bool done = false;        // finished or cancelled
    cairo_surface_t* pdf = nullptr;
    cairo_t* cr = nullptr;
    int pages = 0;
    bool writeFailed = false;

    static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length)
    {
        auto* self = static_cast<Impl*>(closure);
        if (cupsWriteRequestData(self->queue->http(), reinterpret_cast<const char*>(data), length) !=
            HTTP_STATUS_CONTINUE) {
            self->writeFailed = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }

    void startDocument()
    {
        if (cupsStartDestDocument(queue->http(), queue->dest(), queue->info(), jobId, title.c_str(), CUPS_FORMAT_PDF,
                                  0, nullptr, 1) != HTTP_STATUS_CONTINUE)
            throw HResultError(E_FAIL, cupsErrorText("the print server did not take the document of job " +
                                                     std::to_string(jobId) + " on \"" + queueName + "\""));
        streaming = true;
        const double widthPt = caps.pageWidth * 72.0 / caps.dpiX;
        const double heightPt = caps.pageHeight * 72.0 / caps.dpiY;
        pdf = cairo_pdf_surface_create_for_stream(&Impl::write, this, widthPt, heightPt);
        cr = cairo_create(pdf);
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
            throw HResultError(E_OUTOFMEMORY, "cannot create the pages of the print job");
    }

    void destroyPdf()
    {
        if (cr) cairo_destroy(cr);
        if (pdf) cairo_surface_destroy(pdf);
        cr = nullptr;
        pdf = nullptr;
    }
};

PrintJob::PrintJob(const std::string& queue, const PrinterCapabilities& caps, const std::string& title,
                   const JobOptions& extraOptions)
    : m_impl(std::make_unique<Impl>())
{
    if (caps.dpiX <= 0 || caps.dpiY <= 0 || caps.pageWidth <= 0 || caps.pageHeight <= 0)
        throw HResultError(E_INVALIDARG, "the page of \"" + queue + "\" has no size");
    m_impl->queueName = queue;
    m_impl->caps = caps;
    m_impl->title = title;
    m_impl->connection.emplace();
    m_impl->queue.emplace(*m_impl->connection, queue);

    cups_option_t* options = nullptr;
    int count = 0;
    for (const auto& [name, value] : extraOptions) count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
    // The layout is ours: the printer must neither scale the pages nor repeat them.
    count = cupsAddOption("print-scaling", "none", count, &options);
    count = cupsAddOption("copies", "1", count, &options);
    const ipp_status_t status = cupsCreateDestJob(m_impl->queue->http(), m_impl->queue->dest(), m_impl->queue->info(),
                                                  &m_impl->jobId, title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE || m_impl->jobId <= 0)
        throw HResultError(E_FAIL, cupsErrorText("\"" + queue + "\" refused the print job"));
}

PrintJob::~PrintJob()
{
    if (!m_impl->done) cancel();
    m_impl->destroyPdf();
}

void PrintJob::addPage(const PrintImage& image, const PagePlacement& placement, const std::string& documentKey)
{
    if (m_impl->done) throw HResultError(E_UNEXPECTED, "the print job has ended");
    if (!m_impl->streaming) m_impl->startDocument();
    cairo_surface_t* source = image.impl().surface;
    const unsigned char* id = nullptr;
    unsigned long idSize = 0;
    cairo_surface_get_mime_data(source, CAIRO_MIME_TYPE_UNIQUE_ID, &id, &idSize);
    if (!id) attachMimeData(source, CAIRO_MIME_TYPE_UNIQUE_ID, documentKey.data(), documentKey.size());

    const auto& caps = m_impl->caps;
    const double sw = image.width();
    const double sh = image.height();
    cairo_t* cr = m_impl->cr;
    cairo_save(cr);
    cairo_scale(cr, 72.0 / caps.dpiX, 72.0 / caps.dpiY);
    cairo_translate(cr, caps.offsetX, caps.offsetY);
    cairo_matrix_t toPage;
    if (placement.turnClockwise) {
        // The image's top edge runs down the box's right side: upper-left to (x + w, y), upper-right to
        // (x + w, y + h), lower-left to (x, y).
        cairo_matrix_init(&toPage, 0, placement.height / sw, -placement.width / sh, 0, placement.x + placement.width,
                          placement.y);
    } else {
        cairo_matrix_init(&toPage, placement.width / sw, 0, 0, placement.height / sh, placement.x, placement.y);
    }
    cairo_transform(cr, &toPage);
    if (image.impl().isStencil) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_mask_surface(cr, source, 0, 0);
    } else {
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_rectangle(cr, 0, 0, sw, sh);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    cairo_show_page(cr);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS || m_impl->writeFailed)
        throw HResultError(E_FAIL, cupsErrorText("a page could not be sent to \"" + m_impl->queueName + "\""));
    ++m_impl->pages;
}

int PrintJob::pageCount() const { return m_impl->pages; }
int PrintJob::jobId() const { return m_impl->jobId; }

int PrintJob::finish()
{
    if (m_impl->done) throw HResultError(E_UNEXPECTED, "the print job has ended");
    if (m_impl->pages == 0) {
        cancel();
        throw HResultError(E_FAIL, "no page could be printed; the print job was cancelled");
    }
    cairo_surface_finish(m_impl->pdf);
    const bool written = cairo_surface_status(m_impl->pdf) == CAIRO_STATUS_SUCCESS && !m_impl->writeFailed;
    m_impl->destroyPdf();
    if (!written) {
        cancel();
        throw HResultError(E_FAIL, cupsErrorText("the document could not be sent to \"" + m_impl->queueName + "\""));
    }
    const ipp_status_t status =
        cupsFinishDestDocument(m_impl->queue->http(), m_impl->queue->dest(), m_impl->queue->info());
    m_impl->streaming = false;
    if (status != IPP_STATUS_OK) {
        const std::string text = cupsErrorText("\"" + m_impl->queueName + "\" did not accept the print job");
        cancel();
        throw HResultError(E_FAIL, text);
    }
    m_impl->done = true;
    return m_impl->jobId;
}

void PrintJob::cancel() noexcept
{
    if (m_impl->done) return;
    m_impl->done = true;
    try {
        m_impl->destroyPdf();
        if (m_impl->streaming) {
            // The open document request cannot be ended without sending it: drop the connection, so
            // that the server discards the partial document, and cancel the job on a new one.
            m_impl->queue.reset();
            m_impl->connection.reset();
            m_impl->connection.emplace();
            m_impl->queue.emplace(*m_impl->connection, m_impl->queueName);
            m_impl->streaming = false;
        }
        if (cupsCancelDestJob(m_impl->queue->http(), m_impl->queue->dest(), m_impl->jobId) != IPP_STATUS_OK)
            kf::core::logWarning(cupsErrorText("print job " + std::to_string(m_impl->jobId) + " not cancelled"));
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("print job not cancelled: ") + e.what());
    }
}

JobOptions PrintJob::usableOptions(const std::string& queue, const JobOptions& extraOptions)
{
    JobOptions usable;
    if (extraOptions.empty()) return usable;
    CupsConnection connection;
    CupsQueue printer(connection, queue);
    for (const auto& [name, value] : extraOptions) {
        if (isLayoutOption(name)) {
            kf::core::logWarning("printer setting " + name + "=" + value + " left out: it would change the layout or copies");
        } else if (!cupsCheckDestSupported(printer.http(), printer.dest(), printer.info(), name.c_str(), value.c_str())) {
            kf::core::logWarning("printer setting " + name + "=" + value + " left out: \"" + queue + "\" does not support it");
        } else {
            usable.emplace_back(name, value);
        }
    }
    return usable;
}

} // namespace kf::print
