// The OCR SDK stand-in's outputs read back by poppler's tools: the text PDF's lines and word breaks, its
// word places, what the searchable PDF keeps of the scan, its mixed raster pages; and how the page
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
#include <cstring>
#include <filesystem>
#include <regex>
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

struct WordBox {
    std::string text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

// The words of a PDF with their boxes, as poppler places them ("pdftotext -bbox").
std::vector<WordBox> wordBoxes(const fs::path& pdf)
{
    const auto r = runTool({"pdftotext", "-bbox", pdf.string(), "-"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    static const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::vector<WordBox> boxes;
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), word), end; it != end; ++it)
        boxes.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return boxes;
}

// The share of the smaller box that two boxes have in common.
double overlapShare(const WordBox& a, const WordBox& b)
{
    const double w = std::min(a.xMax, b.xMax) - std::max(a.xMin, b.xMin);
    const double h = std::min(a.yMax, b.yMax) - std::max(a.yMin, b.yMin);
    if (w <= 0 || h <= 0) return 0;
    const double smaller = std::min((a.xMax - a.xMin) * (a.yMax - a.yMin), (b.xMax - b.xMin) * (b.yMax - b.yMin));
    return smaller > 0 ? w * h / smaller : 0;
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
        ASSERT_EQ(images.size(), 2u) << "a background and a text mask";
        EXPECT_EQ(images[0].type, "image");
        EXPECT_EQ(images[0].colour, c.backgroundColour);
        EXPECT_EQ(images[0].width, 2550 / 4) << "level 2 keeps a quarter of the resolution";
        EXPECT_EQ(images[1].type, "stencil");
        EXPECT_EQ(images[1].encoding, "ccitt");
        EXPECT_EQ(images[1].width, 2550);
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
