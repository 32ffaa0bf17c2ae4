// The OCR SDK stand-in's outputs read back by poppler's tools: the text PDF's lines and word breaks, its
// word places, where the searchable PDF's invisible words lie and what it keeps of the scan, its mixed raster pages; and how the page
// description and the speed/accuracy trade-off change what the recogniser reads.
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "outside/ocrsdk/tests/LoadedSdkSuite.h"

#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Resample.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;
using kf::devicekit::ColourMode;
using kf::image::testing::runTool;

// Half an A4 page keeps recognition short; the text is the same kind.
constexpr int kHalfPageHeight = 1650;

class OcrSdkPdf : public LoadedSdkSuite {};

// The non-empty lines of a text, each with its runs of white space made one space and trimmed.
std::vector<std::string> tidyLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string tidy;
        for (const auto& word : wordsOf(line)) tidy += (tidy.empty() ? "" : " ") + word;
        if (!tidy.empty()) lines.push_back(tidy);
    }
    return lines;
}

// Turns a page file by a small angle about its centre, on white, keeping its size and resolution.
void skew(const fs::path& from, const fs::path& to, double degrees)
{
    const auto r = runTool({"/usr/bin/python3", "-c",
                            "import sys\nfrom PIL import Image\n"
                            "i=Image.open(sys.argv[1]); dpi=i.info.get('dpi',(300,300))\n"
                            "i.rotate(float(sys.argv[3]), resample=Image.BICUBIC, fillcolor=255).save(sys.argv[2], dpi=dpi)",
                            from.string(), to.string(), std::to_string(degrees)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Word accuracy against the drawn lines (difflib ratio): a clean 300 dpi page reads at 0.98 to 1.0; the
// floor leaves room for a misread word.
constexpr double kMinWordShare = 0.95;
// Word boxes of neighbours touch at the stretched spaces' edges; a real overlap covers far more.
constexpr double kMaxOverlapShare = 0.05;

TEST_F(OcrSdkPdf, TextPdfReadsLineByLineWithTheRecognisedWordsAndSpacesAndNoWordsOverlap)
{
    const fs::path straight = m_work / "straight.png";
    const auto truth = writePageFile(straight, PageFormat::Png, ColourMode::Grey, {21}, false, kHalfPageHeight);
    ASSERT_GT(truth.front().size(), 5u) << "fixture: the sheet carries lines of text";
    const fs::path skewed = m_work / "skewed.png";
    skew(straight, skewed, 1.5);

    struct Case { const char* why; fs::path page; };
    const Case cases[] = {
        {"a straight page", straight},
        {"a page scanned 1.5 degrees askew", skewed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path text = m_work / (c.page.stem().string() + ".txt");
        const fs::path pdf = m_work / (c.page.stem().string() + ".pdf");
        ASSERT_EQ(sdk().convert(0, {c.page}, text, "Converters.Text.Text"), REC_OK) << sdk().lastErrorText();
        ASSERT_EQ(sdk().convert(0, {c.page}, pdf, "Converters.Text.PDF"), REC_OK) << sdk().lastErrorText();
        const auto recognised = tidyLines(kf::core::readFile(text));
        ASSERT_GT(recognised.size(), 5u) << "fixture: the recogniser reads the lines";

        const auto layout = runTool({"pdftotext", "-layout", pdf.string(), "-"});
        ASSERT_EQ(layout.exitCode, 0) << layout.output;
        EXPECT_EQ(tidyLines(layout.output), recognised) << layout.output;
        // In reading order too: a line whose words jump off its baseline falls apart into pieces.
        const auto reading = runTool({"pdftotext", pdf.string(), "-"});
        ASSERT_EQ(reading.exitCode, 0) << reading.output;
        EXPECT_EQ(tidyLines(reading.output), recognised) << reading.output;
        std::vector<std::string> truthWords;
        for (const auto& line : truth.front())
            for (auto& word : wordsOf(line)) truthWords.push_back(word);
        EXPECT_GE(wordRatio(truthWords, wordsOf(layout.output)), kMinWordShare);

        const auto boxes = wordBoxes(pdf);
        ASSERT_EQ(boxes.size(), wordsOf(kf::core::readFile(text)).size());
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                EXPECT_LE(overlapShare(boxes[i], boxes[j]), kMaxOverlapShare) << boxes[i].text << " / " << boxes[j].text;
    }
}

// A reader's box around a word of the invisible layer against the recogniser's box of the word on the
// scan: the words are stretched to those boxes, and a line's size comes from its x-height, which the
// layer's face relates to its ascenders and descenders as common Latin faces do (DejaVu Sans lies within
// 0.7 pt). Measured at most 1.7 pt off, on the turned page.
constexpr double kMostWordBoxOffsetPoints = 2;

TEST_F(OcrSdkPdf, SearchablePdfPutsEveryWordOverItsPlaceOnTheScan)
{
    struct Case { const char* why; double degrees; };
    const Case cases[] = {
        {"a straight page", 0},
        {"a page scanned 1.5 degrees askew", 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path page = m_work / "words.png";
        writeWordPage(page, c.degrees);
        const auto truth = recognisedWordBoxes(page, 300);
        ASSERT_GE(truth.size(), 34u) << "fixture: the recogniser reads the six lines of six words";
        const fs::path pdf = m_work / "words.pdf";
        ASSERT_EQ(sdk().convert(0, {page}, pdf, "Converters.Text.PDFImageOnText"), REC_OK) << sdk().lastErrorText();

        const auto boxes = wordBoxes(pdf);
        std::size_t matched = 0;
        for (const auto& box : boxes) {
            const auto onScan = std::find_if(truth.begin(), truth.end(), [&](const WordBox& t) { return t.text == box.text; });
            if (onScan == truth.end()) continue;   // a misread word has no box to compare with
            ++matched;
            EXPECT_LE(edgeOffset(box, *onScan), kMostWordBoxOffsetPoints)
                << box.text << ": layer " << box.xMin << "," << box.yMin << " " << box.xMax << "," << box.yMax << ", scan "
                << onScan->xMin << "," << onScan->yMin << " " << onScan->xMax << "," << onScan->yMax;
        }
        EXPECT_GE(matched, truth.size() - 2) << "the layer holds the words the recogniser read";
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                EXPECT_LE(overlapShare(boxes[i], boxes[j]), kMaxOverlapShare) << boxes[i].text << " / " << boxes[j].text;
    }
}

TEST_F(OcrSdkPdf, SearchablePdfKeepsTheScansColourKind)
{
    struct Case { const char* why; PageFormat format; ColourMode mode; const char* colour; int components; const char* encoding; };
    const Case cases[] = {
        {"a grey scan stays one grey channel", PageFormat::Png, ColourMode::Grey, "gray", 1, "jpeg"},
        {"a colour scan stays colour", PageFormat::Png, ColourMode::Colour, "rgb", 3, "jpeg"},
        {"a bitonal scan stays 1-bit Group 4", PageFormat::Group4Tiff, ColourMode::Bitonal, "gray", 1, "ccitt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path page = m_work / (c.format == PageFormat::Png ? "page.png" : "page.tif");
        writePageFile(page, c.format, c.mode, {22}, false, kHalfPageHeight);
        const fs::path pdf = m_work / "searchable.pdf";
        ASSERT_EQ(sdk().convert(0, {page}, pdf, "Converters.Text.PDFImageOnText"), REC_OK) << sdk().lastErrorText();
        const auto images = pdfImages(pdf);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].colour, c.colour);
        EXPECT_EQ(images[0].components, c.components);
        EXPECT_EQ(images[0].encoding, c.encoding);
        EXPECT_EQ(images[0].bitsPerComponent, c.encoding == std::string("ccitt") ? 1 : 8);
        const auto check = runTool({"qpdf", "--check", pdf.string()});
        EXPECT_EQ(check.exitCode, 0) << check.output;
    }
}

// The rendered MRC page against the scan: the text keeps its pixels in the mask, the paper and the coloured
// block come back from a background at a quarter of the resolution, JPEG-coded; measured at 33.2 dB for
// both sheets, the floor leaves room for the coder's rounding.
constexpr double kMinMrcPsnr = 28;

TEST_F(OcrSdkPdf, MixedRasterPagesAreUnderAThirdOfTheSizeWithTheSameWordsAndLookLikeTheScan)
{
    struct Case { const char* why; ColourMode mode; const char* backgroundColour; };
    const Case cases[] = {
        {"a colour sheet", ColourMode::Colour, "rgb"},
        {"a grey sheet", ColourMode::Grey, "gray"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path page = m_work / "page.png";
        writePageFile(page, PageFormat::Png, c.mode, {23});
        const fs::path whole = m_work / "whole.pdf";
        const fs::path mixed = m_work / "mixed.pdf";
        ASSERT_EQ(sdk().setInt(0, "Converters.Text.PDFImageOnText.UseMRC", 0), REC_OK);
        ASSERT_EQ(sdk().convert(0, {page}, whole, "Converters.Text.PDFImageOnText"), REC_OK) << sdk().lastErrorText();
        ASSERT_EQ(sdk().setInt(0, "Converters.Text.PDFImageOnText.UseMRC", 2), REC_OK);
        ASSERT_EQ(sdk().convert(0, {page}, mixed, "Converters.Text.PDFImageOnText"), REC_OK) << sdk().lastErrorText();
        ASSERT_EQ(sdk().setInt(0, "Converters.Text.PDFImageOnText.UseMRC", 0), REC_OK);

        const auto wholeSize = fs::file_size(whole), mixedSize = fs::file_size(mixed);
        EXPECT_GE(static_cast<double>(wholeSize) / static_cast<double>(mixedSize), 3.0) << wholeSize << " against " << mixedSize;
        const auto wholeText = runTool({"pdftotext", "-layout", whole.string(), "-"});
        const auto mixedText = runTool({"pdftotext", "-layout", mixed.string(), "-"});
        EXPECT_EQ(tidyLines(mixedText.output), tidyLines(wholeText.output));
        ASSERT_GT(wordsOf(mixedText.output).size(), 50u) << "fixture: the sheet carries text";

        const auto images = pdfImages(mixed);
        ASSERT_GE(images.size(), 2u) << "a background and a text mask per ink";
        EXPECT_EQ(images[0].type, "image");
        EXPECT_EQ(images[0].colour, c.backgroundColour);
        EXPECT_EQ(images[0].width, 2550 / 4) << "level 2 keeps a quarter of the resolution";
        for (std::size_t i = 1; i < images.size(); ++i) {
            EXPECT_EQ(images[i].type, "stencil");
            EXPECT_EQ(images[i].encoding, "ccitt");
            EXPECT_EQ(images[i].width, 2550);
        }
        const auto check = runTool({"qpdf", "--check", mixed.string()});
        EXPECT_EQ(check.exitCode, 0) << check.output;

        const auto render = runTool({"pdftocairo", "-png", "-r", "300", "-singlefile", mixed.string(), (m_work / "render").string()});
        ASSERT_EQ(render.exitCode, 0) << render.output;
        const auto rendered = kf::image::toColour(kf::image::readImage(m_work / "render.png"));
        const auto scanned = kf::image::toColour(kf::image::readImage(page));
        ASSERT_EQ(rendered.width(), scanned.width());
        ASSERT_EQ(rendered.height(), scanned.height());
        EXPECT_GE(kf::image::testing::psnr(rendered, scanned), kMinMrcPsnr);
    }
}

// Writes a colour letter at 300 dpi: white text on a blue heading band, black lines, a red 14 pt line, a
// line in mid grey and a dark photograph touching the right edge.
void writeColourLetter(const fs::path& file)
{
    static const char* const kScript = R"py(
import sys
from PIL import Image, ImageDraw, ImageFont
font = lambda size, bold=False: ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans%s.ttf' % ('-Bold' if bold else ''), size)
page = Image.new('RGB', (2480, 1400), 'white')
draw = ImageDraw.Draw(page)
draw.rectangle((0, 0, 2479, 219), fill=(30, 60, 150))
draw.text((200, 160), 'ANNUAL STATEMENT', font=font(90, True), fill='white', anchor='ls')
draw.text((150, 400), 'Dear customer, your account summary follows below.', font=font(50), fill='black', anchor='ls')
draw.text((150, 600), 'KX-4471-B payment reference', font=font(58), fill=(200, 20, 20), anchor='ls')
draw.text((150, 720), 'Printed in mid grey for the record', font=font(50), fill=(100, 100, 100), anchor='ls')
draw.text((150, 900), 'Kind regards from the accounts office', font=font(50), fill='black', anchor='ls')
for y in range(1000, 1350):
    for x in range(1800, 2480):
        v = 40 + (x * 3 + y * 5) % 60
        page.putpixel((x, y), (v, v + 10, v - 10))
page.save(sys.argv[1], dpi=(300, 300))
)py";
    const auto r = runTool({"/usr/bin/python3", "-c", kScript, file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

struct Band { int top, bottom; };
constexpr Band kBlackLine{340, 420}, kRedLine{535, 620}, kGreyLine{660, 740};

// The mean colour (red, green, blue) of a page at the pixels of a band where the scan has ink picked by isInk.
template <typename IsInk>
std::array<double, 3> inkColour(const kf::image::Bitmap& scan, const kf::image::Bitmap& page, const Band& band, IsInk isInk)
{
    std::array<double, 3> sum{};
    double count = 0;
    for (int y = band.top; y < band.bottom; ++y)
        for (int x = 0; x < scan.width(); ++x) {
            const std::uint8_t* p = scan.row(y) + 3 * x;
            if (!isInk(p[2], p[1], p[0])) continue;
            const std::uint8_t* q = page.row(y) + 3 * x;
            sum[0] += q[2], sum[1] += q[1], sum[2] += q[0];
            ++count;
        }
    for (auto& channel : sum) channel /= std::max(count, 1.0);
    return sum;
}

double hueDegrees(const std::array<double, 3>& rgb)
{
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    return std::atan2(std::sqrt(3.0) * (g - b), 2 * r - g - b) * 180 / 3.14159265358979;
}

// The ink of each text line against the scan's: the red line's hue came back exactly and the black and
// the grey line within 5.3 levels (each mask is drawn in its ink's mean, rims included); one mask drawn
// in one colour for all text put both lines tens of levels off.
constexpr double kMostHueShiftDegrees = 3;
constexpr double kMostInkLevelShift = 15;

TEST_F(OcrSdkPdf, MixedRasterKeepsEveryWordAndItsInkColourAtEveryLevel)
{
    const fs::path letter = m_work / "letter.png";
    writeColourLetter(letter);
    const fs::path plain = m_work / "plain.pdf";
    ASSERT_EQ(sdk().convert(0, {letter}, plain, "Converters.Text.PDFImageOnText"), REC_OK) << sdk().lastErrorText();
    const auto render = [&](const fs::path& pdf, const std::string& name) {
        const auto r = runTool({"pdftocairo", "-png", "-r", "300", "-singlefile", pdf.string(), (m_work / name).string()});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return m_work / (name + ".png");
    };
    const fs::path plainPage = render(plain, "plain");
    const auto plainWords = wordsOf(tesseractPages(plainPage, m_work / "plain").front());
    ASSERT_NE(std::find(plainWords.begin(), plainWords.end(), "KX-4471-B"), plainWords.end()) << "fixture: the red line reads";
    ASSERT_NE(std::find(plainWords.begin(), plainWords.end(), "STATEMENT"), plainWords.end()) << "fixture: the heading reads";
    const auto scan = kf::image::toColour(kf::image::readImage(letter));

    const auto isRed = [](int r, int g, int b) { return r - std::max(g, b) > 80; };
    const auto isDarkGrey = [](int r, int g, int b) { return std::max({r, g, b}) < 80; };
    const auto isMidGrey = [](int r, int g, int b) { return std::max({r, g, b}) < 130; };
    for (int level = 1; level <= 3; ++level) {
        SCOPED_TRACE("MRC level " + std::to_string(level));
        const fs::path mixed = m_work / "mixed.pdf";
        ASSERT_EQ(sdk().setInt(0, "Converters.Text.PDFImageOnText.UseMRC", level), REC_OK);
        ASSERT_EQ(sdk().convert(0, {letter}, mixed, "Converters.Text.PDFImageOnText"), REC_OK) << sdk().lastErrorText();
        ASSERT_EQ(sdk().setInt(0, "Converters.Text.PDFImageOnText.UseMRC", 0), REC_OK);
        const fs::path mixedPage = render(mixed, "mixed");
        EXPECT_EQ(wordsOf(tesseractPages(mixedPage, m_work / "mixed").front()), plainWords);
        if (level == 1) {
            EXPECT_GE(static_cast<double>(fs::file_size(plain)) / static_cast<double>(fs::file_size(mixed)), 3.0);
        }

        const auto pixels = kf::image::toColour(kf::image::readImage(mixedPage));
        ASSERT_EQ(pixels.width(), scan.width());
        EXPECT_NEAR(hueDegrees(inkColour(scan, pixels, kRedLine, isRed)), hueDegrees(inkColour(scan, scan, kRedLine, isRed)),
                    kMostHueShiftDegrees);
        for (const auto& [band, isInk] : {std::pair{kBlackLine, +isDarkGrey}, std::pair{kGreyLine, +isMidGrey}}) {
            const double kept = inkColour(scan, pixels, band, isInk)[1];
            const double drawn = inkColour(scan, scan, band, isInk)[1];
            EXPECT_NEAR(kept, drawn, kMostInkLevelShift) << "the line at rows " << band.top << " to " << band.bottom;
        }
    }
}

// The part of a page inside a rectangle, as colour.
kf::image::Bitmap cut(const kf::image::Bitmap& page, int left, int top, int width, int height)
{
    const auto colour = kf::image::toColour(page);
    kf::image::Bitmap part(width, height, 24);
    for (int y = 0; y < height; ++y) std::memcpy(part.row(y), colour.row(top + y) + 3 * left, static_cast<std::size_t>(3 * width));
    return part;
}

// The dark grey block (a photograph's shadow) against the scan: the background keeps its shades at a
// quarter of the resolution, JPEG-coded, measured at 40.1 dB; drawn flat by the text mask it measured
// 20.4 dB.
constexpr double kMinMrcBlockPsnr = 32;

TEST_F(OcrSdkPdf, MixedRasterKeepsADarkGreyAreaInTheBackgroundAndTheTextInTheMask)
{
    const fs::path sheet = m_work / "sheet.png";
    writePageFile(sheet, PageFormat::Png, ColourMode::Grey, {23});
    auto page = kf::image::toGrey(kf::image::readImage(sheet));
    // A block shaded from grey 30 at its left to 110 at its right, on blank paper below the text.
    constexpr int kLeft = 300, kTop = 2500, kWidth = 1200, kHeight = 500;
    for (int y = kTop; y < kTop + kHeight; ++y)
        for (int x = kLeft; x < kLeft + kWidth; ++x) {
            ASSERT_EQ(page.row(y)[x], 255) << "fixture: the block lies on blank paper at " << x << "," << y;
            page.row(y)[x] = static_cast<std::uint8_t>(30 + 80 * (x - kLeft) / kWidth);
        }
    const fs::path shaded = m_work / "shaded.png";
    kf::image::WriteOptions options;
    options.format = kf::image::ImageFormat::Png;
    kf::image::writeImage(shaded, page, options);

    const fs::path whole = m_work / "whole.pdf";
    const fs::path mixed = m_work / "mixed.pdf";
    ASSERT_EQ(sdk().convert(0, {shaded}, whole, "Converters.Text.PDFImageOnText"), REC_OK) << sdk().lastErrorText();
    ASSERT_EQ(sdk().setInt(0, "Converters.Text.PDFImageOnText.UseMRC", 2), REC_OK);
    ASSERT_EQ(sdk().convert(0, {shaded}, mixed, "Converters.Text.PDFImageOnText"), REC_OK) << sdk().lastErrorText();
    ASSERT_EQ(sdk().setInt(0, "Converters.Text.PDFImageOnText.UseMRC", 0), REC_OK);

    const auto wholeText = runTool({"pdftotext", "-layout", whole.string(), "-"});
    const auto mixedText = runTool({"pdftotext", "-layout", mixed.string(), "-"});
    EXPECT_EQ(tidyLines(mixedText.output), tidyLines(wholeText.output));
    ASSERT_GT(wordsOf(mixedText.output).size(), 50u) << "fixture: the sheet carries text";
    const auto render = runTool({"pdftocairo", "-png", "-r", "300", "-singlefile", mixed.string(), (m_work / "render").string()});
    ASSERT_EQ(render.exitCode, 0) << render.output;
    const auto rendered = kf::image::readImage(m_work / "render.png");
    ASSERT_EQ(rendered.width(), page.width());
    ASSERT_EQ(rendered.height(), page.height());
    EXPECT_GE(kf::image::testing::psnr(cut(rendered, kLeft, kTop, kWidth, kHeight), cut(page, kLeft, kTop, kWidth, kHeight)), kMinMrcBlockPsnr);
    // The text above the block stays sharp: it is drawn from the mask at the scan's resolution.
    EXPECT_GE(kf::image::testing::psnr(cut(rendered, 0, 0, page.width(), kTop), cut(page, 0, 0, page.width(), kTop)), kMinMrcPsnr);
}

// A page of two columns: two sheets side by side, each at half its size.
void writeTwoColumnPage(const fs::path& file, const fs::path& scratch)
{
    kf::image::Bitmap page(2550, 1650, 8);
    page.setResolution(300, 300);
    std::memset(page.bytes().data(), 255, page.bytes().size());
    for (unsigned column = 0; column < 2; ++column) {
        const fs::path side = scratch / ("column" + std::to_string(column) + ".png");
        writePageFile(side, PageFormat::Png, ColourMode::Grey, {31 + column});
        const auto half = kf::image::resample(kf::image::toGrey(kf::image::readImage(side)), 1275, 1650);
        for (int y = 0; y < half.height(); ++y) std::memcpy(page.row(y) + column * 1275, half.row(y), 1275);
    }
    kf::image::WriteOptions options;
    options.format = kf::image::ImageFormat::Png;
    kf::image::writeImage(file, page, options);
}

TEST_F(OcrSdkPdf, PageDescriptionDecidesWhetherLinesRunAcrossColumns)
{
    const fs::path page = m_work / "columns.png";
    writeTwoColumnPage(page, m_work);
    struct Case { const char* why; std::int32_t description; bool isAcross; };
    const Case cases[] = {
        {"automatic (nothing set)", 0, false},
        {"automatic", 0x404, false},
        {"several columns, no table", 0x104, false},
        {"single column, no table: one line across the page", 0x102, true},
        {"single column with a table: rows read across", 0x202, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(sdk().setInt(0, "Kernel.PageDescription", c.description), REC_OK);
        const fs::path text = m_work / "columns.txt";
        ASSERT_EQ(sdk().convert(0, {page}, text, "Converters.Text.Text"), REC_OK) << sdk().lastErrorText();
        const auto lines = tidyLines(kf::core::readFile(text));
        const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Sheet 31") != std::string::npos; });
        ASSERT_NE(first, lines.end()) << "fixture: the left column's heading is read";
        EXPECT_EQ(first->find("Sheet 32") != std::string::npos, c.isAcross) << *first;
    }
    ASSERT_EQ(sdk().setInt(0, "Kernel.PageDescription", 0), REC_OK);
}

TEST_F(OcrSdkPdf, AccurateRecognitionReadsLightTextOnADarkBandAndFastSkipsIt)
{
    const fs::path source = m_work / "source.png";
    const auto truth = writePageFile(source, PageFormat::Png, ColourMode::Grey, {41}, false, kHalfPageHeight);
    ASSERT_GT(truth.front().size(), 2u) << "fixture: the sheet has a second line";
    // The second line (baseline 102 pt from the top at 300 dpi, 425 pixels) turned light on dark.
    auto page = kf::image::toGrey(kf::image::readImage(source));
    for (int y = 372; y < 445; ++y)
        for (int x = 0; x < page.width(); ++x) page.row(y)[x] = static_cast<std::uint8_t>(255 - page.row(y)[x]);
    const fs::path banded = m_work / "banded.png";
    kf::image::WriteOptions options;
    options.format = kf::image::ImageFormat::Png;
    kf::image::writeImage(banded, page, options);
    const std::string inverted = truth.front()[1];

    struct Case { const char* why; std::int32_t tradeoff; bool readsTheBand; };
    const Case cases[] = {
        {"accurate", 0, true},
        {"balanced", 1, true},
        {"fast", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(sdk().setInt(0, "Kernel.RMTradeoff", c.tradeoff), REC_OK);
        const fs::path text = m_work / "banded.txt";
        ASSERT_EQ(sdk().convert(0, {banded}, text, "Converters.Text.Text"), REC_OK) << sdk().lastErrorText();
        const auto lines = tidyLines(kf::core::readFile(text));
        ASSERT_NE(std::find(lines.begin(), lines.end(), truth.front()[2]), lines.end()) << "fixture: the line below the band is read";
        EXPECT_EQ(std::find(lines.begin(), lines.end(), inverted) != lines.end(), c.readsTheBand) << kf::core::readFile(text);
    }
    ASSERT_EQ(sdk().setInt(0, "Kernel.RMTradeoff", 0), REC_OK);
}

} // namespace
