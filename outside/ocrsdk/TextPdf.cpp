#include "outside/ocrsdk/TextPdf.h"

#include "outside/ocrsdk/EngineError.h"
#include "outside/ocrsdk/LinePlacement.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <memory>
#include <string>

namespace kf::ocrsdk {

namespace {

// A page without a known size is an A4 page at 300 dpi.
constexpr PageGeometry kA4{2480, 3508, 300};
constexpr double kPointsPerInch = 72;

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

struct SurfaceDeleter { void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); } };
struct ContextDeleter { void operator()(cairo_t* c) const { cairo_destroy(c); } };

// The height of the face's lower-case letters per point of font size.
double xHeightPerPoint(cairo_t* cr)
{
    constexpr double kProbeSize = 1000;
    cairo_set_font_size(cr, kProbeSize);
    cairo_text_extents_t x;
    cairo_text_extents(cr, "x", &x);
    return x.height / kProbeSize;
}

// Draws one line: every word on the line's one baseline (taken at the line's middle, so a slightly skewed
// line stays one line of text) at the line's one size, each word stretched to its recognised width, and
// a space after every word but the last so that readers find the word breaks.
void drawLine(cairo_t* cr, const Line& line, double scale, double xHeightShare)
{
    if (line.words.empty()) return;
    const double size = lineFontSize(line, scale, xHeightShare);
    if (size <= 0) return;
    const double middle = (line.box.left + line.box.right) / 2.0;
    const double baseline = baselineAt(line, middle) * scale;
    cairo_set_font_size(cr, size);
    for (std::size_t w = 0; w < line.words.size(); ++w) {
        const Word& word = line.words[w];
        if (word.text.empty()) continue;
        cairo_text_extents_t natural;
        cairo_text_extents(cr, word.text.c_str(), &natural);
        const double width = (word.box.right - word.box.left) * scale;
        const double stretch = natural.x_advance > 0 && width > 0 ? width / natural.x_advance : 1;
        const std::string text = w + 1 < line.words.size() ? word.text + " " : word.text;
        cairo_save(cr);
        cairo_translate(cr, word.box.left * scale, baseline);
        cairo_scale(cr, stretch, 1);
        cairo_move_to(cr, 0, 0);
        cairo_show_text(cr, text.c_str());
        cairo_restore(cr);
    }
}

void drawWords(cairo_t* cr, const PageText& page, double scale)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0, 0, 0);
    const double xHeightShare = xHeightPerPoint(cr);
    for (const auto& paragraph : page.paragraphs)
        for (const auto& line : paragraph.lines) drawLine(cr, line, scale, xHeightShare);
}

} // namespace

std::string toTextPdf(const std::vector<const PageText*>& pages)
{
    std::string bytes;
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_pdf_surface_create_for_stream(&append, &bytes, 1, 1));
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    for (const PageText* page : pages) {
        const PageGeometry g = page->geometry.width > 0 && page->geometry.dpi > 0 ? page->geometry : kA4;
        const double scale = kPointsPerInch / g.dpi;
        cairo_pdf_surface_set_size(surface.get(), g.width * scale, g.height * scale);
        drawWords(cr.get(), *page, scale);
        cairo_show_page(cr.get());
    }
    const cairo_status_t drawn = cairo_status(cr.get());
    cr.reset();
    cairo_surface_finish(surface.get());
    const cairo_status_t finished = cairo_surface_status(surface.get());
    if (drawn != CAIRO_STATUS_SUCCESS || finished != CAIRO_STATUS_SUCCESS)
        throw EngineError(REC_ERR_FILE, std::string("the PDF cannot be made: ") +
                                            cairo_status_to_string(drawn != CAIRO_STATUS_SUCCESS ? drawn : finished));
    return bytes;
}

} // namespace kf::ocrsdk
