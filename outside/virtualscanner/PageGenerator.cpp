#include "outside/virtualscanner/PageGenerator.h"

#include "platform/core/HResult.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using kf::core::HResultError;

namespace kf::virtualscanner {
namespace {

// Plain sentences in a common font size, so that OCR of a 300 dpi page reads them back.
constexpr std::array<const char*, 24> kSentences = {
    "The quick brown fox jumps over the lazy dog.",
    "Please find enclosed the signed contract for your records.",
    "Invoice number 4711 is due within thirty days.",
    "Our office will be closed on the first Monday of May.",
    "The meeting has been moved to Thursday at ten o'clock.",
    "Thank you for your order of twelve boxes of paper.",
    "Return the completed form to the front desk.",
    "All prices include delivery to your door.",
    "The warranty covers parts and labour for two years.",
    "Kindly confirm receipt of this letter by return mail.",
    "The library opens at nine and closes at six.",
    "Shipping address: 18 Harbour Street, Westport.",
    "Patients are asked to arrive ten minutes early.",
    "The annual report shows steady growth in sales.",
    "Keep this receipt as proof of purchase.",
    "Seven copies were printed and bound by hand.",
    "Questions about your account may be sent by email.",
    "The board approved the budget without changes.",
    "Bring a photo identity card to the exam.",
    "Every page of this document was scanned in order.",
    "Fresh bread is baked each morning before dawn.",
    "The train to the coast leaves from platform four.",
    "Your subscription renews automatically each year.",
    "Minutes of the last meeting are attached.",
};

// Text layout in points (1/72 inch): the font size, the left margin, the first baseline and the distance
// between baselines.
constexpr double kFontSize = 12;
constexpr double kLeftMargin = 72;
constexpr double kFirstBaseline = 72 + 12;
constexpr double kLinePitch = 18;

// A small linear congruential generator: the same numbers on every machine.
class Sequence {
public:
    explicit Sequence(unsigned seed) : m_state(seed * 2654435761u + 12345u) {}
    unsigned next() { m_state = m_state * 1103515245u + 12345u; return (m_state >> 8) & 0xFFFFFF; }
private:
    unsigned m_state;
};

struct ColourValue { const char* name; double r, g, b; };
constexpr std::array<ColourValue, 3> kBlockColours = {{{"red", 0.85, 0.1, 0.1}, {"green", 0.1, 0.6, 0.2}, {"blue", 0.1, 0.2, 0.85}}};

// Pixels are stored blue, green, red, unused (one 32-bit word each, in the machine's order): the
// delivered row is that order without the fourth byte. Four pixels go out as three words.
void packFourPixels(const std::uint8_t* in, std::uint32_t* words)
{
    static_assert(std::endian::native == std::endian::little, "pixel words are read as bytes, low byte first");
    std::uint32_t p[4];
    std::memcpy(p, in, sizeof p);
    words[0] = (p[0] & 0xFFFFFFu) | (p[1] << 24);
    words[1] = ((p[1] >> 8) & 0xFFFFu) | (p[2] << 16);
    words[2] = ((p[2] >> 16) & 0xFFu) | (p[3] << 8);
}

void packColourRow(const std::uint8_t* in, int width, std::uint8_t* out)
{
    int x = 0;
#if defined(__SSE2__)
    // The rows go to memory no cache holds (a page's worth, written once): streamed 48 bytes at a time, they
    // are written without first being read in. The fence makes them seen by any thread that later sees
    // what this thread writes after them.
    for (; x < width && (reinterpret_cast<std::uintptr_t>(out) & 15) != 0; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
    for (; x + 16 <= width; x += 16, in += 64, out += 48) {
        alignas(16) std::uint32_t words[12];
        for (int group = 0; group < 4; ++group) packFourPixels(in + 16 * group, words + 3 * group);
        for (int part = 0; part < 3; ++part)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out) + part, _mm_load_si128(reinterpret_cast<const __m128i*>(words) + part));
    }
    _mm_sfence();
#endif
    for (; x + 4 <= width; x += 4, in += 16, out += 12) {
        std::uint32_t words[3];
        packFourPixels(in, words);
        std::memcpy(out, words, sizeof words);
    }
    for (; x < width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
}

// Whether a line of text at baseline (in the text's points) may touch a band of rows from 0 in the
// context's device space: the box of its characters, each at most an em and a fifth wide, from a quarter
// em past the font's ascent to a quarter em past its descent, turned as the page is, with a pixel to
// spare for the edges' smoothing.
bool lineMayReachBand(cairo_t* cr, const cairo_font_extents_t& font, double baseline, std::size_t characters, int rows)
{
    const double spare = kFontSize / 4;
    const double left = kLeftMargin - spare;
    const double right = kLeftMargin + kFontSize * 1.2 * static_cast<double>(characters) + spare;
    const double top = baseline - font.ascent - spare;
    const double bottom = baseline + font.descent + spare;
    double lowest = HUGE_VAL, highest = -HUGE_VAL;
    const std::array<std::pair<double, double>, 4> corners = {{{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
    for (const auto& [x, y] : corners) {
        double deviceX = x, deviceY = y;
        cairo_user_to_device(cr, &deviceX, &deviceY);
        lowest = std::min(lowest, deviceY);
        highest = std::max(highest, deviceY);
    }
    return highest >= -1 && lowest <= rows + 1;
}

struct SurfaceDeleter { void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); } };
struct ContextDeleter { void operator()(cairo_t* c) const { cairo_destroy(c); } };

} // namespace

PageContent pageContent(const PageSpec& spec)
{
    PageContent content;
    if (spec.blank) return content;
    Sequence sequence(spec.seed * 7919u + static_cast<unsigned>(spec.sheet) * 2u + static_cast<unsigned>(spec.side));
    // The block sits in the lower right quarter of the paper, 1.5 by 1 inch.
    const int paperWidth = spec.paperWidth > 0 ? spec.paperWidth : spec.width;
    const int paperHeight = spec.paperHeight > 0 ? spec.paperHeight : spec.height;
    content.blockWidth = spec.xResolution * 3 / 2;
    content.blockHeight = spec.yResolution;
    content.blockX = std::max(0, paperWidth - content.blockWidth - spec.xResolution);
    content.blockY = std::max(0, paperHeight - content.blockHeight - spec.yResolution * 3 / 2);
    content.blockColour = kBlockColours[static_cast<std::size_t>(spec.sheet + spec.side) % kBlockColours.size()].name;

    // A full column keeps a line's height clear above the block, so that the block's edges stand alone.
    int lines = spec.textLines;
    if (lines <= 0) {
        const double blockTop = content.blockY * 72.0 / spec.yResolution;
        lines = std::max(1, static_cast<int>((blockTop - kLinePitch - kFirstBaseline) / kLinePitch) + 1);
    }
    content.textLines.push_back("Sheet " + std::to_string(spec.sheet) + (spec.side == 0 ? " front" : " back"));
    // Distinct sentences, so that every line of a page can be found again by its text; a column longer
    // than the sentences numbers its lines from there on.
    std::vector<const char*> pool;
    for (int i = 1; i < lines; ++i) {
        if (pool.empty()) pool.assign(kSentences.begin(), kSentences.end());
        const std::size_t pick = sequence.next() % pool.size();
        const bool numbered = i > static_cast<int>(kSentences.size());
        content.textLines.push_back((numbered ? std::to_string(i + 1) + ". " : std::string()) + pool[pick]);
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    return content;
}

RenderedPage RenderedPage::render(const PageSpec& spec, std::vector<std::uint8_t> recycled, int bandRows)
{
    if (spec.width < 1 || spec.height < 1 || spec.width > 60000 || spec.height > 60000 || spec.xResolution < 1 || spec.yResolution < 1)
        throw HResultError(E_INVALIDARG, "page size out of range");
    RenderedPage page;
    page.m_spec = spec;
    page.m_stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, spec.width);
    page.m_bandRows = std::clamp(bandRows, 1, spec.height);
    page.m_band = std::move(recycled);
    page.m_content = pageContent(spec);
    page.drawBand(0);
    return page;
}

std::vector<std::uint8_t> RenderedPage::takePixels()
{
    m_bandTop = -1;
    return std::move(m_band);
}

void RenderedPage::drawBand(int top) const
{
    const PageSpec& spec = m_spec;
    const int rows = std::min(m_bandRows, spec.height - top);
    m_bandTop = -1;
    try {
        // The background paint below covers every pixel: memory of the same size is used as it is.
        m_band.resize(static_cast<std::size_t>(m_stride) * static_cast<std::size_t>(m_bandRows));
    } catch (const std::bad_alloc&) {
        throw HResultError(E_OUTOFMEMORY, "a band of " + std::to_string(m_bandRows) + " rows of " + std::to_string(spec.width) + " pixels");
    }
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create_for_data(m_band.data(), CAIRO_FORMAT_RGB24, spec.width, rows, m_stride));
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) throw HResultError(E_OUTOFMEMORY, "cairo context");
    // The band's first row is the page's row top: everything is drawn where it lies on the page.
    cairo_translate(cr.get(), 0, -top);

    const double background = spec.blackBackground ? 0.0 : 1.0;
    cairo_set_source_rgb(cr.get(), background, background, background);
    cairo_paint(cr.get());

    const double paperWidth = spec.paperWidth > 0 ? spec.paperWidth : spec.width;
    const double paperHeight = spec.paperHeight > 0 ? spec.paperHeight : spec.height;
    // Paper is centred across the window and starts at its top; the skew turns it about its centre.
    cairo_translate(cr.get(), (spec.width - paperWidth) / 2.0 + paperWidth / 2.0, paperHeight / 2.0);
    cairo_rotate(cr.get(), spec.skewDegrees * M_PI / 180.0);
    cairo_translate(cr.get(), -paperWidth / 2.0, -paperHeight / 2.0);
    if (spec.blackBackground) {
        // White paper over white would change no pixel.
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_rectangle(cr.get(), 0, 0, paperWidth, paperHeight);
        cairo_fill(cr.get());
    }

    const PageContent& content = m_content;
    if (!content.textLines.empty()) {
        // 12 point text from one inch in, one and a half lines apart; x and y scale by their resolutions.
        cairo_save(cr.get());
        cairo_scale(cr.get(), spec.xResolution / 72.0, spec.yResolution / 72.0);
        cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr.get(), kFontSize);
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        cairo_font_extents_t font;
        cairo_font_extents(cr.get(), &font);
        double y = kFirstBaseline;
        for (const auto& line : content.textLines) {
            if (lineMayReachBand(cr.get(), font, y, line.size(), rows)) {
                cairo_move_to(cr.get(), kLeftMargin, y);
                cairo_show_text(cr.get(), line.c_str());
            }
            y += kLinePitch;
        }
        cairo_restore(cr.get());
        for (const auto& colour : kBlockColours)
            if (content.blockColour == colour.name) cairo_set_source_rgb(cr.get(), colour.r, colour.g, colour.b);
        cairo_rectangle(cr.get(), content.blockX, content.blockY, content.blockWidth, content.blockHeight);
        cairo_fill(cr.get());
    }
    cairo_surface_flush(surface.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) throw HResultError(E_FAIL, cairo_status_to_string(cairo_status(cr.get())));
    m_bandTop = top;
}

void RenderedPage::convertRow(int y, ColourMode mode, std::uint8_t* out) const
{
    if (y < 0 || y >= m_spec.height) throw HResultError(E_INVALIDARG, "row " + std::to_string(y) + " of a page of " + std::to_string(m_spec.height));
    if (m_bandTop < 0 || y < m_bandTop || y >= m_bandTop + m_bandRows) drawBand(y - y % m_bandRows);
    const std::uint8_t* in = m_band.data() + static_cast<std::size_t>(y - m_bandTop) * static_cast<std::size_t>(m_stride);
    const int width = m_spec.width;
    auto grey = [](const std::uint8_t* p) { return (p[2] * 299 + p[1] * 587 + p[0] * 114) / 1000; };
    switch (mode) {
    case ColourMode::Colour:
        packColourRow(in, width, out);
        break;
    case ColourMode::Grey:
        for (int x = 0; x < width; ++x, in += 4) *out++ = static_cast<std::uint8_t>(grey(in));
        break;
    case ColourMode::Bitonal: {
        const int bytes = kf::devicekit::lineBytes(width, mode);
        std::fill(out, out + bytes, 0xFF);
        for (int x = 0; x < width; ++x, in += 4)
            if (grey(in) < 128) out[x / 8] = static_cast<std::uint8_t>(out[x / 8] & ~(0x80 >> (x % 8)));
        break;
    }
    }
}

} // namespace kf::virtualscanner
