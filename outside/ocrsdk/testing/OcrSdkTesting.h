#pragma once
// Test and benchmark support for the OCR SDK stand-in: its entry points resolved from a staged SDK
// folder, virtual-scanner page files, and recognition through the tesseract program for comparison.
#include "interfaces/RecApi.h"
#include "outside/devicekit/ScanGeometry.h"
#include "platform/core/Library.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kf::ocrsdk::testing {

// The entries of one staged SDK flavour, resolved by their plain names.
struct Sdk {
    // Loads KernelAPI.so and RecAPIPlus.so of folder; a missing entry leaves its pointer null.
    explicit Sdk(const std::filesystem::path& folder);
    bool isComplete() const;

    HMODULE kernel = nullptr;
    HMODULE recApi = nullptr;
    decltype(&RecInitPlus) initPlus = nullptr;
    decltype(&RecQuitPlus) quitPlus = nullptr;
    decltype(&RecCreateDoc) createDoc = nullptr;
    decltype(&RecInsertPage) insertPage = nullptr;
    decltype(&RecConvert2Doc) convert2Doc = nullptr;
    decltype(&RecCloseDoc) closeDoc = nullptr;
    decltype(&RecSetOutputFormat) setOutputFormat = nullptr;
    decltype(&kRecOpenImgFile) openImgFile = nullptr;
    decltype(&kRecGetImgFilePageCount) getImgFilePageCount = nullptr;
    decltype(&kRecLoadImg) loadImg = nullptr;
    decltype(&kRecFreeImg) freeImg = nullptr;
    decltype(&kRecCloseImgFile) closeImgFile = nullptr;
    decltype(&kRecDetectBlankPage) detectBlankPage = nullptr;
    decltype(&kRecPreprocessImg) preprocessImg = nullptr;
    decltype(&kRecRecognize) recognize = nullptr;
    decltype(&kRecSetCBProgMon) setCBProgMon = nullptr;
    decltype(&kRecGetLastError) getLastError = nullptr;
    decltype(&kRecSettingGetHandle) settingGetHandle = nullptr;
    decltype(&kRecSettingSetInt) settingSetInt = nullptr;
    decltype(&kRecSettingSetDouble) settingSetDouble = nullptr;
    decltype(&kRecSettingSetString) settingSetString = nullptr;
    decltype(&kRecSettingGetInt) settingGetInt = nullptr;
    decltype(&kRecSettingGetDouble) settingGetDouble = nullptr;
    decltype(&kRecSettingGetString) settingGetString = nullptr;
    decltype(&kRecSettingSave) settingSave = nullptr;
    decltype(&kRecSettingLoad) settingLoad = nullptr;

    // Sets an integer setting of a collection; the engine's code.
    RECERR setInt(std::int32_t sid, const char* name, std::int32_t value) const;
    // The last error's text on this thread.
    std::string lastErrorText() const;
    // Converts the page files into one document with the converter, the way the SDK bridge drives the
    // engine (load, blank test, preprocess, recognise non-blank pages, insert every page). Answers the
    // first failing code; blankPages gets a flag per page.
    RECERR convert(std::int32_t sid, const std::vector<std::filesystem::path>& files, const std::filesystem::path& output,
                   const char* converter, std::vector<int>* blankPages = nullptr) const;
};

// The number of cores this process may run on.
int usableCores();
// The staged SDK folders.
std::filesystem::path op16Folder();
std::filesystem::path op15Folder();

enum class PageFormat { Png, Bmp, Group4Tiff };
// Writes virtual-scanner sides (A4 at 300 dpi unless heightPixels says otherwise) as one page file: one
// page per seed (a TIFF holds them all; other formats take the first). Answers each page's text lines.
std::vector<std::vector<std::string>> writePageFile(const std::filesystem::path& file, PageFormat format,
                                                    kf::devicekit::ColourMode mode, const std::vector<unsigned>& seeds,
                                                    bool blank = false, int heightPixels = 3300);

// The text tesseract writes for a page file, split into pages at its form feeds.
std::vector<std::string> tesseractPages(const std::filesystem::path& file, const std::filesystem::path& outputBase);
// The words of a text, split at white space.
std::vector<std::string> wordsOf(const std::string& text);
// difflib's SequenceMatcher ratio of two word sequences, computed by python3.
double wordRatio(const std::vector<std::string>& expected, const std::vector<std::string>& actual);

// The images of a PDF as "pdfimages -list" reads them: the page of each (from 1), its type ("image",
// "stencil" for a mask), size in pixels, colour ("gray", "rgb", ...), components, bits per component and
// encoding ("ccitt", "jpeg", ...). Throws std::runtime_error when the tool fails.
struct PdfImage {
    int page = 0;
    std::string encoding;
    std::string type;
    int width = 0, height = 0;
    std::string colour;
    int components = 0;
    int bitsPerComponent = 0;
};
std::vector<PdfImage> pdfImages(const std::filesystem::path& pdf);
// The fonts of a PDF as "pdffonts" reads them. Throws std::runtime_error when the tool fails.
struct PdfFont {
    std::string name;
    std::string type;       // "CID TrueType", "Type 1", ...
    std::string encoding;
    bool isEmbedded = false;
};
std::vector<PdfFont> pdfFonts(const std::filesystem::path& pdf);

// A word and its box in points from the page's top left.
struct WordBox {
    std::string text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};
// The words of a PDF with their boxes, as poppler places them ("pdftotext -bbox"). Throws
// std::runtime_error when the tool fails.
std::vector<WordBox> wordBoxes(const std::filesystem::path& pdf);
// The share of the smaller box that two boxes have in common.
double overlapShare(const WordBox& a, const WordBox& b);
// The largest distance between matching edges of two boxes, in points.
double edgeOffset(const WordBox& a, const WordBox& b);
// Writes a PNG page of six lines of six different words in 12 pt DejaVu Sans at 300 dpi (2480 x 900
// pixels), turned by degrees (anticlockwise) on white. Every word reaches above the lower-case letters
// and below the baseline, so that its box is its line's full height. Throws std::runtime_error when the
// page cannot be made.
void writeWordPage(const std::filesystem::path& file, double degrees);
// The words Tesseract reads on a page file with their boxes on the page, in points at dpi (the boxes its
// "tsv" output gives). Throws std::runtime_error when tesseract fails.
std::vector<WordBox> recognisedWordBoxes(const std::filesystem::path& file, double dpi);

} // namespace kf::ocrsdk::testing
