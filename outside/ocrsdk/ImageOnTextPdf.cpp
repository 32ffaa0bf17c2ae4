#include "outside/ocrsdk/ImageOnTextPdf.h"

#include "outside/ocrsdk/EngineError.h"
#include "outside/ocrsdk/GlyphlessFont.h"
#include "outside/ocrsdk/LinePlacement.h"
#include "outside/ocrsdk/MixedRaster.h"
#include "pdf/PageIntake.h"
#include "pdf/PdfDocument.h"
#include "pdf/PdfText.h"
#include "pdf/PdfWriter.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Tiff.h"

#include <cmath>
#include <optional>
#include <system_error>

namespace kf::ocrsdk {

namespace {

using kf::pdf::fixed;
namespace fs = std::filesystem;

// A page without a known size is an A4 page at 300 dpi.
constexpr PageGeometry kA4{2480, 3508, 300};
constexpr double kPointsPerInch = 72;
constexpr const char* kFontName = "/F0";

// A folder of its own beside the output for the pictures taken out of multi-page files and the document
// before it replaces the output; removed with everything in it.
class WorkFolder {
public:
    explicit WorkFolder(const fs::path& output)
        : m_path(kf::core::createUniqueFolder(".kfocrpdf-", output.has_parent_path() ? output.parent_path() : "."))
    {
    }
    ~WorkFolder()
    {
        std::error_code error;
        fs::remove_all(m_path, error);
        if (error) kf::core::logWarning("work folder " + m_path.string() + " not removed: " + error.message());
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// The picture file of a page: the page file itself when it holds one page, else the page written alone
// into the work folder.
fs::path pictureOf(const PageSource& source, const fs::path& folder, std::size_t index)
{
    if (source.page == 0 && kf::image::imagePageCount(source.file) == 1) return source.file;
    const fs::path single = folder / ("page-" + std::to_string(index + 1) + ".bmp");
    kf::image::writeBmp(single, kf::image::readImage(source.file, source.page));
    return single;
}

// The share of the scan's resolution a mixed raster page's background keeps, by level: 50, 75 or 100 dpi
// of 300 are enough for paper tones, photos and coloured marks, while the text keeps every pixel in its mask.
int backgroundDivisor(int mrcLevel) { return mrcLevel <= 1 ? 6 : mrcLevel == 2 ? 4 : 3; }

// Splits a grey or colour page into its text, added to the document as one shared image mask per ink
// drawn over the page in the ink's colour, and its background, written into the work folder as the
// page's picture. A bitonal page, or one without text, keeps its picture whole.
fs::path mixedRasterPicture(kf::pdf::PdfDocument& doc, const fs::path& picture, int mrcLevel, const fs::path& folder,
                            std::size_t index, kf::pdf::PageUnderlay& underlay, kf::pdf::IntakeOptions& intake)
{
    const kf::image::Bitmap page = kf::image::readImage(picture);
    if (page.bitsPerPixel() < 8) return picture;
    const MixedRasterPage split = splitMixedRaster(page, backgroundDivisor(mrcLevel));
    if (split.inks.empty()) return picture;
    const std::string w = kf::pdf::decimal(page.width()), h = kf::pdf::decimal(page.height());
    const double widthPoints = page.width() / page.dpiX() * kPointsPerInch;
    const double heightPoints = page.height() / page.dpiY() * kPointsPerInch;
    intake.widthPoints = widthPoints;
    intake.heightPoints = heightPoints;
    underlay.overlay = "q\n" + fixed(widthPoints, 2) + " 0 0 " + fixed(heightPoints, 2) + " 0 0 cm\n";
    for (const Ink& ink : split.inks) {
        const std::vector<std::uint8_t> g4 = kf::image::encodeGroup4(ink.mask);
        const std::int32_t mask = doc.addSharedObject(
            "/Type/XObject/Subtype/Image/ImageMask true/Width " + w + "/Height " + h + "/BitsPerComponent 1" +
                "/Filter/CCITTFaxDecode/DecodeParms<</K -1/Columns " + w + "/Rows " + h + ">>",
            std::string_view(reinterpret_cast<const char*>(g4.data()), g4.size()), true);
        const std::string name = "/Mk" + kf::pdf::decimal(mask);
        underlay.images += name + " #SHR" + kf::pdf::decimal(mask) + "# R";
        underlay.overlay +=
            fixed(ink.red, 3) + " " + fixed(ink.green, 3) + " " + fixed(ink.blue, 3) + " rg " + name + " Do\n";
    }
    underlay.overlay += "Q";
    const fs::path background = folder / ("background-" + std::to_string(index + 1) + ".bmp");
    kf::image::writeBmp(background, split.background);
    return background;
}

LONG qualityOf(int colorQuality)
{
    switch (colorQuality) {
    case 0: return PDFQUALITY_LOW;
    case 2: return PDFQUALITY_HIGH;
    default: return PDFQUALITY_MEDIUM;
    }
}

} // namespace

std::string invisibleTextLayer(const PageText& text)
{
    const PageGeometry g = text.geometry.width > 0 && text.geometry.dpi > 0 ? text.geometry : kA4;
    const double scale = kPointsPerInch / g.dpi;
    const double pageHeight = g.height * scale;
    std::string ops;
    for (const auto& paragraph : text.paragraphs)
        for (const auto& line : paragraph.lines) {
            const double size = lineFontSize(line, scale, kGlyphlessXHeight / 1000.0);
            if (size <= 0 || line.words.empty()) continue;
            ops += kFontName + std::string(" ") + fixed(size, 2) + " Tf\n";
            // The text runs along the baseline: on a page scanned askew each word is turned by the
            // line's slope (downwards on the scan is upwards in PDF space, hence the sign).
            const double slope = baselineSlope(line);
            const double cosine = 1 / std::sqrt(1 + slope * slope), sine = -slope * cosine;
            const std::string turn =
                fixed(cosine, 5) + " " + fixed(sine, 5) + " " + fixed(-sine, 5) + " " + fixed(cosine, 5) + " ";
            for (std::size_t w = 0; w < line.words.size(); ++w) {
                const Word& word = line.words[w];
                std::size_t count = 0;
                const std::string codes = glyphlessCodes(word.text, count);
                if (count == 0) continue;
                const double width = (word.box.right - word.box.left) * scale / cosine;
                const double natural = static_cast<double>(count) * size * kGlyphlessAdvance / 1000;
                const double stretch = width > 0 ? 100 * width / natural : 100;
                const bool spaced = w + 1 < line.words.size();
                const double baseline = pageHeight - baselineAt(line, word.box.left) * scale;
                ops += turn + fixed(word.box.left * scale, 2) + " " + fixed(baseline, 2) + " Tm\n" + fixed(stretch, 2) +
                       " Tz\n" + (spaced ? codes.substr(0, codes.size() - 1) + "0020>" : codes) + " Tj\n";
            }
        }
    if (ops.empty()) return {};
    return "BT\n3 Tr\n" + ops + "ET";
}

void writeImageOnTextPdf(const std::vector<const PageText*>& texts, const std::vector<PageSource>& sources,
                         const ImageOnTextOptions& options, const fs::path& output)
{
    if (texts.size() != sources.size()) throw EngineError(REC_ERR_PARAMETER, "a picture is needed for every page");
    std::optional<WorkFolder> folder;
    try {
        folder.emplace(output);
    } catch (const std::exception& e) {
        throw EngineError(REC_ERR_FILE, std::string("no work folder beside the output: ") + e.what());
    }
    kf::pdf::PdfDocument doc;
    doc.options = {options.isPdfA ? PDFCOMPAT_A : PDFCOMPAT_14, PDFSTANDARD, PDFUSEDEFLATE, qualityOf(options.colorQuality)};
    std::optional<std::int32_t> font;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        kf::pdf::PageUnderlay underlay;
        underlay.content = invisibleTextLayer(*texts[i]);
        if (!underlay.content.empty()) {
            if (!font) font = addGlyphlessFont(doc);
            underlay.fonts = std::string(kFontName) + " #SHR" + kf::pdf::decimal(*font) + "# R";
        }
        try {
            // A grey scan stays one grey channel (a bitonal one stays Group 4 by itself).
            kf::pdf::IntakeOptions intake;
            intake.keepsGrey = true;
            fs::path picture = pictureOf(sources[i], folder->path(), i);
            if (options.mrcLevel > 0)
                picture = mixedRasterPicture(doc, picture, options.mrcLevel, folder->path(), i, underlay, intake);
            kf::pdf::addImageFile(doc, picture, underlay, intake);
        } catch (const std::exception& e) {
            throw EngineError(REC_ERR_IMAGE, "the picture of page " + std::to_string(i + 1) + " (" +
                                                 sources[i].file.string() + "): " + e.what());
        }
    }
    const fs::path saved = folder->path() / "document.pdf";
    try {
        kf::pdf::saveDocument(doc, saved);
    } catch (const std::exception& e) {
        throw EngineError(REC_ERR_FILE, std::string("the PDF cannot be written: ") + e.what());
    }
    const DWORD moved = kf::core::moveFile(saved, output, true);
    if (moved != ERROR_SUCCESS)
        throw EngineError(REC_ERR_FILE, "the PDF cannot take the name " + output.string() + " (error " + std::to_string(moved) + ")");
}

} // namespace kf::ocrsdk
