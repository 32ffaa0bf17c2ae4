// Pages added from image files, observed in the saved document with the Debian PDF tools: what
// pdfimages lists, what pdftoppm renders, what the extracted images hold.
#include "pdf/PageIntake.h"
#include "pdf/PdfWriter.h"
#include "pdf/TiffStrips.h"
#include "pdf/tests/PdfTesting.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Jpeg.h"
#include "platform/image/Jpeg2000.h"
#include "platform/image/PageMemory.h"
#include "platform/image/Tiff.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace kf::pdf;
using namespace kf::pdf::testing;
using kf::image::Bitmap;

// One image as `pdfimages -list` lists it.
struct ListedImage {
    // The zeros remain where a column cannot be read, so a broken listing fails the comparisons
    // instead of giving chance values.
    int width = 0, height = 0, components = 0, bitsPerComponent = 0, xPpi = 0, yPpi = 0;
    std::string encoding;
};

// Turns the table printed by pdfimages into records, in the order of the listing. A failed run is
// reported and usually leaves the list empty, so callers check the size before they take an
// element.
std::vector<ListedImage> listImages(const fs::path& pdf)
{
    const ToolRun run = runTool({"pdfimages", "-list", pdf.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<ListedImage> images;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string page, number, type, colour, interpolate, object, generation;
        ListedImage image;
        // Skips the heading, whose third word is "type", the ruled line below it, which has no
        // third word, and rows for other things than images, such as masks.
        if (!(fields >> page >> number >> type) || type != "image") continue;
        // The columns are separated by blanks, so they must be read in the printed order. The
        // object's number and generation are two fields, taken just to reach the resolutions
        // behind them.
        fields >> image.width >> image.height >> colour >> image.components >> image.bitsPerComponent >> image.encoding >>
            interpolate >> object >> generation >> image.xPpi >> image.yPpi;
        images.push_back(image);
    }
    return images;
}

// The page size pdfinfo reports, in points.
std::pair<double, double> pageSize(const fs::path& pdf)
{
    const ToolRun run = runTool({"pdfinfo", pdf.string()});
    const auto at = run.output.find("Page size:");
    // A size of 0 x 0 stands for a missing line; no real page matches it, so the caller's
    // comparison fails.
    if (at == std::string::npos) return {0, 0};
    // "Page size:" is 10 characters long; what follows has the form "144 x 201.6 pts", where x
    // swallows the letter between the numbers.
    std::istringstream fields(run.output.substr(at + 10));
    double width = 0, height = 0;
    std::string x;
    fields >> width >> x >> height;
    return {width, height};
}

// The page rendered by poppler at dpi, in grey levels or colour. pdftocairo, not pdftoppm: poppler 22's
// Splash renderer draws an image placed at exactly one pixel per pixel through its scaler, which blurs
// and shifts it (a JPEG page made by img2pdf measures 12.7 dB against its own pixels).
Bitmap render(const fs::path& pdf, double dpi, bool colour)
{
    // The picture is named after the PDF, so renders of different documents in one folder do not
    // overwrite each other.
    const fs::path prefix = pdf.parent_path() / (pdf.stem().string() + "-render");
    // With -singlefile the output is exactly prefix.png, without a page number, which is the name
    // read back below. The resolution is passed as a whole number.
    std::vector<std::string> arguments = {"pdftocairo", "-png", "-r", std::to_string(static_cast<int>(dpi)), "-singlefile"};
    if (!colour) arguments.push_back("-gray");
    arguments.push_back(pdf.string());
    arguments.push_back(prefix.string());
    const ToolRun run = runTool(arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    return kf::image::readImage(prefix.string() + ".png");
}

// Takes the page by value, so the caller's copy keeps its resolution.
Bitmap atDpi(Bitmap page, double dpi)
{
    page.setResolution(dpi, dpi);
    return page;
}

// The number of the value goes into the file name that writeSource makes.
enum class Source { Colour, Grey, Bitonal };

// Writes a generated page as a BMP. The name holds the source and the resolution but not the size,
// so a second call with the same two overwrites the first file; the table test derives the size
// from the resolution, and the content is then the same.
fs::path writeSource(const fs::path& folder, Source source, double dpi, int width, int height)
{
    const fs::path file = folder / ("page-" + std::to_string(static_cast<int>(source)) + "-" +
                                    std::to_string(static_cast<int>(dpi)) + ".bmp");
    switch (source) {
    case Source::Colour: kf::image::writeBmp(file, kf::image::testing::makePage(width, height, dpi, true)); break;
    case Source::Grey: kf::image::writeBmp(file, kf::image::testing::makePage(width, height, dpi, false)); break;
    case Source::Bitonal: kf::image::writeBmp(file, kf::image::testing::makeBitonalPage(width, height, dpi)); break;
    }
    return file;
}

// A document of the one page, saved.
fs::path savePage(const fs::path& folder, const std::string& name, const fs::path& page, _PDFOPTIONS options)
{
    // The fixed environment replaces the system's, and the options are set before the page is
    // added because addImageFile has nothing but the document to take them from.
    PdfDocument doc(fixedEnvironment());
    doc.options = options;
    addImageFile(doc, page);
    const fs::path pdf = folder / (name + ".pdf");
    saveDocument(doc, pdf);
    return pdf;
}

// One row of the quality table: what goes in (source, dpi, compatibility, quality) and what the
// PDF tools must report about the stored image.
struct TableCase {
    const char* why;
    Source source;
    double dpi;
    LONG compatibility;
    LONG quality;
    const char* encoding;
    int ppi;
    int components;
    int jpegQuality;   // 0: not checked
};
// Pages of 2 x 2.8 inches.
const TableCase kTable[] = {
    {"colour, LOW, 1.4: JPEG quality 70 at 100 dpi", Source::Colour, 300, PDFCOMPAT_14, PDFQUALITY_LOW, "jpeg", 100, 3, 70},
    {"colour, MEDIUM, 1.4: 150 dpi", Source::Colour, 300, PDFCOMPAT_14, PDFQUALITY_MEDIUM, "jpeg", 150, 3, 60},
    {"colour, HIGH, 1.4: 150 dpi", Source::Colour, 300, PDFCOMPAT_14, PDFQUALITY_HIGH, "jpeg", 150, 3, 80},
    {"colour, PREMIUM, 1.4: 300 dpi kept", Source::Colour, 300, PDFCOMPAT_14, PDFQUALITY_PREMIUM, "jpeg", 300, 3, 80},
    {"colour, NOLOSS, 1.4: kept, quality 95", Source::Colour, 300, PDFCOMPAT_14, PDFQUALITY_NOLOSS, "jpeg", 300, 3, 95},
    {"colour, LOW, 1.5: JPEG 2000 at 100 dpi", Source::Colour, 300, PDFCOMPAT_15, PDFQUALITY_LOW, "jpx", 100, 3, 0},
    {"colour, HIGH, 1.5: JPEG 2000 at 200 dpi", Source::Colour, 300, PDFCOMPAT_15, PDFQUALITY_HIGH, "jpx", 200, 3, 0},
    {"colour, NOLOSS, 1.5: JPEG 2000 kept", Source::Colour, 300, PDFCOMPAT_15, PDFQUALITY_NOLOSS, "jpx", 300, 3, 0},
    {"colour, LOW, PDF/A: JPEG, never JPEG 2000", Source::Colour, 300, PDFCOMPAT_A, PDFQUALITY_LOW, "jpeg", 100, 3, 70},
    {"grey, LOW, 1.4: JPEG in three components", Source::Grey, 300, PDFCOMPAT_14, PDFQUALITY_LOW, "jpeg", 100, 3, 50},
    {"grey, MEDIUM, 1.5: JPEG 2000 in one grey component", Source::Grey, 300, PDFCOMPAT_15, PDFQUALITY_MEDIUM, "jpx", 150, 1, 0},
    {"bitonal 600 dpi, LOW: Group 4 at 300", Source::Bitonal, 600, PDFCOMPAT_14, PDFQUALITY_LOW, "ccitt", 300, 1, 0},
    {"bitonal 600 dpi, HIGH: Group 4 at 400", Source::Bitonal, 600, PDFCOMPAT_15, PDFQUALITY_HIGH, "ccitt", 400, 1, 0},
    {"bitonal 600 dpi, NOLOSS: kept", Source::Bitonal, 600, PDFCOMPAT_14, PDFQUALITY_NOLOSS, "ccitt", 600, 1, 0},
    {"110 dpi at LOW: not reduced (10 above the cap)", Source::Colour, 110, PDFCOMPAT_14, PDFQUALITY_LOW, "jpeg", 110, 3, 0},
    {"120 dpi at LOW: not reduced (20 above)", Source::Colour, 120, PDFCOMPAT_14, PDFQUALITY_LOW, "jpeg", 120, 3, 0},
    {"121 dpi at LOW: reduced", Source::Colour, 121, PDFCOMPAT_14, PDFQUALITY_LOW, "jpeg", 100, 3, 0},
};
// Values outside the enums, in rows of their own.
const TableCase kOutsideTable[] = {
    {"Quality 0: the column for other values, 150 dpi", Source::Colour, 300, PDFCOMPAT_14, 0, "jpeg", 150, 3, 60},
    {"Quality 7 on a bitonal page: 400 dpi", Source::Bitonal, 600, PDFCOMPAT_14, 7, "ccitt", 400, 1, 0},
    {"Compatibility 7: JPEG as for 1.4", Source::Colour, 300, 7, PDFQUALITY_MEDIUM, "jpeg", 150, 3, 60},
};

// Sends a generated page through intake for each row and reads the result back with pdfimages and
// pdfinfo. Pixels may be reduced and coded in different ways, but the page must keep its size on
// paper.
TEST(PageIntake, EncodesEachPageAsTheQualityTableSays)
{
    kf::testing::TempRoot root;
    int n = 0;
    // Pointers let the two tables share one loop; both are constants at namespace scope and
    // outlive it.
    std::vector<const TableCase*> rows;
    for (const auto& c : kTable) rows.push_back(&c);
    for (const auto& c : kOutsideTable) rows.push_back(&c);
    for (const TableCase* row : rows) {
        {
            const TableCase& c = *row;
            SCOPED_TRACE(c.why);
            // Rounded and not cut off, since 2.8 has no exact binary form and a product just under
            // a whole number would lose a row. At 121 dpi the page is 242 x 339 pixels, from
            // 338.8.
            const int width = static_cast<int>(std::lround(2 * c.dpi));
            const int height = static_cast<int>(std::lround(2.8 * c.dpi));
            const fs::path page = writeSource(root.path(), c.source, c.dpi, width, height);
            const fs::path pdf =
                savePage(root.path(), "table" + std::to_string(n++), page,
                         {c.compatibility, PDFSTANDARD, PDFUSEDEFLATE, c.quality});
            const auto images = listImages(pdf);
            // Has to be fatal, because front() on an empty list is undefined.
            ASSERT_EQ(images.size(), 1u);
            const ListedImage& image = images.front();
            EXPECT_EQ(image.encoding, c.encoding);
            // The width shrinks in the ratio of the resolutions and is cut to a whole number: 600
            // x 100 / 300 = 200. The small addend keeps a product that comes out as 199.999...
            // from becoming 199.
            EXPECT_EQ(image.width, static_cast<int>(width * (c.ppi / c.dpi) + 1e-9));
            EXPECT_EQ(image.components, c.components);
            // Bitonal pages stay at one bit a pixel even when they are reduced.
            EXPECT_EQ(image.bitsPerComponent, c.source == Source::Bitonal ? 1 : 8);
            // pdfimages works the resolution out from the pixels and the size at which the image
            // is drawn: 200 pixels across 2 inches are 100. It thus tests the placement as well as
            // the pixel count.
            EXPECT_EQ(image.xPpi, c.ppi);
            EXPECT_EQ(image.yPpi, c.ppi);
            const auto [pointsWide, pointsHigh] = pageSize(pdf);
            // A page of 600 pixels at 300 dpi is 2 inches or 144 points wide, whatever resolution
            // its image was reduced to. The tolerance allows for the rounding in pdfinfo's output.
            EXPECT_NEAR(pointsWide, width / c.dpi * 72, 0.01) << "the page keeps the size of the scan";
            EXPECT_NEAR(pointsHigh, height / c.dpi * 72, 0.01);
            if (c.jpegQuality) {
                const fs::path prefix = root.path() / ("extracted" + std::to_string(n));
                // With -all a JPEG comes out as it is stored. Decoding and coding it again would
                // replace the quantisation tables from which identify estimates the quality.
                ASSERT_EQ(runTool({"pdfimages", "-all", pdf.string(), prefix.string()}).status, 0);
                const ToolRun quality = runTool({"identify", "-format", "%Q", prefix.string() + "-000.jpg"});
                EXPECT_EQ(quality.output, std::to_string(c.jpegQuality));
            }
        }
    }
}

// Bitonal page files and how their Group 4 data reaches the document.
enum class Bitonal { Bmp, G4OneStrip, G4ThreeStrips, G4BlackZero, BigTiff, Reduced };
// Says which file to offer and whether its compressed data must survive unchanged.
struct BitonalCase {
    const char* why;
    Bitonal kind;
    bool keepsStrips;   // the file's strips stand in the document byte for byte
};
// Two rows expect the file's strips to be taken over as they are; the other four must be coded
// again. The rendered page has to be right in either case.
const BitonalCase kBitonal[] = {
    {"a 1-bit BMP, coded afresh", Bitonal::Bmp, false},
    {"a white-is-zero Group 4 TIFF of one strip, kept", Bitonal::G4OneStrip, true},
    {"a Group 4 TIFF of three strips, stacked from the top", Bitonal::G4ThreeStrips, true},
    {"a Group 4 TIFF storing black as 0, coded afresh and not inverted", Bitonal::G4BlackZero, false},
    {"a Group 4 BigTIFF, whose strip lists the strip reader does not take: coded afresh", Bitonal::BigTiff, false},
    {"a 600 dpi page reduced to 300 at LOW, thresholded at mid-grey", Bitonal::Reduced, false},
};

// Offers the same kind of page in six file forms and checks two things: the rendering matches
// pixel for pixel, and the stored Group 4 data is the file's own or newly coded, as the row says.
TEST(PageIntake, BitonalPagesRenderPixelExact)
{
    kf::testing::TempRoot root;
    const Bitmap page = kf::image::testing::makeBitonalPage(600, 840, 300);
    const fs::path bmp = root.path() / "bitonal.bmp";
    const fs::path g4 = root.path() / "g4.tif";
    const fs::path plain = root.path() / "plain.tif";
    kf::image::writeBmp(bmp, page);
    kf::image::writeTiff(g4, page, {.compression = kf::image::TiffCompression::Group4});
    // Uncompressed, as the starting point for the black-is-zero file that tiffcp makes below.
    kf::image::writeTiff(plain, page, {.compression = kf::image::TiffCompression::None});
    const fs::path strips = root.path() / "strips.tif";
    const fs::path blackZero = root.path() / "black-zero.tif";
    // Here -r is the number of rows in a strip, not a resolution: 840 rows are cut into 300, 300
    // and 240.
    ASSERT_EQ(runTool({"tiffcp", "-c", "g4", "-r", "300", g4.string(), strips.string()}).status, 0);
    // tiffcp compresses the data but keeps the meaning of the bits, so the result depends on how
    // plain.tif stores black. The test looks at this with tiffinfo before it relies on it.
    ASSERT_EQ(runTool({"tiffcp", "-c", "g4", plain.string(), blackZero.string()}).status, 0);
    const fs::path bigTiff = root.path() / "big.tif";
    // The option -8 writes the BigTIFF form of the same page.
    ASSERT_EQ(runTool({"tiffcp", "-8", g4.string(), bigTiff.string()}).status, 0);
    // Twice the pixels at twice the resolution, so the size on paper is the same 2 x 2.8 inches;
    // at LOW it comes down to 600 x 840.
    const Bitmap large = kf::image::testing::makeBitonalPage(1200, 1680, 600);
    const fs::path reduced = root.path() / "reduced.bmp";
    kf::image::writeBmp(reduced, large);

    int n = 0;
    for (const auto& c : kBitonal) {
        SCOPED_TRACE(c.why);
        const fs::path file = c.kind == Bitonal::Bmp            ? bmp
                              : c.kind == Bitonal::G4OneStrip    ? g4
                              : c.kind == Bitonal::G4ThreeStrips ? strips
                              : c.kind == Bitonal::G4BlackZero   ? blackZero
                              : c.kind == Bitonal::BigTiff       ? bigTiff
                                                                 : reduced;
        if (c.kind == Bitonal::G4BlackZero) {
            ASSERT_NE(runTool({"tiffinfo", file.string()}).output.find("min-is-black"), std::string::npos)
                << "the fixture must store black as 0";
        }
        const std::string bytes = kf::core::readFile(file);
        // A view of the text above, which must stay unchanged while the view is in use.
        const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        // Gives the positions of the strips in the file, to compare with what the document holds.
        // BMP and BigTIFF files get none. The height of page fits the TIFF files here, as they
        // were all made from it.
        const auto fileStrips = kf::image::detectImageFormat(file) == kf::image::ImageFormat::Tiff && c.kind != Bitonal::BigTiff
                                    ? readTiffStrips(data, page.height())
                                    : std::nullopt;
        if (c.kind == Bitonal::G4ThreeStrips) {
            ASSERT_EQ(fileStrips->size(), 3u) << "the fixture must have three strips";
        }

        const fs::path pdf = savePage(root.path(), "bitonal" + std::to_string(n++), file,
                                      {PDFCOMPAT_14, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_LOW});
        EXPECT_TRUE(passesQpdfCheck(pdf));
        // At 300 dpi one pixel of the page becomes one pixel of the picture, so an exact
        // comparison makes sense.
        const Bitmap rendered = render(pdf, 300, false);
        // For the reduced page the expected pixels are made the way intake is meant to make them:
        // nearest neighbour to 600 x 840, then a threshold at 128. Another filter would move edges
        // and fail the comparison.
        const Bitmap expected = c.kind == Bitonal::Reduced
                                    ? kf::image::toBitonal(kf::image::resample(large, 600, 840, kf::image::ResampleFilter::Nearest),
                                                           kf::image::BitonalMethod::Threshold, 128)
                                    : page;
        // Both sides go through the same threshold, which brings the grey PNG and the bitonal
        // original into one form.
        EXPECT_TRUE(kf::image::testing::sameColours(kf::image::toBitonal(rendered, kf::image::BitonalMethod::Threshold, 128),
                                                    kf::image::toBitonal(expected, kf::image::BitonalMethod::Threshold, 128)));

        const fs::path prefix = root.path() / ("strips" + std::to_string(n));
        ASSERT_EQ(runTool({"pdfimages", "-all", pdf.string(), prefix.string()}).status, 0);
        // Strips appear in the PDF as separate images on one page, so three are expected there.
        const std::size_t imageCount = c.kind == Bitonal::G4ThreeStrips ? 3 : 1;
        ASSERT_EQ(listImages(pdf).size(), imageCount);
        for (std::size_t j = 0; j < imageCount; ++j) {
            char name[16];
            // pdfimages numbers its files from 000 with three digits, giving -000.ccitt,
            // -001.ccitt and so on; ten characters and the terminator fit the buffer.
            std::snprintf(name, sizeof name, "-%03zu.ccitt", j);
            const std::string extracted = kf::core::readFile(prefix.string() + name);
            if (!c.keepsStrips) {
                // The black-is-zero file has readable strips that must not be taken over, so the
                // stored data has to differ from them. Without a strip list there is nothing to
                // compare.
                if (fileStrips) {
                    EXPECT_NE(extracted, bytes.substr((*fileStrips)[j].offset, (*fileStrips)[j].length));
                }
                continue;
            }
            // Equality with the exact byte range of the file proves that the strip was copied and
            // not decoded and coded again.
            EXPECT_EQ(extracted, bytes.substr((*fileStrips)[j].offset, (*fileStrips)[j].length)) << "strip " << j;
        }
    }
}

// floor is the lowest peak signal-to-noise ratio, in decibels, at which the rendered page still
// passes.
struct ToneCase {
    const char* why;
    Bitmap page;
    LONG compatibility;
    LONG quality;
    double floor;
};

// A grey page stored through a palette that runs from white to black: index i is grey 255 - i.
Bitmap reversedPalettePage()
{
    // Starts from an ordinary grey page and stores it inverted twice, once in the indices and once
    // in the palette, so the page looks the same as the original.
    const Bitmap grey = kf::image::testing::makePage(600, 840, 300, false);
    Bitmap page(grey.width(), grey.height(), 8);
    kf::image::Palette palette = Bitmap::greyRamp(8);
    // Turns the ramp round: index 0 now means 255 and index 255 means 0.
    std::reverse(palette.begin(), palette.end());
    page.setPalette(palette);
    page.setResolution(300, 300);
    // Each grey is written as the index that leads back to it: 200 becomes index 55, and the
    // palette gives 255 - 55 = 200. Code that ignored the palette would see 55.
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) page.row(y)[x] = static_cast<std::uint8_t>(255 - grey.row(y)[x]);
    return page;
}

// These codings lose detail, so the rendered page is measured against the source instead of
// compared exactly. NOLOSS keeps the 300 dpi, and no resampling adds to the difference.
TEST(PageIntake, ColourAndGreyPagesRenderWithinTheirFloors)
{
    // JPEG at quality 95 of the generated pages measures about 44.7 dB; JPEG 2000 on their dense strokes
    // measures 25.7 dB at 10:1 (grey) and 24.9 dB at 33:1 (colour). Each floor lies about 3 dB below.
    // A white-to-black palette whose indices were taken as greys would give a negative page, far below.
    const ToneCase cases[] = {
        {"colour, JPEG quality 95", atDpi(kf::image::testing::makePage(600, 840, 300, true), 300), PDFCOMPAT_14, PDFQUALITY_NOLOSS, 38},
        {"grey, JPEG quality 95 in three components", atDpi(kf::image::testing::makePage(600, 840, 300, false), 300),
         PDFCOMPAT_14, PDFQUALITY_NOLOSS, 38},
        {"colour, JPEG 2000 at 33:1", atDpi(kf::image::testing::makePage(600, 840, 300, true), 300), PDFCOMPAT_15,
         PDFQUALITY_NOLOSS, 22},
        {"grey, JPEG 2000 at 10:1", atDpi(kf::image::testing::makePage(600, 840, 300, false), 300), PDFCOMPAT_15,
         PDFQUALITY_NOLOSS, 23},
        {"a white-to-black palette, JPEG 2000: greys from the palette", reversedPalettePage(), PDFCOMPAT_15,
         PDFQUALITY_NOLOSS, 23},
        {"a white-to-black palette, JPEG", reversedPalettePage(), PDFCOMPAT_14, PDFQUALITY_NOLOSS, 38},
    };
    kf::testing::TempRoot root;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path file = root.path() / ("tone" + std::to_string(n) + ".bmp");
        kf::image::writeBmp(file, c.page);
        const fs::path pdf = savePage(root.path(), "tone" + std::to_string(n++), file,
                                      {c.compatibility, PDFSTANDARD, PDFUSEDEFLATE, c.quality});
        // The generated colour pages have 24 bits a pixel; the grey and palette pages have 8 and
        // are rendered and compared as grey.
        const bool colour = c.page.bitsPerPixel() == 24;
        const Bitmap rendered = render(pdf, 300, colour);
        // The ratio is taken pixel by pixel, so a picture of another width must stop the test
        // first.
        ASSERT_EQ(rendered.width(), c.page.width());
        // toGrey resolves the palette, so the expected values are the greys a reader would see and
        // not the stored indices.
        const Bitmap expected = colour ? c.page : kf::image::toGrey(c.page);
        EXPECT_GE(kf::image::testing::psnr(colour ? rendered : kf::image::toGrey(rendered), expected), c.floor);
    }
}

// Looks inside the JPEG 2000 data taken from the PDF: opj_dump shows the wavelet and the number of
// components, and a search of the bytes finds the comment and the colour space box.
TEST(PageIntake, JpegTwoThousandPagesCarryTheReversibleTransformTheCommentAndTheirColourSpace)
{
    kf::testing::TempRoot root;
    int n = 0;
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        const fs::path file = root.path() / (colour ? "colour.bmp" : "grey.bmp");
        // At 150 dpi the page is already at the resolution MEDIUM allows, so it is encoded without
        // being reduced.
        kf::image::writeBmp(file, atDpi(kf::image::testing::makePage(300, 420, 150, colour), 150));
        const fs::path pdf = savePage(root.path(), "jpx" + std::to_string(n++), file,
                                      {PDFCOMPAT_15, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_MEDIUM});
        const fs::path prefix = root.path() / ("jpx-image" + std::to_string(n));
        ASSERT_EQ(runTool({"pdfimages", "-all", pdf.string(), prefix.string()}).status, 0);
        // pdfimages -all writes the JPEG 2000 stream out as a .jp2 file, and the box and the
        // comment are still there to be found.
        const fs::path jp2 = prefix.string() + "-000.jp2";
        const ToolRun dump = runTool({"opj_dump", "-i", jp2.string()});
        ASSERT_EQ(dump.status, 0) << dump.output;
        EXPECT_NE(dump.output.find("qmfbid=1"), std::string::npos) << "the reversible 5/3 wavelet";
        // A grey page must be stored with a single component, not as three equal ones.
        EXPECT_NE(dump.output.find(colour ? "numcomps=3" : "numcomps=1"), std::string::npos);
        const std::string bytes = kf::core::readFile(jp2);
        EXPECT_NE(bytes.find("Creator: Tarvik JPEG2k Converter 1.0"), std::string::npos);
        // The "colr" box: method 1 (enumerated), then 16 (sRGB) or 17 (greyscale).
        const std::string colr = std::string("colr\x01\x00\x00\x00\x00\x00", 10) + (colour ? '\x10' : '\x11');
        // The text holds zero bytes, so it is built with an explicit length of 10: four letters,
        // three bytes for method, precedence and approximation, and the first three of the
        // four-byte colour number. The last byte, 16 or 17, is added separately.
        EXPECT_NE(bytes.find(colr), std::string::npos);
    }
}

// Page files of the other formats are decoded and encoded as the table says; a JPEG 2000 file never
// reaches a PDF/A document as JPEG 2000.
TEST(PageIntake, CodedPageFilesAreEncodedAgainAsTheTableSays)
{
    kf::testing::TempRoot root;
    const Bitmap colour = atDpi(kf::image::testing::makePage(300, 420, 150, true), 150);
    const fs::path jpeg = root.path() / "scan.jpg";
    const fs::path jp2 = root.path() / "scan.jp2";
    // Written at quality 50 so that a file passed through unchanged could not be mistaken for one
    // encoded again at 95.
    kf::image::writeJpeg(jpeg, colour, 50);
    kf::image::writeJpeg2000(jp2, colour, {1, 0, {}});
    struct Case {
        const char* why;
        fs::path file;
        LONG compatibility;
        const char* encoding;
        bool isPdfA;
    };
    // Two rows use the same JPEG 2000 file and differ in compatibility alone, which shows that the
    // document's setting, not the file's format, decides the encoding.
    const Case cases[] = {
        {"a JPEG of quality 50 at NOLOSS: encoded again at 95", jpeg, PDFCOMPAT_14, "jpeg", false},
        {"a JPEG 2000 file under PDF/A: JPEG", jp2, PDFCOMPAT_A, "jpeg", true},
        {"a JPEG 2000 file at 1.5: decoded and encoded with the writer's comment", jp2, PDFCOMPAT_15, "jpx", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path pdf = savePage(root.path(), "coded" + std::to_string(n++), c.file,
                                      {c.compatibility, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_NOLOSS});
        const auto images = listImages(pdf);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images.front().encoding, c.encoding);
        // The sources are at 150 dpi and NOLOSS does not reduce them.
        EXPECT_EQ(images.front().xPpi, 150);
        if (c.isPdfA) {
            EXPECT_TRUE(passesPdfaCheck(pdf));
        }
        const fs::path prefix = root.path() / ("coded-image" + std::to_string(n));
        ASSERT_EQ(runTool({"pdfimages", "-all", pdf.string(), prefix.string()}).status, 0);
        // pdfimages picks the extension by the stored format, so the name to read depends on the
        // encoding expected.
        const fs::path extracted = prefix.string() + (std::string(c.encoding) == "jpeg" ? "-000.jpg" : "-000.jp2");
        if (std::string(c.encoding) == "jpeg") {
            EXPECT_EQ(runTool({"identify", "-format", "%Q", extracted.string()}).output, "95");
        } else {
            EXPECT_NE(kf::core::readFile(extracted).find("Creator: Tarvik JPEG2k Converter 1.0"), std::string::npos);
        }
        // Compared with the pixels from before the first coding, so the losses of the source file
        // and of the second encoding both count against the 30 dB.
        EXPECT_GE(kf::image::testing::psnr(kf::image::readImage(extracted), colour), 30);
    }
}

// A colour BMP page goes into the document as the JPEG of its pixels, whichever way its file stores its
// rows and wherever the image store stands; a page held in memory under the file's name is the page, not
// what the file holds.
TEST(PageIntake, ColourBmpPagesCarryTheJpegOfTheirPixels)
{
    kf::testing::TempRoot root;
    // The odd width matters: 301 pixels of 3 bytes are 903, which a BMP pads to 904. Code that
    // took the padding for pixels would shift the rows.
    const Bitmap page = atDpi(kf::image::testing::makePage(301, 419, 300, true), 300);
    Bitmap other = page;
    // Inverts each byte of the rows, so the held page differs from the file everywhere in its
    // pixels and a mix-up of the two cannot go unnoticed.
    for (int y = 0; y < other.height(); ++y)
        for (std::size_t i = 0; i < other.stride(); ++i) other.row(y)[i] = static_cast<std::uint8_t>(255 - other.row(y)[i]);
    // Combines the things that may differ while the stored JPEG must not: row order, a page held
    // in memory, and bytes already in the store.
    struct Case {
        const char* why;
        kf::image::RowOrder order;
        const Bitmap* held;        // held under the file's name; null: none
        bool afterStrayBytes;      // the store holds bytes no page names, as a page that failed leaves them
    };
    const Case cases[] = {
        {"bottom-up", kf::image::RowOrder::BottomUp, nullptr, false},
        {"top-down", kf::image::RowOrder::TopDown, nullptr, false},
        {"after the first bytes of a page that failed", kf::image::RowOrder::BottomUp, nullptr, true},
        {"a held page under the name of a file of other pixels", kf::image::RowOrder::BottomUp, &other, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path file = root.path() / ("rows" + std::to_string(n) + ".bmp");
        kf::image::writeBmp(file, page, c.order);
        // From here the name stands for two pages: the file holds page, memory holds other. Intake
        // is expected to take the one in memory.
        if (c.held) kf::image::holdPage(file, *c.held);
        PdfDocument doc(fixedEnvironment());
        doc.options = {PDFCOMPAT_14, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_NOLOSS};
        // Moves the image's data 100000 bytes into the store. A writer that assumed offset 0 would
        // copy these bytes instead of the JPEG.
        if (c.afterStrayBytes) doc.appendToStore(std::string(100000, '\xFF'));
        addImageFile(doc, file);
        // The held page is registered by name, outside the document, so it has to be dropped here
        // or it would outlast the row. By now the document has taken what it needs, and the save
        // below works without it.
        if (c.held) kf::image::dropPage(file);
        const fs::path pdf = root.path() / ("rows" + std::to_string(n) + ".pdf");
        saveDocument(doc, pdf);
        EXPECT_TRUE(passesQpdfCheck(pdf));
        const fs::path prefix = root.path() / ("rows-image" + std::to_string(n++));
        ASSERT_EQ(runTool({"pdfimages", "-all", pdf.string(), prefix.string()}).status, 0);
        // Encoded straight from the pixels at 95, the quality that NOLOSS uses for colour. The
        // result must equal the stored stream byte for byte, so no other conversion may come
        // between.
        const std::vector<std::uint8_t> expected = kf::image::encodeJpeg(c.held ? *c.held : page, 95);
        const std::string carried = kf::core::readFile(prefix.string() + "-000.jpg");
        // Compared inside EXPECT_TRUE so that a failure reports the two sizes instead of printing
        // both binary files.
        EXPECT_TRUE(carried == std::string(expected.begin(), expected.end()))
            << "a JPEG of " << carried.size() << " bytes where one of " << expected.size() << " was due";
    }
}

// The argument is in thousandths and passes through a text with two decimals before the ratio is
// taken, so rounding changes the result: 27 is 0.027, printed as 0.03, which gives 33.3 and not
// 37.
TEST(PageIntake, RateTextIsReadAsJasperReadsIt)
{
    EXPECT_NEAR(jpxCompressionRatio(27), 1 / 0.03, 1e-9);
    // 0.05 needs no rounding, so this value gives the plain quotient of 20.
    EXPECT_NEAR(jpxCompressionRatio(50), 20, 1e-9);
    // The nearest double to 0.105 lies slightly below it, which is why two decimals give 0.10 and
    // not 0.11; the ratio is 10.
    EXPECT_NEAR(jpxCompressionRatio(105), 1 / 0.10, 1e-9) << "0.105 is printed as 0.10";
}

} // namespace
