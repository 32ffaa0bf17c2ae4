/*
 * Turns a decoded bitmap into a leptonica picture and carries it through recognition as a page
 * with a state guarded by a mutex. readPage checks the size, converts the pixels and sets the
 * resolution before it builds the page, whose constructor copies the geometry. The page then goes
 * from Loaded through Queued and Running to Done or Failed, and waitFinished sleeps until one of
 * these two is reached. finish keeps the text and releases the pixels.
 */
#include "outside/ocrsdk/EnginePage.h"

#include "outside/ocrsdk/EngineError.h"
#include "platform/image/ImageFile.h"

#include <leptonica/allheaders.h>

#include <cmath>

namespace kf::ocrsdk {

std::string Line::text() const
{
    std::string out;
    for (const auto& w : words) {
        // The test looks at the text so far, not at the word's index, so empty words at the start
        // add no space: "", "a", "b" gives "a b".
        if (!out.empty()) out += ' ';
        out += w.text;
    }
    return out;
}

// pixDestroy gives up one reference and nulls the pointer it is given, here only the local copy.
void PixDeleter::operator()(Pix* pix) const { pixDestroy(&pix); }

EnginePage::EnginePage(PixPtr pix, int number, std::filesystem::path source)
    : m_pix(std::move(pix)), m_number(number), m_source(std::move(source))
{
    // Copied now because finish releases the picture, while the geometry is still needed
    // afterwards. Without a picture it stays all zero.
    if (m_pix) m_geometry = {pixGetWidth(m_pix.get()), pixGetHeight(m_pix.get()), pixGetYRes(m_pix.get())};
}

double EnginePage::darkShare() const
{
    Pix* pix = m_pix.get();
    if (!pix) return 0;
    const l_int32 w = pixGetWidth(pix), h = pixGetHeight(pix), d = pixGetDepth(pix);
    l_int32 dark = 0;
    if (d == 1) {
        pixCountPixels(pix, &dark, nullptr);   // 1 is black
    } else {
        // pixClone only adds a reference, so the pixDestroy below is right for both the shared and
        // the converted picture.
        Pix* grey = d == 8 ? pixClone(pix) : pixConvertRGBToLuminance(pix);
        if (!grey) throw EngineError(REC_ERR_IMAGE, "cannot measure the page");
        Pix* binary = pixThresholdToBinary(grey, 128);   // 1 for pixels below 128
        pixDestroy(&grey);
        if (!binary) throw EngineError(REC_ERR_IMAGE, "cannot measure the page");
        pixCountPixels(binary, &dark, nullptr);
        pixDestroy(&binary);
    }
    return static_cast<double>(dark) / (static_cast<double>(w) * h);
}

EnginePage::State EnginePage::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool EnginePage::waitFinished(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The predicate covers a page that finished before the wait began as well as wake-ups without
    // cause.
    return m_finished.wait_for(lock, timeout, [this] { return m_state == State::Done || m_state == State::Failed; });
}

void EnginePage::markQueued()
{
    std::lock_guard lock(m_mutex);
    m_state = State::Queued;
}

void EnginePage::markRunning()
{
    std::lock_guard lock(m_mutex);
    // A page that failed while queued stays Failed; only its start time is still set.
    if (m_state == State::Queued) m_state = State::Running;
    m_runningSince = std::chrono::steady_clock::now();
}

void EnginePage::finish(PageText text)
{
    std::lock_guard lock(m_mutex);
    // A result that arrives after a failure is dropped, so a failure already reported never turns
    // into a success.
    if (m_state == State::Failed) return;
    m_text = std::move(text);
    // The page's own geometry replaces whatever the recogniser's result carried.
    m_text.geometry = m_geometry;
    m_pix.reset();
    m_state = State::Done;
    m_finished.notify_all();
}

void EnginePage::fail(RECERR code, const std::string& why)
{
    std::lock_guard lock(m_mutex);
    if (m_state == State::Failed || m_state == State::Done) return;
    m_error = code;
    m_errorText = why;
    m_state = State::Failed;
    m_finished.notify_all();
}

RECERR EnginePage::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

std::string EnginePage::errorText() const
{
    std::lock_guard lock(m_mutex);
    return m_errorText;
}

std::chrono::steady_clock::time_point EnginePage::runningSince() const
{
    std::lock_guard lock(m_mutex);
    return m_runningSince;
}

namespace {

// Leptonica keeps pixels in 32-bit words, first pixel in the high bits: rows are copied as bytes and the
// words then swapped into the machine's order.
PixPtr makePix(const kf::image::Bitmap& bitmap)
{
    using kf::image::Bitmap;
    const int w = bitmap.width(), h = bitmap.height(), bits = bitmap.bitsPerPixel();
    const auto& palette = bitmap.palette();
    const bool isGrey = bitmap.isIndexed() && bitmap.hasGreyPalette();
    if (bits == 1 && isGrey) {
        PixPtr pix(pixCreate(w, h, 1));
        if (!pix) throw EngineError(REC_ERR_IMAGE, "no memory for the page");
        // Leptonica's bitonal pixels are 1 for black; our bit i stands for palette entry i.
        const bool oneIsBlack = palette[1].red < palette[0].red;
        const std::size_t rowBytes = (static_cast<std::size_t>(w) + 7) / 8;
        auto* data = reinterpret_cast<std::uint8_t*>(pixGetData(pix.get()));
        // Leptonica pads rows to whole 32-bit words; times 4 gives the row step in bytes. A row 10
        // pixels wide has 2 bytes of pixels in a step of 4.
        const std::size_t wpl = static_cast<std::size_t>(pixGetWpl(pix.get())) * 4;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* src = bitmap.row(y);
            std::uint8_t* dst = data + y * wpl;
            for (std::size_t i = 0; i < rowBytes; ++i) dst[i] = oneIsBlack ? src[i] : static_cast<std::uint8_t>(~src[i]);
            // Clears the bits past the last pixel, which the inversion may have set to black. For
            // w = 10, 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the two leading bits.
            if (w % 8) dst[rowBytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (w % 8));
        }
        pixEndianByteSwap(pix.get());
        return pix;
    }
    if (bits == 8 && isGrey) {
        PixPtr pix(pixCreate(w, h, 8));
        if (!pix) throw EngineError(REC_ERR_IMAGE, "no memory for the page");
        auto* data = reinterpret_cast<std::uint8_t*>(pixGetData(pix.get()));
        const std::size_t wpl = static_cast<std::size_t>(pixGetWpl(pix.get())) * 4;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* src = bitmap.row(y);
            std::uint8_t* dst = data + y * wpl;
            // Pixel values are palette indexes, so the palette gives the brightness; red alone is
            // enough because this branch takes only grey palettes.
            for (int x = 0; x < w; ++x) dst[x] = palette[src[x]].red;
        }
        pixEndianByteSwap(pix.get());
        return pix;
    }
    // Everything else becomes RGB, including 4-bit pictures with a grey palette.
    PixPtr pix(pixCreate(w, h, 32));
    if (!pix) throw EngineError(REC_ERR_IMAGE, "no memory for the page");
    pixSetSpp(pix.get(), 3);
    l_uint32* data = pixGetData(pix.get());
    const l_int32 wpl = pixGetWpl(pix.get());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = bitmap.row(y);
        l_uint32* dst = data + static_cast<std::size_t>(y) * wpl;
        for (int x = 0; x < w; ++x) {
            std::uint8_t r, g, b;
            if (bits == 24 || bits == 32) {
                // Pixels are stored blue, green, red; at 32 bits the fourth byte is skipped.
                const std::uint8_t* p = src + static_cast<std::size_t>(x) * (bits / 8);
                b = p[0]; g = p[1]; r = p[2];
            } else {
                // The leftmost pixel sits in the high bits. At 4 bits, x = 0 takes the upper half
                // of the byte and x = 1 the lower; at 1 bit, x = 10 is bit 5 of byte 1.
                const int index = bits == 8 ? src[x] : bits == 4 ? (src[x / 2] >> (x % 2 ? 0 : 4)) & 0xF
                                                                   : (src[x / 8] >> (7 - x % 8)) & 1;
                r = palette[index].red; g = palette[index].green; b = palette[index].blue;
            }
            // This writes a whole 32-bit word, so this branch needs no byte swap at the end.
            composeRGBPixel(r, g, b, dst + x);
        }
    }
    return pix;
}

} // namespace

std::shared_ptr<EnginePage> readPage(const std::filesystem::path& file, int page, double maxMegapixels)
{
    kf::image::Bitmap bitmap;
    try {
        bitmap = kf::image::readImage(file, page);
    } catch (const std::exception& e) {
        throw EngineError(REC_ERR_IMAGE, "page " + std::to_string(page + 1) + " of " + file.string() + ": " + e.what());
    }
    // Computed as double so that large sides cannot overflow an int: 10000 by 5000 gives 50. A
    // page exactly at the limit passes, and a larger one is refused before the second copy of its
    // pixels is made.
    const double megapixels = static_cast<double>(bitmap.width()) * bitmap.height() / 1e6;
    if (megapixels > maxMegapixels)
        throw EngineError(REC_ERR_PAGE_TOO_LARGE, "page " + std::to_string(page + 1) + " has " + std::to_string(megapixels) +
                                                      " megapixels, more than " + std::to_string(maxMegapixels));
    PixPtr pix = makePix(bitmap);
    // Must come before the page is built, because the constructor reads the vertical resolution
    // into the geometry. Fractions are rounded: 299.7 becomes 300.
    pixSetResolution(pix.get(), static_cast<l_int32>(std::lround(bitmap.dpiX())), static_cast<l_int32>(std::lround(bitmap.dpiY())));
    return std::make_shared<EnginePage>(std::move(pix), page, file);
}

} // namespace kf::ocrsdk
