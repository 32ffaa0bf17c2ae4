#pragma once
// The page step of AddImage: reads an image file, decides from the document's options how the page is
// encoded and at what resolution, reduces it when asked, encodes it (CCITT Group 4, JPEG 2000 or JPEG)
// and adds it to the document. Nothing of the page is held once the step returns: its encoded bytes are
// in the document's image store.
#include "interfaces/IPageBinderConverter.h"
#include "pdf/PageEntry.h"
#include "platform/image/ImageInfo.h"
#include "platform/image/Resample.h"

#include <filesystem>

namespace kf::pdf {

class PdfDocument;

// The stored pixel layouts a page may have.
enum class SourceClass {
    Bitonal,   // 1 bit per pixel
    Indexed,   // 8-bit grey or palette
    Colour,    // 8-bit RGB without alpha
};

// The class of a file's picture. Throws HResultError(E_INVALIDARG) for a resolution of 0 and for every
// other layout (alpha, 16-bit or 4-bit samples, 32-bit BMP, CMYK ...).
SourceClass classifySource(const kf::image::ImageInfo& info);

// How a page of a class is encoded under the options.
struct PagePlan {
    ImageKind kind = ImageKind::Dct;
    bool isGrey = false;     // an indexed source: one grey component in JPEG 2000
    double capDpi = 0;       // the highest resolution kept; 0 keeps the page's own
    int jpegQuality = 0;     // DCT pages
    int jpxRate = 0;         // JPEG 2000 pages: thousandths of the uncompressed size
};
PagePlan planPage(SourceClass source, const _PDFOPTIONS& options);

// How the page's picture goes in beyond the document's options.
struct IntakeOptions {
    bool keepsGrey = false;   // a grey page's JPEG keeps one grey channel instead of three
    // The page's size in points when the picture stands for a page of another resolution (0: the picture's
    // own size), so that a reduced picture still covers the page to its edges.
    double widthPoints = 0;
    double heightPoints = 0;
};

// The resolution a page of horizontal resolution dpi is reduced to, or 0 when it is kept: only a page
// more than 20 dots per inch above the cap is reduced.
double reducedDpi(double dpi, double capDpi);
// The resampling filter of a Quality value.
kf::image::ResampleFilter filterFor(LONG quality);
// The compression ratio (raw size / coded size) of a JPEG 2000 rate in thousandths, read from its text
// with two decimals: 27 gives "0.03", a ratio of 33.3.
double jpxCompressionRatio(int rate);

// Adds the image file as the document's next page. Throws HResultError: E_FAIL for a file that cannot be
// read or decoded and for a JPEG 2000 page larger than the rate allows, E_INVALIDARG as classifySource,
// E_UNEXPECTED for a Group 4 strip outside its file. A failed page adds nothing and leaves the image
// counter as it was.
// underlay is drawn with the picture.
void addImageFile(PdfDocument& doc, const std::filesystem::path& file, const PageUnderlay& underlay = {},
                  const IntakeOptions& intake = {});

} // namespace kf::pdf
