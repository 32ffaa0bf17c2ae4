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

// A rendered page: rows of 32-bit pixels (blue, green, red, unused), top row first.
class RenderedPage {
public:
    // Throws HResultError(E_INVALIDARG) for a size outside 1..60000 pixels, E_OUTOFMEMORY when the page
    // cannot be held.
    // recycled: the pixels of an earlier page, whose memory is used again (a page of the same size then
    // costs no fresh allocation; every pixel is painted anew).
    static RenderedPage render(const PageSpec& spec, std::vector<std::uint8_t> recycled = {});
    // Hands the page's pixel memory over for the next page (render's recycled); the page is empty then.
    std::vector<std::uint8_t> takePixels() { return std::move(m_pixels); }

    int width() const { return m_width; }
    int height() const { return m_height; }
    const PageContent& content() const { return m_content; }
    // Writes row y in the delivered form: blue-green-red, grey, or bits with 1 = white (first pixel in
    // the high bit, the unused bits of the last byte white).
    void convertRow(int y, ColourMode mode, std::uint8_t* out) const;

private:
    int m_width = 0, m_height = 0, m_stride = 0;
    std::vector<std::uint8_t> m_pixels;
    PageContent m_content;
};

} // namespace kf::virtualscanner
