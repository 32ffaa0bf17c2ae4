// The OCR SDK stand-in through its C entry points, loaded from the staged SDK folders as the SDK bridge
// loads them, on virtual-scanner pages at 300 dpi.
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "outside/ocrsdk/tests/LoadedSdkSuite.h"

#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/ImageFile.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;
using kf::devicekit::ColourMode;
using kf::image::testing::runTool;

// Pages half an A4 high keep the recognition time of the suite down; the text is the same kind.
constexpr int kPageHeight = 1650;
// Word accuracy against the drawn lines (difflib ratio): clean 300 dpi renderings of a system font read
// at 0.98-1.0; the floor leaves room for a misread word per page.
constexpr double kMinWordRatio = 0.95;

// Flattens the drawn lines of one page into a single word list in line order. The splitting goes
// through wordsOf, as it does for the recognised text, so both sides of a wordRatio comparison are
// cut into words by the same rule.
std::vector<std::string> groundTruthWords(const std::vector<std::string>& lines)
{
    std::vector<std::string> words;
    for (const auto& line : lines)
        for (auto& w : wordsOf(line)) words.push_back(w);
    return words;
}

// Returns bare names rather than paths, in a set because directory order is unspecified.
// Subfolders count as entries but are not entered, so comparing the result with a set of names
// also proves that nothing else lies at the top level. A missing folder throws.
std::set<fs::path> filesIn(const fs::path& folder)
{
    std::set<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename());
    return out;
}

// Gives these tests their own suite name; sdk(), m_work and m_root come from the base class.
class OcrSdk : public LoadedSdkSuite {};

// Holds each page against two references. The tesseract command line must agree character for
// character, which catches text lost or changed on the way through the SDK; the drawn words need
// only reach kMinWordRatio, which catches a misreading that both sides share.
TEST_F(OcrSdk, TextEqualsTesseractsPageByPageAndReadsTheDrawnWords)
{
    // One seed stands for one page, so seeds.size() is the page count that every check below
    // relies on.
    struct Case { const char* why; const char* name; PageFormat format; ColourMode mode; std::vector<unsigned> seeds; };
    const Case cases[] = {
        {"grey PNG", "grey.png", PageFormat::Png, ColourMode::Grey, {1}},
        {"colour PNG", "colour.png", PageFormat::Png, ColourMode::Colour, {2}},
        {"BMP page file", "page.bmp", PageFormat::Bmp, ColourMode::Grey, {3}},
        {"three-page G4 TIFF", "pages.tif", PageFormat::Group4Tiff, ColourMode::Bitonal, {4, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path file = m_work / c.name;
        const auto truth = writePageFile(file, c.format, c.mode, c.seeds, false, kPageHeight);
        // The second argument carries the case name, such as "grey.png-cli", so the command line's
        // results stay apart from the SDK's "grey.png.txt" and from other cases.
        const auto expected = tesseractPages(file, m_work / (std::string(c.name) + "-cli"));
        ASSERT_EQ(expected.size(), c.seeds.size()) << "fixture: tesseract reads every page";

        const fs::path output = m_work / (std::string(c.name) + ".txt");
        std::vector<int> blank;
        ASSERT_EQ(sdk().convert(0, {file}, output, "Converters.Text.Text", &blank), REC_OK) << sdk().lastErrorText();
        // The vector gets one flag per page, 0 for a page with text: the three-page TIFF must give
        // {0, 0, 0}.
        EXPECT_EQ(blank, std::vector<int>(c.seeds.size(), 0));
        const std::string text = kf::core::readFile(output);
        std::vector<std::string> pages;
        std::size_t start = 0;
        // The form feed separates pages and does not end them. "a\fb\fc" yields "a" and "b" in
        // this loop, and the push after it adds "c". A one-page file has no feed, so the loop body
        // never runs and the whole text is the page.
        for (std::size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1) pages.push_back(text.substr(start, ff - start));
        pages.push_back(text.substr(start));
        // This has to be an ASSERT: the loop below uses the same index for expected and truth, and
        // would run past their ends if the output had more pages.
        ASSERT_EQ(pages.size(), expected.size());
        for (std::size_t p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            EXPECT_EQ(pages[p], expected[p]);
            EXPECT_GE(wordRatio(groundTruthWords(truth[p]), wordsOf(pages[p])), kMinWordRatio);
        }
    }
}

// Both files use seed 7 and differ only in the argument that leaves the page blank. The blank
// sides stand first and last, where a page that was dropped or trimmed would also take its
// separator away.
TEST_F(OcrSdk, BlankSidesCountAsBlankAndStayInTheDocument)
{
    const fs::path blank = m_work / "blank.png";
    const fs::path text = m_work / "text.png";
    writePageFile(blank, PageFormat::Png, ColourMode::Grey, {7}, true, kPageHeight);
    writePageFile(text, PageFormat::Png, ColourMode::Grey, {7}, false, kPageHeight);
    std::vector<int> flags;
    const fs::path output = m_work / "out.txt";
    ASSERT_EQ(sdk().convert(0, {blank, text, blank}, output, "Converters.Text.Text", &flags), REC_OK) << sdk().lastErrorText();
    EXPECT_EQ(flags, (std::vector<int>{1, 0, 1}));
    const std::string out = kf::core::readFile(output);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\f'), 2) << "three pages, the blank ones empty";
    // An empty first page puts its separator at the very start of the file, and an empty last page
    // leaves one at the very end. Together with the count of two, this places all the text on the
    // middle page.
    EXPECT_EQ(out.front(), '\f');
    EXPECT_EQ(out.back(), '\f');
}

// The words each output format gives back through a reader of that format.
std::vector<std::string> wordsThroughReader(const fs::path& file, const std::string& converter)
{
    // Word2000 output goes through the same RTF reader, so that converter must write something
    // unrtf can read as well.
    if (converter == "Converters.Text.RTF2000" || converter == "Converters.Text.Word2000") {
        const auto r = runTool({"unrtf", "--text", file.string()});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // unrtf starts its text with a comment block of lines beginning "###" and a separator line.
        std::string body;
        std::istringstream in(r.output);
        // rfind with position 0 can match only at the start, so the first test drops lines that
        // begin with "###", while the separator is looked for anywhere in the line. Recognised
        // text of either shape would be dropped too.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("###", 0) != 0 && line.find("-----------------") == std::string::npos) body += line + "\n";
        return wordsOf(body);
    }
    if (converter == "Converters.Text.Html40") {
        // With --noout the tool does not print the document back, so whatever it does print is a
        // complaint. The output is checked as well as the exit code because the HTML parser
        // recovers from many errors and carries on.
        const auto check = runTool({"xmllint", "--html", "--noout", file.string()});
        EXPECT_EQ(check.exitCode, 0) << check.output;
        EXPECT_TRUE(check.output.empty()) << "xmllint finds fault with the HTML: " << check.output;
        // Collecting starts at the body tag, which keeps the title and other head text out of the
        // word list. The pieces are joined with spaces so that words in neighbouring elements do
        // not run together.
        const auto r = runTool({"python3", "-c",
                                "import html.parser,sys\n"
                                "class P(html.parser.HTMLParser):\n"
                                "    def __init__(s): super().__init__(); s.t=[]; s.on=False\n"
                                "    def handle_starttag(s,t,a): s.on = s.on or t=='body'\n"
                                "    def handle_data(s,d):\n"
                                "        if s.on: s.t.append(d)\n"
                                "p=P(); p.feed(open(sys.argv[1],encoding='utf-8').read()); print(' '.join(p.t))",
                                file.string()});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return wordsOf(r.output);
    }
    if (converter == "Converters.Text.Csv") {
        // strict=True makes the reader raise an error on bad quoting, which shows as a non-zero
        // exit code. newline='' leaves line breaks inside quoted cells to the csv module. Cells
        // and rows are joined with spaces, so the layout of the table does not affect the
        // comparison.
        const auto r = runTool({"python3", "-c",
                                "import csv,sys\n"
                                "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8'),strict=True))\n"
                                "print(' '.join(' '.join(r) for r in rows))",
                                file.string()});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return wordsOf(r.output);
    }
    if (converter == "Converters.Text.Excel2000") {
        // The .xls output is read as spreadsheet XML. ElementTree puts the namespace into each
        // element's name, so Data elements outside that namespace are not found and their words
        // would be missing. Malformed XML raises an error and fails the exit code check; an empty
        // cell has no text and counts as ''.
        const auto r = runTool({"python3", "-c",
                                "import sys, xml.etree.ElementTree as E\n"
                                "ns='{urn:schemas-microsoft-com:office:spreadsheet}'\n"
                                "t=E.parse(sys.argv[1])\n"
                                "print(' '.join(d.text or '' for d in t.iter(ns+'Data')))",
                                file.string()});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return wordsOf(r.output);
    }
    // Other converters are read as plain text. A new format with markup of its own needs a branch
    // above, otherwise its markup would be compared as words.
    return wordsOf(kf::core::readFile(file));
}

// The type sizes an RTF file gives its paragraphs ("\\fsN", in half points).
std::set<std::string> rtfSizes(const std::string& rtf)
{
    // A set, because the tests ask which sizes occur and not how often. "\fs24" gives "24",
    // meaning 12 points.
    std::set<std::string> sizes;
    for (size_t at = 0; (at = rtf.find("\\fs", at)) != std::string::npos; ++at) {
        // Skips the three characters of "\fs" and then takes the digits. A longer control word
        // that begins the same way, such as "\fswiss", has no digits there and would add an empty
        // string to the set.
        size_t end = at + 3;
        while (end < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[end]))) ++end;
        sizes.insert(rtf.substr(at + 3, end - at - 3));
    }
    return sizes;
}

// "No formatting" (output level 1) writes the words at one plain size; every other level keeps the sizes
// the recogniser measured. Either way the words are the same.
TEST_F(OcrSdk, RtfKeepsTheRecognisedSizesUnlessTheOutputLevelAsksForNoFormatting)
{
    // One file serves all four levels, so a difference in sizes or words can come only from the
    // output level.
    const fs::path tiff = m_work / "sizes.tif";
    writePageFile(tiff, PageFormat::Group4Tiff, ColourMode::Bitonal, {21}, false, kPageHeight);
    struct Case { const char* why; std::int32_t level; bool keepsSizes; };
    const Case cases[] = {
        {"automatic", 0, true},
        {"no formatting", 1, false},
        {"retain fonts and paragraphs", 2, true},
        {"true page", 3, true},
    };
    std::vector<std::string> firstWords;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The level is a setting of set 0, the one the conversion below uses, and it stays in
        // force until it is changed again. That is why the test ends by putting 0 back.
        ASSERT_EQ(sdk().setInt(0, "Output.Level", c.level), REC_OK) << sdk().lastErrorText();
        const fs::path rtf = m_work / ("sizes" + std::to_string(c.level) + ".rtf");
        ASSERT_EQ(sdk().convert(0, {tiff}, rtf, "Converters.Text.RTF2000"), REC_OK) << sdk().lastErrorText();
        const auto sizes = rtfSizes(kf::core::readFile(rtf));
        // The size-keeping levels are only required to differ from a lone "24"; which sizes they
        // write is left open. The plain level must give exactly that one size.
        if (c.keepsSizes) EXPECT_NE(sizes, std::set<std::string>{"24"}) << "fixture: the recognised sizes are not all 12 points";
        else EXPECT_EQ(sizes, std::set<std::string>{"24"});
        const auto words = wordsThroughReader(rtf, "Converters.Text.RTF2000");
        ASSERT_GT(words.size(), 5u) << "fixture: the page carries text";
        // The first case, "automatic", supplies the reference and is trivially equal to itself;
        // the other three levels are compared with it. The size check above guarantees words is
        // not empty, so the reference is set once.
        if (firstWords.empty()) firstWords = words;
        EXPECT_EQ(words, firstWords);
    }
    // Puts back the automatic level, the value the first case started from.
    ASSERT_EQ(sdk().setInt(0, "Output.Level", 0), REC_OK);
}

// The plain text output is the reference for the other formats, not the drawn words. Recognition
// mistakes are then the same on both sides, and the markup formats can be compared word for word
// and in order; a difference points to the writer, for instance to its escaping.
TEST_F(OcrSdk, WritesAThreePageG4TiffInEveryTextFormatWithTheSameWords)
{
    const fs::path tiff = m_work / "three.tif";
    writePageFile(tiff, PageFormat::Group4Tiff, ColourMode::Bitonal, {11, 12, 13}, false, kPageHeight);
    const fs::path textFile = m_work / "three.txt";
    ASSERT_EQ(sdk().convert(0, {tiff}, textFile, "Converters.Text.Text"), REC_OK) << sdk().lastErrorText();
    const auto words = wordsOf(kf::core::readFile(textFile));
    // Without this floor, a recogniser that returned nothing would let every format pass by
    // agreeing on an empty list.
    ASSERT_GT(words.size(), 20u) << "fixture: the pages carry text";

    struct Case { const char* converter; const char* name; };
    const Case cases[] = {
        {"Converters.Text.RTF2000", "three.rtf"}, {"Converters.Text.Word2000", "three.doc"},
        {"Converters.Text.Html40", "three.htm"},  {"Converters.Text.Csv", "three.csv"},
        {"Converters.Text.Excel2000", "three.xls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.converter);
        const fs::path output = m_work / c.name;
        ASSERT_EQ(sdk().convert(0, {tiff}, output, c.converter), REC_OK) << sdk().lastErrorText();
        // Exact equality, order included. The PDF further down gets the looser sorted comparison.
        EXPECT_EQ(wordsThroughReader(output, c.converter), words);
    }
    const std::string rtf = kf::core::readFile(m_work / "three.rtf");
    // RTF breaks stand between pages, so three pages have two.
    size_t pageBreaks = 0;
    for (size_t at = 0; (at = rtf.find("\\page", at)) != std::string::npos; ++at) ++pageBreaks;
    EXPECT_EQ(pageBreaks, 2u);
    const std::string html = kf::core::readFile(m_work / "three.htm");
    // In HTML each page has a container of its own, so three pages give three. The search text
    // stops before the closing bracket, which leaves room for further attributes in the tag.
    size_t divisions = 0;
    for (size_t at = 0; (at = html.find("<div class=\"page\"", at)) != std::string::npos; ++at) ++divisions;
    EXPECT_EQ(divisions, 3u);

    // The text PDF: a page per page, the words as text in an embedded font. A PDF reader orders words by
    // their places, not by the recogniser's paragraphs, so the words are compared in sorted order.
    const fs::path pdf = m_work / "three.pdf";
    ASSERT_EQ(sdk().convert(0, {tiff}, pdf, "Converters.Text.PDF"), REC_OK) << sdk().lastErrorText();
    const auto info = runTool({"pdfinfo", pdf.string()});
    // The label has six characters. The 12 characters after it cover the column padding and a
    // one-digit count, and the first word in that window is the count.
    const auto pagesAt = info.output.find("Pages:");
    ASSERT_NE(pagesAt, std::string::npos) << info.output;
    EXPECT_EQ(wordsOf(info.output.substr(pagesAt + 6, 12)).front(), "3") << info.output;
    const auto text = runTool({"pdftotext", pdf.string(), "-"});
    ASSERT_EQ(text.exitCode, 0) << text.output;
    // A sorted copy, so that words keeps its reading order. The ratio replaces equality because a
    // PDF reader may split or join a few words differently.
    auto sortedWords = words;
    auto pdfWords = wordsOf(text.output);
    std::sort(sortedWords.begin(), sortedWords.end());
    std::sort(pdfWords.begin(), pdfWords.end());
    EXPECT_GE(wordRatio(sortedWords, pdfWords), kMinWordRatio);
    const auto fonts = runTool({"pdffonts", pdf.string()});
    EXPECT_NE(fonts.output.find("DejaVuSans"), std::string::npos) << fonts.output;
    // pdffonts pads its yes/no columns with spaces, so this pattern matches a "no" in any of them
    // and not only in the embedding column.
    EXPECT_EQ(fonts.output.find(" no  "), std::string::npos) << "every font embedded: " << fonts.output;
}

// Group 4 keeps a bitonal page's pixels exactly and a 300 dpi rendering of a 300 dpi page maps them one
// to one: a PSNR of 30 dB allows one pixel in a thousand to differ (black against white), for edge rounding.
constexpr double kMinRenderPsnr = 30;

// Checks the two layers separately: pdftotext for the words, then the image and font lists for how
// each layer is stored, and finally a rendering of one page against its scan. Both compatibility
// values go through the same checks, and the PDF/A one gets a validator on top.
TEST_F(OcrSdk, SearchablePdfLaysEachPagesPictureOverItsInvisibleWords)
{
    const fs::path tiff = m_work / "three.tif";
    const auto lines = writePageFile(tiff, PageFormat::Group4Tiff, ColourMode::Bitonal, {14, 15, 16}, false, kPageHeight);
    ASSERT_EQ(kf::image::imagePageCount(tiff), 3) << "fixture: one file of three pages";
    // Unlike the text formats test, the reference here is the drawn words of all three pages. They
    // are sorted once, since each case sorts its own words the same way.
    auto truth = groundTruthWords(lines[0]);
    for (std::size_t p = 1; p < lines.size(); ++p)
        for (auto& w : groundTruthWords(lines[p])) truth.push_back(w);
    std::sort(truth.begin(), truth.end());
    struct Case { const char* why; std::int32_t compatibility; const char* name; bool isPdfA; };
    const Case cases[] = {
        {"PDF 1.4 by default", 0, "searchable.pdf", false},
        {"Compatibility 8 is PDF/A-1b", 8, "archive.pdf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(sdk().setInt(0, "Converters.Text.PDFImageOnText.Compatibility", c.compatibility), REC_OK);
        const fs::path pdf = m_work / c.name;
        ASSERT_EQ(sdk().convert(0, {tiff}, pdf, "Converters.Text.PDFImageOnText"), REC_OK) << sdk().lastErrorText();
        // The words come back from the invisible layer; a reader orders them by place, so they are sorted.
        const auto text = runTool({"pdftotext", pdf.string(), "-"});
        ASSERT_EQ(text.exitCode, 0) << text.output;
        auto words = wordsOf(text.output);
        std::sort(words.begin(), words.end());
        EXPECT_GE(wordRatio(truth, words), kMinWordRatio);
        const auto images = pdfImages(pdf);
        // An ASSERT, because the loop below indexes three entries. The count also shows that no
        // page's picture was split into several images.
        ASSERT_EQ(images.size(), 3u) << "one picture per page";
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(images[p].page, p + 1);
            EXPECT_EQ(images[p].encoding, "ccitt") << "bitonal pages stay Group 4";
        }
        const auto fonts = pdfFonts(pdf);
        // A second entry would mean that a page brought its own copy of the font or that visible
        // text was drawn in another one.
        ASSERT_EQ(fonts.size(), 1u) << "one font shared by the pages";
        EXPECT_EQ(fonts[0].name, "GlyphLessFont");
        EXPECT_EQ(fonts[0].type, "CID TrueType");
        EXPECT_EQ(fonts[0].encoding, "Identity-H");
        EXPECT_TRUE(fonts[0].isEmbedded);
        // qpdf gives a non-zero exit code for warnings as well as errors, so a file it had to
        // repair also fails.
        const auto check = runTool({"qpdf", "--check", pdf.string()});
        EXPECT_EQ(check.exitCode, 0) << check.output;
        if (c.isPdfA) {
            const auto pdfa = runTool({"/usr/bin/python3", KF_PDFA_CHECK, pdf.string()});
            EXPECT_EQ(pdfa.exitCode, 0) << pdfa.output;
        }
    }
    // Later conversions with set 0 would otherwise go on writing PDF/A.
    ASSERT_EQ(sdk().setInt(0, "Converters.Text.PDFImageOnText.Compatibility", 0), REC_OK);

    // The second page rendered at the scan's resolution looks like the scan.
    const auto render = runTool({"pdftocairo", "-png", "-gray", "-r", "300", "-f", "2", "-l", "2", "-singlefile",
                                 (m_work / "searchable.pdf").string(), (m_work / "render").string()});
    // With -singlefile the tool adds no page number to the name, so the picture is exactly
    // render.png; both the read below and the final folder check depend on that name.
    ASSERT_EQ(render.exitCode, 0) << render.output;
    const auto rendered = kf::image::toGrey(kf::image::readImage(m_work / "render.png"));
    // The page index of readImage counts from 0, while the -f and -l options of the renderer count
    // from 1. Index 1 and page 2 are therefore the same sheet.
    const auto scanned = kf::image::toGrey(kf::image::readImage(tiff, 1));
    // The sizes must match before pixels are compared. This also shows that the PDF page has the
    // scan's physical size, as another size would give a different pixel count at 300 dpi.
    ASSERT_EQ(rendered.width(), scanned.width());
    ASSERT_EQ(rendered.height(), scanned.height());
    // For black against white the PSNR is -10 times the base-10 logarithm of the share of
    // differing pixels: 0.001 gives 30 dB and just passes, 0.01 gives 20 dB and fails. A picture
    // shifted against its page would fall far below the floor.
    EXPECT_GE(kf::image::testing::psnr(rendered, scanned), kMinRenderPsnr);
    // render.png was made by this test, the two PDFs and the TIFF by the calls above. Any other
    // name is something a conversion left behind.
    EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"three.tif", "searchable.pdf", "archive.pdf", "render.png"}))
        << "no work folder or page picture left";
}

// A progress callback that answers "stop" at the first report of a recognition step.
RECERR stopAtRecognition(const REC_PROGRESS* progress, void* seen)
{
    // seen must point to an int that lives as long as the callback is registered. Every report is
    // counted, including those of steps before recognition, which are answered with 0 so that the
    // conversion continues.
    ++*static_cast<int*>(seen);
    return progress->step >= 2 ? REC_STOPPED : 0;
}

// Ends a conversion early in two ways, by the callback and by the page limit. Each must return its
// own code and leave the folder as it was, and afterwards a normal conversion must succeed.
TEST_F(OcrSdk, StopAtTheFirstPercentOrAPagePastItsLimitLeavesNoOutputAndTheEngineServesTheNext)
{
    const fs::path page = m_work / "page.png";
    writePageFile(page, PageFormat::Png, ColourMode::Grey, {21}, false, kPageHeight);

    int reports = 0;
    ASSERT_EQ(sdk().setCBProgMon(&stopAtRecognition, &reports), REC_OK);
    EXPECT_EQ(sdk().convert(0, {page}, m_work / "stopped.txt", "Converters.Text.Text"), REC_STOPPED);
    // Shows that the stop came through the callback and that the user pointer reached it.
    EXPECT_GT(reports, 0);
    // The callback holds the address of a local variable, so it has to be unregistered before the
    // test returns; the conversions below must also run without being stopped.
    ASSERT_EQ(sdk().setCBProgMon(nullptr, nullptr), REC_OK);
    EXPECT_EQ(filesIn(m_work), std::set<fs::path>{"page.png"}) << "no output, no companion, no work file";

    // A page limit far below a page's recognition time: the page fails, nothing is written.
    ASSERT_EQ(sdk().quitPlus(), REC_OK);
    // The limit is in milliseconds. It is changed while the engine is stopped, and initPlus then
    // starts the engine with it.
    ASSERT_EQ(sdk().setInt(0, "Kernel.PageTimeLimit", 1), REC_OK);
    ASSERT_EQ(sdk().initPlus(nullptr, nullptr), REC_OK);
    EXPECT_EQ(sdk().convert(0, {page}, m_work / "late.txt", "Converters.Text.Text"), REC_ERR_TIME_LIMIT);
    EXPECT_EQ(filesIn(m_work), std::set<fs::path>{"page.png"});

    ASSERT_EQ(sdk().quitPlus(), REC_OK);
    // 120000 ms is two minutes, the value the other tests in this suite also put back.
    ASSERT_EQ(sdk().setInt(0, "Kernel.PageTimeLimit", 120000), REC_OK);
    ASSERT_EQ(sdk().initPlus(nullptr, nullptr), REC_OK);
    ASSERT_EQ(sdk().convert(0, {page}, m_work / "next.txt", "Converters.Text.Text"), REC_OK) << sdk().lastErrorText();
    EXPECT_FALSE(wordsOf(kf::core::readFile(m_work / "next.txt")).empty());
}

// Uses the single steps open, load and recognise instead of convert, because recognize returns
// while the page is still with its worker. Only so can quitPlus be called on an engine that is
// busy with a page.
TEST_F(OcrSdk, StoppingTheEngineGivesUpAWorkerStuckInAPage)
{
    const fs::path page = m_work / "page.png";
    writePageFile(page, PageFormat::Png, ColourMode::Grey, {22}, false, 600);
    const fs::path script = m_root.path() / "faults";
    // Plants a hang for the first page. The script is read when the engine starts, so the variable
    // has to be set before initPlus and may be cleared straight after it.
    kf::testing::writeTestFile(script, "hang 1\n");
    ::setenv("KF_OCRSDK_FAULTS", script.c_str(), 1);
    ASSERT_EQ(sdk().quitPlus(), REC_OK);
    // Limit and grace together make 1.5 seconds. With the values put back at the end, 120000 and
    // 5000, the stop below could take just over two minutes.
    ASSERT_EQ(sdk().setInt(0, "Kernel.PageTimeLimit", 1000), REC_OK);
    ASSERT_EQ(sdk().setInt(0, "Kernel.PageTimeLimitGrace", 500), REC_OK);
    ASSERT_EQ(sdk().initPlus(nullptr, nullptr), REC_OK);
    ::unsetenv("KF_OCRSDK_FAULTS");
    HIMGFILE file = nullptr;
    HPAGE loaded = nullptr;
    ASSERT_EQ(sdk().openImgFile(page.c_str(), &file, 0, 0), REC_OK);
    ASSERT_EQ(sdk().loadImg(0, file, &loaded, -1), REC_OK);
    ASSERT_EQ(sdk().recognize(0, loaded, nullptr), REC_OK) << "handed to a worker, which never comes back";
    // Stopping cancels the page, which the stuck worker ignores: past the page's limit and grace the engine
    // stops without it instead of waiting for ever.
    EXPECT_EQ(sdk().quitPlus(), REC_OK);
    // Both handles are released only after the engine has stopped, so the page is still held
    // during the stop while the worker is stuck in it.
    sdk().freeImg(loaded);
    sdk().closeImgFile(file);
    ASSERT_EQ(sdk().setInt(0, "Kernel.PageTimeLimit", 120000), REC_OK);
    ASSERT_EQ(sdk().setInt(0, "Kernel.PageTimeLimitGrace", 5000), REC_OK);
    // The variable has been cleared by now, so this start plants no hang and the same page can be
    // read to the end.
    ASSERT_EQ(sdk().initPlus(nullptr, nullptr), REC_OK);
    EXPECT_EQ(sdk().convert(0, {page}, m_work / "next.txt", "Converters.Text.Text"), REC_OK) << sdk().lastErrorText();
}

RECERR abortWhileWaiting(const REC_PROGRESS* progress, void*)
{
    // abort ends the process on the spot: no destructors and no exit handlers run, so no tidying
    // code of the SDK gets a chance. Step 2 is the same threshold that stopAtRecognition uses.
    if (progress->step >= 2) std::abort();
    return 0;
}

TEST_F(OcrSdk, AnAbortDuringConversionLeavesNeitherOutputNorCompanion)
{
    const fs::path page = m_work / "page.png";
    writePageFile(page, PageFormat::Png, ColourMode::Grey, {22}, false, kPageHeight);
    const fs::path output = m_work / "aborted.txt";
    // The child loads its own engine: the death test runs it in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The "threadsafe" style starts the test program again and runs this test from its top, so the
    // set-up above happens in the child too. The final exit is reached only if the callback never
    // aborted, and then the check for SIGABRT fails.
    EXPECT_EXIT(
        {
            Sdk child(op16Folder());
            child.initPlus(nullptr, nullptr);
            child.setCBProgMon(&abortWhileWaiting, nullptr);
            child.convert(0, {page}, output, "Converters.Text.Text");
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
    for (const auto& name : filesIn(m_work)) {
        EXPECT_TRUE(name == "page.png" || name == "aborted.txt.opd") << "left behind: " << name;
    }
}

// Linux lists one folder per thread of the process under /proc/self/task. The count includes the
// calling thread, so callers take a count beforehand and use the difference.
int threadCount()
{
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}));
}

// Tesseract opens OpenMP teams inside a recognition; with an engine on every worker those teams would run
// the workers times the cores' threads. Each worker switches teams off in the runtime Tesseract runs on, so
// a recognition adds its worker thread and nothing else.
TEST_F(OcrSdk, ARecognitionRunsOnItsWorkerAloneWithoutOpenMpTeams)
{
    const fs::path page = m_work / "page.png";
    writePageFile(page, PageFormat::Png, ColourMode::Grey, {24}, false, 600);
    // A fresh process: no worker of an earlier test is running or ending.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first count is taken after the fixture has loaded the SDK, so threads that already exist
    // drop out of the difference. The worker must still be alive after convert to be counted. Exit
    // codes 2 and 3 name the call that failed and 1 a wrong count. The exit code makes the count
    // exact, as the pattern alone would also match "10".
    EXPECT_EXIT(
        {
            const int before = threadCount();
            if (sdk().setInt(0, "Kernel.Workers", 1) != REC_OK) std::exit(2);
            if (sdk().convert(0, {page}, m_work / "page.txt", "Converters.Text.Text") != REC_OK) std::exit(3);
            const int added = threadCount() - before;
            std::fprintf(stderr, "threads added: %d\n", added);
            std::exit(added == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "threads added: 1");
}

// An engine start costs as much as a page: a document of one page starts one engine, whatever the worker
// limit, and a document of more pages gets more engines, never more than the limit.
TEST_F(OcrSdk, EnginesStartForThePagesInFlightUpToTheWorkerLimit)
{
    // Seeds 30 to 35 give six different pages, twice the limit of three workers set below.
    std::vector<fs::path> pages;
    for (unsigned seed = 30; seed < 36; ++seed) {
        pages.push_back(m_work / ("page" + std::to_string(seed) + ".png"));
        writePageFile(pages.back(), PageFormat::Png, ColourMode::Grey, {seed}, false, 600);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both differences are taken from the same first count, so the second is the total number of
    // engines and not the number added for the six pages. How many start depends on timing, hence
    // the range of 2 to 3; the exit code checks that range, while the pattern covers only the
    // first half of the message.
    EXPECT_EXIT(
        {
            const int before = threadCount();
            if (sdk().setInt(0, "Kernel.Workers", 3) != REC_OK) std::exit(2);
            if (sdk().convert(0, {pages[0]}, m_work / "one.txt", "Converters.Text.Text") != REC_OK) std::exit(3);
            const int forOnePage = threadCount() - before;
            if (sdk().convert(0, pages, m_work / "six.txt", "Converters.Text.Text") != REC_OK) std::exit(4);
            const int forSixPages = threadCount() - before;
            std::fprintf(stderr, "engines: %d for one page, %d for six\n", forOnePage, forSixPages);
            std::exit(forOnePage == 1 && forSixPages >= 2 && forSixPages <= 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "engines: 1 for one page");
}

// Each case restarts the engine with a new fault script, expects the planted error and an
// unchanged folder, and then converts the same page without a restart. That second conversion
// shows that the engine outlived the fault.
TEST_F(OcrSdk, PlantedFaultsFailTheDocumentLeaveNothingAndTheEngineGoesOn)
{
    const fs::path page = m_work / "page.png";
    writePageFile(page, PageFormat::Png, ColourMode::Grey, {23}, false, kPageHeight);
    const fs::path scratch = m_work / "scratch";
    // The hanging page costs its limit and the grace; a page that is recognised has a limit far above the
    // time a page takes on a loaded machine, so that only the planted hang runs into a limit.
    constexpr int kHangLimitMs = 15000;
    // Ten minutes. The hang case costs about 15.5 seconds, its limit of 15000 ms plus the grace of
    // 500 ms set below.
    constexpr int kPageLimitMs = 600000;
    struct Case { const char* why; std::string script; RECERR code; int limitMs; };
    // The third script names a scratch folder that does not exist yet. It is created after the
    // failed conversion, and that is what ends this fault; the first two faults apply to the first
    // page or call only.
    const Case cases[] = {
        {"a page that never comes back is abandoned after its limit and grace", "hang 1\n", REC_ERR_TIME_LIMIT, kHangLimitMs},
        {"a planted answer of the first recognise call", "call kRecRecognize 1 0x80040009\n", REC_ERR_RECOGNITION, kPageLimitMs},
        {"document creation while the scratch folder is missing", "scratch " + scratch.string() + "\n", REC_ERR_FILE, kPageLimitMs},
    };
    // The script lies outside m_work, otherwise it would show up in the folder checks below.
    const fs::path script = m_root.path() / "faults";
    ::setenv("KF_OCRSDK_FAULTS", script.c_str(), 1);
    ASSERT_EQ(sdk().setInt(0, "Kernel.PageTimeLimitGrace", 500), REC_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Must be written before initPlus, which reads it; a script written later would not count
        // until the next start.
        kf::testing::writeTestFile(script, c.script);
        ASSERT_EQ(sdk().quitPlus(), REC_OK);
        ASSERT_EQ(sdk().setInt(0, "Kernel.PageTimeLimit", c.limitMs), REC_OK);
        ASSERT_EQ(sdk().initPlus(nullptr, nullptr), REC_OK);   // reads the script
        EXPECT_EQ(sdk().convert(0, {page}, m_work / "faulty.txt", "Converters.Text.Text"), c.code);
        EXPECT_EQ(filesIn(m_work), std::set<fs::path>{"page.png"});
        // The same engine serves the next document once the fault has passed, its page under the long limit.
        fs::create_directories(scratch);
        // The hang case started with the short limit. Without this line its second conversion
        // would also run under 15 seconds and could fail on a busy machine.
        ASSERT_EQ(sdk().setInt(0, "Kernel.PageTimeLimit", kPageLimitMs), REC_OK);
        ASSERT_EQ(sdk().convert(0, {page}, m_work / "next.txt", "Converters.Text.Text"), REC_OK) << sdk().lastErrorText();
        fs::remove(m_work / "next.txt");
        // Both removals return the folder to page.png alone, and the scratch case needs its folder
        // missing again. fs::remove throws on a folder that is not empty, so a file left in
        // scratch fails the test here.
        fs::remove(scratch);
    }
    ::unsetenv("KF_OCRSDK_FAULTS");
    ASSERT_EQ(sdk().quitPlus(), REC_OK);
    // Restarts without the fault variable, so no planted fault outlives this test.
    ASSERT_EQ(sdk().setInt(0, "Kernel.PageTimeLimit", 120000), REC_OK);
    ASSERT_EQ(sdk().initPlus(nullptr, nullptr), REC_OK);
}

// One missing language is enough for a refusal, although "eng" is present. The conversion must not
// quietly go on with the languages it has.
TEST_F(OcrSdk, RefusesALanguageThatIsNotInstalled)
{
    const fs::path page = m_work / "page.png";
    writePageFile(page, PageFormat::Png, ColourMode::Grey, {24}, false, 600);
    HSETTING languages = nullptr;
    ASSERT_EQ(sdk().settingGetHandle(nullptr, "Kernel.Languages", &languages, nullptr), REC_OK);
    ASSERT_EQ(sdk().quitPlus(), REC_OK);
    ASSERT_EQ(sdk().settingSetString(0, languages, "eng+qqq"), REC_OK);
    // Starting with an unknown language still succeeds; the refusal comes from the conversion.
    ASSERT_EQ(sdk().initPlus(nullptr, nullptr), REC_OK);
    EXPECT_EQ(sdk().convert(0, {page}, m_work / "out.txt", "Converters.Text.Text"), REC_ERR_LANGUAGE);
    EXPECT_EQ(filesIn(m_work), std::set<fs::path>{"page.png"});

    ASSERT_EQ(sdk().quitPlus(), REC_OK);
    // The handle was fetched before the first stop and is used again here: it stays valid across
    // quitPlus and initPlus.
    ASSERT_EQ(sdk().settingSetString(0, languages, "eng"), REC_OK);
    ASSERT_EQ(sdk().initPlus(nullptr, nullptr), REC_OK);
    EXPECT_EQ(sdk().convert(0, {page}, m_work / "out.txt", "Converters.Text.Text"), REC_OK) << sdk().lastErrorText();
}

// The two cut files keep their beginning, so they still look like a PNG and a TIFF and fail only
// when their contents are read. The empty file and the plain text fail at recognising the format.
TEST_F(OcrSdk, DamagedPageFilesGiveAnImageError)
{
    const fs::path good = m_work / "good.tif";
    writePageFile(good, PageFormat::Group4Tiff, ColourMode::Bitonal, {31}, false, 600);
    const std::string tiff = kf::core::readFile(good);
    const fs::path png = m_work / "good.png";
    writePageFile(png, PageFormat::Png, ColourMode::Grey, {31}, false, 600);
    const std::string pngBytes = kf::core::readFile(png);
    struct Case { const char* why; std::string bytes; };
    const Case cases[] = {
        {"empty file", ""},
        {"not an image", "plain text, no picture"},
        {"PNG cut in its pixel data", pngBytes.substr(0, pngBytes.size() / 2)},
        {"TIFF cut in its page data", tiff.substr(0, tiff.size() / 3)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The names have no extension, so nothing in them hints at the format.
        const fs::path file = m_work / ("damaged" + std::to_string(n++));
        kf::testing::writeTestFile(file, c.bytes);
        const fs::path output = m_work / "damaged.txt";
        // All four kinds of damage give the same code. The error text must be filled in too, and
        // no output may exist, not even an empty one.
        EXPECT_EQ(sdk().convert(0, {file}, output, "Converters.Text.Text"), REC_ERR_IMAGE);
        EXPECT_FALSE(sdk().lastErrorText().empty());
        EXPECT_FALSE(fs::exists(output));
    }
}

// Writes values into settings set 5, saves that set and loads the file into set 6. The values read
// from set 6 can then have come only through the file.
TEST_F(OcrSdk, SettingsRoundTripThroughTheirFileAndAnEmptyFileSaysSo)
{
    // The first three settings are looked up by name here; a failed lookup is reported with the
    // name and yields a null handle.
    auto handle = [&](const char* name) {
        HSETTING h = nullptr;
        EXPECT_EQ(sdk().settingGetHandle(nullptr, name, &h, nullptr), REC_OK) << name;
        return h;
    };
    const HSETTING spell = handle("Kernel.Spell");
    const HSETTING share = handle("Kernel.BlankDarkShare");
    const HSETTING converter = handle("Output.Converter");
    ASSERT_EQ(sdk().settingSetInt(5, spell, 1), REC_OK);
    // 0.25 has an exact binary form, so it can come back from the file unchanged and be compared
    // with equality below.
    ASSERT_EQ(sdk().settingSetDouble(5, share, 0.25), REC_OK);
    // The format is set through its own call but read back through the Output.Converter handle,
    // which shows that both reach the same setting.
    ASSERT_EQ(sdk().setOutputFormat(5, "Converters.Text.Html40"), REC_OK);
    // Kernel.Spell holds an integer. The refused string must not disturb it, as the value 1 read
    // back from set 6 confirms.
    EXPECT_NE(sdk().settingSetString(5, spell, "text"), REC_OK) << "a value of another type is refused";
    HSETTING unknown = nullptr;
    EXPECT_EQ(sdk().settingGetHandle(nullptr, "Kernel.NoSuchSetting", &unknown, nullptr), REC_ERR_UNKNOWN_SETTING);

    const fs::path file = m_work / "ocr.ini";
    ASSERT_EQ(sdk().settingSave(5, 0, file.c_str(), 0), REC_OK);
    EXPECT_EQ(filesIn(m_work), std::set<fs::path>{"ocr.ini"}) << "saved through a companion that is gone";
    ASSERT_EQ(sdk().settingLoad(6, file.c_str()), REC_OK) << sdk().lastErrorText();
    std::int32_t spellValue = 0;
    double shareValue = 0;
    char name[64] = {};
    EXPECT_EQ(sdk().settingGetInt(6, spell, &spellValue), REC_OK);
    EXPECT_EQ(sdk().settingGetDouble(6, share, &shareValue), REC_OK);
    EXPECT_EQ(sdk().settingGetString(6, converter, name, sizeof name), REC_OK);
    EXPECT_EQ(spellValue, 1);
    EXPECT_EQ(shareValue, 0.25);
    EXPECT_STREQ(name, "Converters.Text.Html40");

    // In the "unknown name" case a valid Kernel.Spell=0 stands before the bad line. A loader that
    // applied lines as it read them would leave 0 behind, so the 1 expected after each case shows
    // that a file is taken whole or not at all.
    struct Case { const char* why; const char* bytes; RECERR code; };
    const Case cases[] = {
        {"empty file", "", REC_SETTINGS_FILE_EMPTY},
        {"no settings section", "[Other]\nKernel.Spell=0\n", REC_SETTINGS_FILE_EMPTY},
        {"unknown name", "[Settings]\nKernel.Spell=0\nKernel.Bogus=1\n", REC_ERR_SETTINGS_FILE},
        {"number that is none", "[Settings]\nKernel.Spell=yes\n", REC_ERR_SETTINGS_FILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kf::testing::writeTestFile(file, c.bytes);
        EXPECT_EQ(sdk().settingLoad(6, file.c_str()), c.code);
        EXPECT_EQ(sdk().settingGetInt(6, spell, &spellValue), REC_OK);
        EXPECT_EQ(spellValue, 1) << "a refused file changes nothing";
    }
    // A missing file gives the same answer as an empty one, not a file error.
    EXPECT_EQ(sdk().settingLoad(6, (m_work / "missing.ini").c_str()), REC_SETTINGS_FILE_EMPTY);
}

// A plain TEST, because it loads both flavours itself, side by side, and looks only at their
// exported names. The Rec names are looked up in recApi and the kRec names in kernel.
TEST(OcrSdkFlavours, Op16ExportsTheATwinsAndOp15ThePlainNamesOnly)
{
    const Sdk op16(op16Folder());
    const Sdk op15(op15Folder());
    // Checked first, since a library that failed to load would make the lookups below meaningless.
    ASSERT_TRUE(op16.isComplete());
    ASSERT_TRUE(op15.isComplete());
    for (const char* name : {"RecInitPlusA", "RecCreateDocA", "RecConvert2DocA", "RecSetOutputFormatA"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(GetProcAddress(op16.recApi, name), nullptr);
        EXPECT_EQ(GetProcAddress(op15.recApi, name), nullptr);
    }
    for (const char* name : {"kRecOpenImgFileA", "kRecRecognizeA", "kRecSettingSaveA", "kRecSettingLoadA"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(GetProcAddress(op16.kernel, name), nullptr);
        EXPECT_EQ(GetProcAddress(op15.kernel, name), nullptr);
    }
}

} // namespace
