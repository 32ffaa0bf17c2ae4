#pragma once
// The virtual scanner's pages: a deterministic page image for a sheet side at a given size and
// resolution, with lines of real text in a system font, a colour block, an optional skew and optional
// blank sides, and the description of what was drawn (the ground truth that tests compare against).
#include "outside/virtualscanner/Description.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kf::virtualscanner {

struct PageSpec {
    int width = 0;        // pixels of the scan window
    int height = 0;
    int xResolution = 300;
    int yResolution = 300;
    int paperWidth = 0;   // pixels; 0: the paper fills the window
    int paperHeight = 0;
    int sheet = 1;        // from 1
    int side = 0;         // 0 front, 1 back
    double skewDegrees = 0; // clockwise
    bool blank = false;
    bool blackBackground = false;
    unsigned seed = 1;
    int textLines = 8;    // lines of text, the first naming the side; 0: the text column down to above the block
};

// What a page shows, in page pixels before the skew.
struct PageContent {
    std::vector<std::string> textLines;
    int blockX = 0, blockY = 0, blockWidth = 0, blockHeight = 0;
    std::string blockColour; // "red", "green" or "blue"
};

// The text and block that a side gets; the same for every resolution.
PageContent pageContent(const PageSpec& spec);

// A rendered page, drawn a band of rows at a time as its rows are asked for: a band of 32-bit pixels
// (blue, green, red, unused) stays in the processor's cache while it is converted, where a whole page
// would be written to memory and read back. Any row may be asked for in any order; a band is drawn again
// when a row outside it is asked for. Not for use from two threads at once.
class RenderedPage {
public:
    // Rows drawn at a time by default: a band of an A4 width at 300 dpi is about 300 kB.
    static constexpr int kBandRows = 32;

    // Throws HResultError(E_INVALIDARG) for a size outside 1..60000 pixels, E_OUTOFMEMORY when the band
    // cannot be held, E_FAIL when drawing fails.
    // recycled: the band memory of an earlier page, used again; bandRows: rows drawn at a time (the page's
    // height draws it whole).
    static RenderedPage render(const PageSpec& spec, std::vector<std::uint8_t> recycled = {}, int bandRows = kBandRows);
    // Hands the page's band memory over for the next page (render's recycled); the page is empty then.
    std::vector<std::uint8_t> takePixels();

    int width() const { return m_spec.width; }
    int height() const { return m_spec.height; }
    const PageContent& content() const { return m_content; }
    // Writes row y in the delivered form: blue-green-red, grey, or bits with 1 = white (first pixel in
    // the high bit, the unused bits of the last byte white). Throws HResultError as render does.
    void convertRow(int y, ColourMode mode, std::uint8_t* out) const;

private:
    // Draws the band of rows from top.
    void drawBand(int top) const;

    PageSpec m_spec;
    int m_stride = 0;
    int m_bandRows = kBandRows;
    PageContent m_content;
    mutable int m_bandTop = -1; // the first row the band holds; -1: none
    mutable std::vector<std::uint8_t> m_band;
};

} // namespace kf::virtualscanner
