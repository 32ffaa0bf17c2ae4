#include "outside/ocrsdk/TextPdf.h"

#include "outside/ocrsdk/EngineError.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <memory>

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

// Draws one page's words: each at the left of its box on the line's baseline (the bottom of its box), at
// the line's height.
void drawWords(cairo_t* cr, const PageText& page, double scale)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const auto& paragraph : page.paragraphs)
        for (const auto& line : paragraph.lines) {
            const double size = (line.box.bottom - line.box.top) * scale * 0.8;
            if (size <= 0) continue;
            cairo_set_font_size(cr, size);
            for (const auto& word : line.words) {
                cairo_move_to(cr, word.box.left * scale, word.box.bottom * scale);
                cairo_show_text(cr, word.text.c_str());
            }
        }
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
