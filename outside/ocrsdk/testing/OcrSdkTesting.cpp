/*
 * Drives the OCR engine through function pointers looked up at run time, makes pages with known
 * text to feed it, and reads back what came out with command-line tools. An Sdk is constructed
 * first and checked with isComplete, because its other methods call the pointers without testing
 * them; convert leaves initPlus and quitPlus to the caller. writePageFile draws pages and returns
 * the text they hold, and wordsOf and wordRatio compare such text with recognised text. The PDF
 * and Tesseract readers turn tool output into plain records, with word boxes in points so that
 * overlapShare and edgeOffset can compare boxes from either source. Sdk methods report failure by
 * the engine's code, while the helpers that run a tool throw std::runtime_error on a non-zero exit
 * code.
 */
#include "outside/ocrsdk/testing/OcrSdkTesting.h"

#include "outside/virtualscanner/PageGenerator.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/image/ImageFile.h"
#include "platform/image/TiffWriter.h"
#include "platform/image/testing/ImageTesting.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace kf::ocrsdk::testing {

namespace fs = std::filesystem;
using kf::devicekit::ColourMode;

namespace {

// F is deduced from the member passed in, so the address takes the signature the interface header
// declares for that entry. The cast itself checks nothing: name and member have to belong
// together.
template <typename F> void resolve(HMODULE library, const char* name, F& entry)
{
    entry = reinterpret_cast<F>(GetProcAddress(library, name));
}

// Draws the page that seed determines and converts it row by row to 24, 8 or 1 bits per pixel for
// colour, grey or bitonal. The width is fixed at 2550 pixels, which is 8.5 inches at the 300 dpi
// set on the bitmap.
kf::image::Bitmap renderSide(ColourMode mode, unsigned seed, bool blank, int height)
{
    kf::virtualscanner::PageSpec spec;
    spec.width = 2550;
    spec.height = height;
    spec.seed = seed;
    spec.sheet = static_cast<int>(seed);
    spec.blank = blank;
    const auto page = kf::virtualscanner::RenderedPage::render(spec);
    const int bits = mode == ColourMode::Colour ? 24 : mode == ColourMode::Grey ? 8 : 1;
    kf::image::Bitmap bitmap(page.width(), page.height(), bits);
    bitmap.setResolution(300, 300);
    for (int y = 0; y < page.height(); ++y) page.convertRow(y, mode, bitmap.row(y));
    return bitmap;
}

// The text comes from the page description and not from the picture, so this spec has to be filled
// exactly as in renderSide; a field that differs would give lines the drawn page does not show.
std::vector<std::string> linesOf(ColourMode, unsigned seed, bool blank, int height)
{
    kf::virtualscanner::PageSpec spec;
    spec.width = 2550;
    spec.height = height;
    spec.seed = seed;
    spec.sheet = static_cast<int>(seed);
    spec.blank = blank;
    return kf::virtualscanner::pageContent(spec).textLines;
}

} // namespace

// Entries starting with Rec come from RecAPIPlus and those starting with kRec from KernelAPI. If
// either library fails to load, nothing is resolved and every entry stays null, which isComplete
// then reports.
Sdk::Sdk(const fs::path& folder)
{
    kernel = LoadLibrary((folder / "KernelAPI.so").c_str());
    recApi = LoadLibrary((folder / "RecAPIPlus.so").c_str());
    if (!kernel || !recApi) return;
    resolve(recApi, "RecInitPlus", initPlus);
    resolve(recApi, "RecQuitPlus", quitPlus);
    resolve(recApi, "RecCreateDoc", createDoc);
    resolve(recApi, "RecInsertPage", insertPage);
    resolve(recApi, "RecConvert2Doc", convert2Doc);
    resolve(recApi, "RecCloseDoc", closeDoc);
    resolve(recApi, "RecSetOutputFormat", setOutputFormat);
    resolve(kernel, "kRecOpenImgFile", openImgFile);
    resolve(kernel, "kRecGetImgFilePageCount", getImgFilePageCount);
    resolve(kernel, "kRecLoadImg", loadImg);
    resolve(kernel, "kRecFreeImg", freeImg);
    resolve(kernel, "kRecCloseImgFile", closeImgFile);
    resolve(kernel, "kRecDetectBlankPage", detectBlankPage);
    resolve(kernel, "kRecPreprocessImg", preprocessImg);
    resolve(kernel, "kRecRecognize", recognize);
    resolve(kernel, "kRecSetCBProgMon", setCBProgMon);
    resolve(kernel, "kRecGetLastError", getLastError);
    resolve(kernel, "kRecSettingGetHandle", settingGetHandle);
    resolve(kernel, "kRecSettingSetInt", settingSetInt);
    resolve(kernel, "kRecSettingSetDouble", settingSetDouble);
    resolve(kernel, "kRecSettingSetString", settingSetString);
    resolve(kernel, "kRecSettingGetInt", settingGetInt);
    resolve(kernel, "kRecSettingGetDouble", settingGetDouble);
    resolve(kernel, "kRecSettingGetString", settingGetString);
    resolve(kernel, "kRecSettingSave", settingSave);
    resolve(kernel, "kRecSettingLoad", settingLoad);
}

// An entry added to the struct has to be added here as well as in the constructor, or its absence
// goes unnoticed until it is called.
bool Sdk::isComplete() const
{
    return kernel && recApi && initPlus && quitPlus && createDoc && insertPage && convert2Doc && closeDoc &&
           setOutputFormat && openImgFile && getImgFilePageCount && loadImg && freeImg && closeImgFile && detectBlankPage &&
           preprocessImg && recognize && setCBProgMon && getLastError && settingGetHandle && settingSetInt &&
           settingSetDouble && settingSetString && settingGetInt && settingGetDouble && settingGetString &&
           settingSave && settingLoad;
}

// Settings are addressed by handle, so the name is looked up first; if that fails, its code is
// returned and no value is set.
RECERR Sdk::setInt(std::int32_t sid, const char* name, std::int32_t value) const
{
    HSETTING setting = nullptr;
    if (const RECERR rc = settingGetHandle(nullptr, name, &setting, nullptr); rc != REC_OK) return rc;
    return settingSetInt(sid, setting, value);
}

std::string Sdk::lastErrorText() const
{
    RECERR code = 0;
    // Zeroed so that the result is an empty string if the engine writes no text.
    char text[512] = {};
    getLastError(&code, text, sizeof text);
    return text;
}

// The output format is set before the document is created. Until createDoc succeeds there is
// nothing to release, so those failures return at once; later ones leave the loops by break and
// still reach closeDoc. The code of closeDoc is not looked at, so rc keeps the first failure.
RECERR Sdk::convert(std::int32_t sid, const std::vector<fs::path>& files, const fs::path& output, const char* converter,
                    std::vector<int>* blankPages) const
{
    RECERR rc = setOutputFormat(sid, converter);
    if (rc != REC_OK) return rc;
    HDOC doc = nullptr;
    rc = createDoc(sid, (output.string() + ".opd").c_str(), &doc, 0);
    if (rc != REC_OK) return rc;
    for (const auto& file : files) {
        HIMGFILE image = nullptr;
        // A file that did not open leaves no image to close, so this break skips closeImgFile.
        if ((rc = openImgFile(file.c_str(), &image, 0, 10)) != REC_OK) break;
        std::int32_t count = 0;
        rc = getImgFilePageCount(image, &count);
        for (std::int32_t i = 0; rc == REC_OK && i < count; ++i) {
            HPAGE page = nullptr;
            std::int32_t blank = 0;
            if ((rc = loadImg(sid, image, &page, -1)) != REC_OK) break;
            // The chain stops at the first failing step, and rc holds that step's code. A blank
            // page is still preprocessed and goes into the document, but without recognition.
            if ((rc = detectBlankPage(sid, page, &blank)) == REC_OK && (rc = preprocessImg(sid, page)) == REC_OK && !blank)
                rc = recognize(sid, page, nullptr);
            // Recorded before rc is tested, so a loaded page gets its flag even if a later step
            // fails, while a page that did not load gets none. If the blank test itself fails, the
            // flag is whatever the call left in blank, which starts at 0.
            if (blankPages) blankPages->push_back(blank);
            if (rc == REC_OK) rc = insertPage(sid, doc, page, -1);
            if (rc != REC_OK) freeImg(page); // a page the document did not take is still the caller's
        }
        closeImgFile(image);
        // The inner break only ends the page loop; this one keeps the next file from overwriting
        // the failing code.
        if (rc != REC_OK) break;
    }
    if (rc == REC_OK) rc = convert2Doc(sid, doc, output.c_str());
    closeDoc(sid, doc);
    // With the error_code overload a missing or locked work file raises no exception, and the
    // conversion's result is returned regardless.
    std::error_code ec;
    fs::remove(output.string() + ".opd", ec);
    return rc;
}

// Counts the cores in the process's affinity mask rather than those of the machine: a process
// pinned to 2 of 16 cores gets 2. If the mask cannot be read the answer is 1, so callers can use
// it as a worker count.
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

fs::path op16Folder() { return kf::core::installPrefix() / "share/keyfold4/OP16CSDK"; }
fs::path op15Folder() { return kf::core::installPrefix() / "share/keyfold4/OP15CSDK"; }

std::vector<std::vector<std::string>> writePageFile(const fs::path& file, PageFormat format, ColourMode mode,
                                                    const std::vector<unsigned>& seeds, bool blank, int heightPixels)
{
    std::vector<std::vector<std::string>> lines;
    if (format == PageFormat::Group4Tiff) {
        kf::image::TiffWriter writer(file);
        for (unsigned seed : seeds) {
            // Group 4 compresses only two-level images, so the side is drawn bitonal whatever mode
            // was asked for.
            writer.addPage(renderSide(ColourMode::Bitonal, seed, blank, heightPixels), {kf::image::TiffCompression::Group4});
            lines.push_back(linesOf(mode, seed, blank, heightPixels));
        }
        writer.commit();
        return lines;
    }
    // One image is written here, from the first seed, so seeds must not be empty and the result
    // has a single entry.
    kf::image::WriteOptions options;
    options.format = format == PageFormat::Png ? kf::image::ImageFormat::Png : kf::image::ImageFormat::Bmp;
    kf::image::writeImage(file, renderSide(mode, seeds.front(), blank, heightPixels), options);
    lines.push_back(linesOf(mode, seeds.front(), blank, heightPixels));
    return lines;
}

// Tesseract adds ".txt" to outputBase itself, so the name is passed without it and read back with
// it.
std::vector<std::string> tesseractPages(const fs::path& file, const fs::path& outputBase)
{
    // One OpenMP thread: the same text, without Tesseract's OpenMP teams spinning on a shared machine.
    const auto result = kf::image::testing::runTool({"env", "OMP_THREAD_LIMIT=1", "tesseract", file.string(), outputBase.string()});
    if (result.exitCode != 0) throw std::runtime_error("tesseract failed: " + result.output);
    const std::string text = kf::core::readFile(outputBase.string() + ".txt");
    std::vector<std::string> pages;
    std::string page;
    for (char c : text) {
        // A form feed ends a page, so "A\fB\f" gives "A" and "B", and a page without text stays in
        // the list as an empty string, keeping indexes in step with the file's pages. Text after
        // the last form feed counts as one more page.
        if (c == '\f') {
            pages.push_back(page);
            page.clear();
        } else {
            page += c;
        }
    }
    if (!page.empty()) pages.push_back(page);
    return pages;
}

std::vector<std::string> wordsOf(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

double wordRatio(const std::vector<std::string>& expected, const std::vector<std::string>& actual)
{
    // The words travel through files, one per line, so their number and characters do not have to
    // fit a command line.
    const fs::path folder = kf::core::createUniqueFolder("ratio");
    std::string a, b;
    for (const auto& w : expected) a += w + "\n";
    for (const auto& w : actual) b += w + "\n";
    kf::core::writeFileAtomically(folder / "a", a);
    kf::core::writeFileAtomically(folder / "b", b);
    // The ratio is twice the matched elements over the total in both lists. autojunk is off
    // because difflib would otherwise disregard frequent elements in sequences of 200 or more, and
    // common words in a long text would stop counting as matches.
    const auto result = kf::image::testing::runTool(
        {"python3", "-c",
         "import difflib,sys\n"
         "a=open(sys.argv[1]).read().split('\\n'); b=open(sys.argv[2]).read().split('\\n')\n"
         "print(difflib.SequenceMatcher(None, a, b, autojunk=False).ratio())",
         (folder / "a").string(), (folder / "b").string()});
    // Removed before the exit code is tested, so a failed run leaves no folder behind either.
    fs::remove_all(folder);
    if (result.exitCode != 0) throw std::runtime_error("python3 failed: " + result.output);
    return std::stod(result.output);
}

namespace {

// The rows of a tool's table below its line of dashes, split at white space.
std::vector<std::vector<std::string>> tableRows(const std::vector<std::string>& arguments)
{
    const auto result = kf::image::testing::runTool(arguments);
    if (result.exitCode != 0) throw std::runtime_error(arguments.front() + " failed: " + result.output);
    std::istringstream in(result.output);
    std::vector<std::vector<std::string>> rows;
    bool below = false;
    for (std::string line; std::getline(in, line);) {
        // The line of dashes only switches below on and is itself skipped. Output without such a
        // line gives no rows.
        if (!below) {
            below = line.starts_with("---");
            continue;
        }
        if (auto row = wordsOf(line); !row.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

std::vector<PdfImage> pdfImages(const fs::path& pdf)
{
    std::vector<PdfImage> images;
    // The columns are page, number, type, width, height, colour, components, bits and encoding.
    // The encoding, row[8], is moved to second place to match the order of PdfImage's members;
    // rows too short to have it are passed over.
    for (const auto& row : tableRows({"pdfimages", "-list", pdf.string()}))
        if (row.size() > 8)
            images.push_back({std::stoi(row[0]), row[8], row[2], std::stoi(row[3]), std::stoi(row[4]), row[5],
                              std::stoi(row[6]), std::stoi(row[7])});
    return images;
}

std::vector<PdfFont> pdfFonts(const fs::path& pdf)
{
    std::vector<PdfFont> fonts;
    // name, type (one or more words), encoding, emb, sub, uni, object number, generation.
    for (const auto& row : tableRows({"pdffonts", pdf.string()})) {
        if (row.size() < 8) continue;
        const std::size_t n = row.size();
        // The type may be several words, so the columns after it are counted from the end. For "F
        // CID TrueType Identity-H yes yes yes 8 0", n is 9: the encoding is row[3], the embedded
        // flag row[4], and the loop joins row[1] and row[2] to "CID TrueType". The length test
        // above keeps n - 6 from wrapping around.
        PdfFont font{row[0], {}, row[n - 6], row[n - 5] == "yes"};
        for (std::size_t i = 1; i + 6 < n; ++i) font.type += (font.type.empty() ? "" : " ") + row[i];
        fonts.push_back(std::move(font));
    }
    return fonts;
}

std::vector<WordBox> wordBoxes(const fs::path& pdf)
{
    const auto r = kf::image::testing::runTool({"pdftotext", "-bbox", pdf.string(), "-"});
    if (r.exitCode != 0) throw std::runtime_error("pdftotext -bbox " + pdf.string() + ": " + r.output);
    // Groups 1 to 4 are the edges and group 5 the text, which WordBox takes first. The text is
    // kept as the tool writes it, so an entity such as &amp; is not decoded.
    static const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::vector<WordBox> boxes;
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), word), end; it != end; ++it)
        boxes.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return boxes;
}

// Boxes 0 to 10 and 5 to 15 wide, both 0 to 10 high, share 5 x 10 = 50 of 100, giving 0.5; a box
// wholly inside the other gives 1.
double overlapShare(const WordBox& a, const WordBox& b)
{
    const double w = std::min(a.xMax, b.xMax) - std::max(a.xMin, b.xMin);
    const double h = std::min(a.yMax, b.yMax) - std::max(a.yMin, b.yMin);
    // Tested before multiplying, because boxes apart in both directions have two negative extents
    // whose product would be positive. Boxes that merely touch also give 0.
    if (w <= 0 || h <= 0) return 0;
    const double smaller = std::min((a.xMax - a.xMin) * (a.yMax - a.yMin), (b.xMax - b.xMin) * (b.yMax - b.yMin));
    return smaller > 0 ? w * h / smaller : 0;
}

// Only the edges count, not the text: left edges 1 apart and right edges 3 apart, with the rest
// equal, give 3.
double edgeOffset(const WordBox& a, const WordBox& b)
{
    return std::max({std::fabs(a.xMin - b.xMin), std::fabs(a.yMin - b.yMin), std::fabs(a.xMax - b.xMax),
                     std::fabs(a.yMax - b.yMax)});
}

void writeWordPage(const fs::path& file, double degrees)
{
    // 50 pixels at 300 dpi are 50 x 72 / 300 = 12 points. The anchor 'ls' makes y the baseline, so
    // the unturned baselines lie at 200, 300 and so on to 700. The rotation keeps the page's size
    // and fills the uncovered corners with white.
    static const char* const kScript = R"py(
import sys
from PIL import Image, ImageDraw, ImageFont
words = ('Typing bright jelly yolk plight lengthy flying highly jumped ladybug stepping holiday '
         'delightful kingship gladly happily keyboard folding shipyard thoughtful playback daylight '
         'goldfish jockey blight quietly hybrid ghostly legacy kindly backup softly guilty beyond '
         'pathway tightly').split()
font = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 50)
page = Image.new('L', (2480, 900), 255)
draw = ImageDraw.Draw(page)
for row in range(6):
    draw.text((150, 200 + 100 * row), ' '.join(words[6 * row:6 * row + 6]), font=font, fill=0, anchor='ls')
page.rotate(float(sys.argv[2]), resample=Image.BICUBIC, fillcolor=255).save(sys.argv[1], dpi=(300, 300))
)py";
    const auto r = kf::image::testing::runTool({"/usr/bin/python3", "-c", kScript, file.string(), std::to_string(degrees)});
    if (r.exitCode != 0) throw std::runtime_error("the word page cannot be made: " + r.output);
}

std::vector<WordBox> recognisedWordBoxes(const fs::path& file, double dpi)
{
    const auto r = kf::image::testing::runTool({"env", "OMP_THREAD_LIMIT=1", "tesseract", file.string(), "-", "tsv"});
    if (r.exitCode != 0) throw std::runtime_error("tesseract failed: " + r.output);
    // Columns: level, page, block, paragraph, line, word, left, top, width, height, confidence, text.
    std::vector<WordBox> boxes;
    std::istringstream in(r.output);
    for (std::string row; std::getline(in, row);) {
        std::vector<std::string> cells;
        std::istringstream fields(row);
        for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
        // Level 5 marks a word; the heading row and the rows for pages, blocks, paragraphs and
        // lines fail this test. getline yields no cell for an empty last field, so a row without
        // text may have only 11 cells, and the length is tested before cells[11] is read.
        if (cells.size() < 12 || cells[0] != "5" || cells[11].empty()) continue;
        const double points = 72 / dpi;
        const double left = std::stod(cells[6]), top = std::stod(cells[7]);
        // The tool gives width and height, while WordBox holds edges. At 300 dpi, left 600 and
        // width 150 become 144 and 180 points.
        const double right = left + std::stod(cells[8]), bottom = top + std::stod(cells[9]);
        boxes.push_back({cells[11], left * points, top * points, right * points, bottom * points});
    }
    return boxes;
}

} // namespace kf::ocrsdk::testing
