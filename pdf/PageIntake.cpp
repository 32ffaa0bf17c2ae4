#include "pdf/PageIntake.h"

#include "pdf/PdfDocument.h"
#include "pdf/TiffStrips.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Jpeg.h"
#include "platform/image/Jpeg2000.h"
#include "platform/image/PageMemory.h"
#include "platform/image/Tiff.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace kf::pdf {

namespace {

using kf::core::HResultError;
using kf::image::Bitmap;
using kf::image::ColourModel;
using kf::image::ImageInfo;

constexpr const char* kJpxComment = "Creator: Tarvik JPEG2k Converter 1.0";
// A bitonal page that was reduced through grey levels is black below this grey level, white from it on.
constexpr int kBitonalThreshold = 128;

// One cell of the encoding table: the resolution cap (0: as stored) and the JPEG quality or JPEG 2000 rate.
struct Cell {
    double cap;
    int value;
};
// Columns: PDFQUALITY_LOW to PDFQUALITY_NOLOSS, then every other Quality value.
using Row = Cell[6];
constexpr Row kColourJpx = {{100, 50}, {150, 27}, {200, 20}, {300, 15}, {0, 30}, {150, 35}};
constexpr Row kColourDct = {{100, 70}, {150, 60}, {150, 80}, {300, 80}, {0, 95}, {150, 60}};
constexpr Row kIndexedJpx = {{100, 120}, {150, 85}, {200, 60}, {300, 45}, {0, 100}, {150, 105}};
constexpr Row kIndexedDct = {{100, 50}, {150, 60}, {150, 80}, {300, 80}, {0, 95}, {150, 60}};
constexpr Row kBitonal = {{300, 0}, {300, 0}, {400, 0}, {400, 0}, {0, 0}, {400, 0}};

const Cell& cellOf(const Row& row, LONG quality)
{
    return quality >= PDFQUALITY_LOW && quality <= PDFQUALITY_NOLOSS ? row[quality - 1] : row[5];
}

[[noreturn]] void unreadable(const std::filesystem::path& file, const std::exception& cause)
{
    throw HResultError(E_FAIL, "page " + file.string() + " cannot be loaded: " + cause.what());
}

ImageInfo loadInfo(const std::filesystem::path& file)
{
    try {
        return kf::image::readImageInfo(file);
    } catch (const std::exception& e) {
        unreadable(file, e);
    }
}

// Decodes the whole picture, which also proves the file whole.
Bitmap loadPixels(const std::filesystem::path& file)
{
    try {
        return kf::image::readImage(file);
    } catch (const std::exception& e) {
        unreadable(file, e);
    }
}

// A Group 4 TIFF page whose strips a PDF reader decodes to the same pixels as the file: white stored as
// 0 (the code's white runs), bits in reading order, no uncompressed runs.
bool keepsItsStrips(const ImageInfo& info)
{
    return info.format == kf::image::ImageFormat::Tiff && info.tiff.isGroup4 && info.tiff.isWhiteZero &&
           info.tiff.isMsbFirst && !info.tiff.hasUncompressedMode && !info.tiff.isTiled && info.bitsPerPixel() == 1;
}

struct EncodedPage {
    std::vector<std::vector<std::uint8_t>> images;   // several only for a Group 4 page in strips
    std::vector<std::int32_t> rows;
    int width = 0;
    int height = 0;
};

// The strips of a Group 4 TIFF page as they stand in the file; empty when the page must be coded afresh
// (a big-endian file).
std::optional<EncodedPage> passThroughStrips(const std::filesystem::path& file, const Bitmap& page)
{
    const std::string bytes = kf::core::readFile(file);
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::optional<std::vector<TiffStrip>> strips;
    try {
        strips = readTiffStrips(data, page.height());
    } catch (const HResultError& e) {
        // A strip layout the reader does not take (libtiff decoded the page, so the file is sound) is
        // coded afresh from the decoded pixels, which Group 4 keeps exactly.
        if (e.hresult() != HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) throw;
        kf::core::logWarning(std::string("Group 4 strips of ") + file.string() + " coded afresh: " + e.what());
    }
    if (!strips) return std::nullopt;
    EncodedPage encoded;
    encoded.width = page.width();
    encoded.height = page.height();
    for (const TiffStrip& strip : *strips) {
        const auto* start = data.data() + strip.offset;
        encoded.images.emplace_back(start, start + strip.length);
        encoded.rows.push_back(strip.rows);
    }
    return encoded;
}

EncodedPage single(std::vector<std::uint8_t> bytes, const Bitmap& page)
{
    EncodedPage encoded;
    encoded.images.push_back(std::move(bytes));
    encoded.rows.push_back(page.height());
    encoded.width = page.width();
    encoded.height = page.height();
    return encoded;
}

EncodedPage encodeJpx(const Bitmap& page, const PagePlan& plan, const ImageInfo& loaded)
{
    // Each index's grey comes from its palette entry, so palettes other than the grey ramp (white-is-zero
    // pages, GIF colour tables) keep their look.
    const Bitmap samples = plan.isGrey ? kf::image::toGrey(page) : (page.bitsPerPixel() == 24 ? page : kf::image::toColour(page));
    kf::image::Jpeg2000Options options;
    options.compressionRatio = jpxCompressionRatio(plan.jpxRate);
    options.comment = kJpxComment;
    std::vector<std::uint8_t> bytes = kf::image::encodeJpeg2000(samples, options);
    // The coded page may take no more than the rate allows for the page as loaded.
    const double perPixel = plan.isGrey ? 1.5 : 4.5;
    const auto limit = static_cast<std::uint64_t>(plan.jpxRate * perPixel * loaded.width * loaded.height / 1000.0);
    if (bytes.size() > limit)
        throw HResultError(E_FAIL, "JPEG 2000 page of " + std::to_string(bytes.size()) + " bytes exceeds its " +
                                       std::to_string(limit) + " bytes");
    return single(std::move(bytes), samples);
}

EncodedPage encodeDct(const Bitmap& page, const PagePlan& plan, bool keepsGrey)
{
    if (keepsGrey && plan.isGrey) {
        const Bitmap grey = kf::image::toGrey(page);
        return single(kf::image::encodeJpeg(grey, plan.jpegQuality), grey);
    }
    // The image object is DeviceRGB whatever the source: grey and palette pages become three components.
    if (page.bitsPerPixel() == 24) return single(kf::image::encodeJpeg(page, plan.jpegQuality), page);
    const Bitmap colour = kf::image::toColour(page);
    return single(kf::image::encodeJpeg(colour, plan.jpegQuality), colour);
}

EncodedPage encodeCcitt(const Bitmap& page)
{
    const Bitmap bitonal = kf::image::toBitonal(page, kf::image::BitonalMethod::Threshold, kBitonalThreshold);
    return single(kf::image::encodeGroup4(bitonal), bitonal);
}

// A 24-bit BMP page kept at its resolution goes from its file through the JPEG encoder into the image
// store a band of rows at a time: neither the page nor its JPEG is ever whole in memory, and the buffers
// of a band and of a part of the JPEG, used again and again, stay in the processor's cache. False, with
// nothing added, for a page to be reduced or no longer of 24 bits: such pages are decoded whole. Reading
// every row also proves the file whole, as decoding it does; a page that fails while it is coded leaves
// its first bytes in the store, unnamed, and the document as it was.
bool addBmpRows(PdfDocument& doc, const std::filesystem::path& file, const PagePlan& plan, double widthPoints,
                double heightPoints, const PageUnderlay& underlay)
{
    std::optional<kf::image::BmpRowReader> reader;
    try {
        reader.emplace(file);
    } catch (const std::exception& e) {
        unreadable(file, e);
    }
    if (reader->bitsPerPixel() != 24 || reducedDpi(reader->dpiX(), plan.capDpi) > 0) return false;
    kf::image::JpegRows rows{reader->width(), reader->height(), false, reader->dpiX(), reader->dpiY(), [&]() {
                                 try {
                                     return reader->nextRows();
                                 } catch (const std::exception& e) {
                                     unreadable(file, e);
                                 }
                             }};
    // The image's parts follow one another in the store: it begins where its first part went.
    std::optional<std::uint64_t> offset;
    const std::uint64_t length = kf::image::encodeJpegRows(rows, plan.jpegQuality, [&](std::span<const std::uint8_t> part) {
        const std::uint64_t at = doc.appendToStore({reinterpret_cast<const char*>(part.data()), part.size()});
        if (!offset) offset = at;
    });
    doc.addStoredPage(ImageKind::Dct, widthPoints, heightPoints, rows.width, rows.height, {{length, offset.value_or(0), rows.height}}, underlay);
    return true;
}

// Any other page: decoded whole, reduced when the plan asks, then encoded.
EncodedPage encodeDecoded(const std::filesystem::path& file, const ImageInfo& info, const PagePlan& plan, LONG quality)
{
    Bitmap page = loadPixels(file);
    const double target = reducedDpi(page.dpiX(), plan.capDpi);
    std::optional<EncodedPage> encoded;
    if (target > 0) {
        const int width = static_cast<int>(page.width() * target / page.dpiX());
        const int height = static_cast<int>(page.height() * target / page.dpiY());
        page = kf::image::resample(page, std::max(1, width), std::max(1, height), filterFor(quality));
        page.setResolution(target, target);
    } else if (plan.kind == ImageKind::Ccitt && keepsItsStrips(info)) {
        encoded = passThroughStrips(file, page);
    }
    if (!encoded) {
        switch (plan.kind) {
        case ImageKind::Ccitt: encoded = encodeCcitt(page); break;
        case ImageKind::Jpx: encoded = encodeJpx(page, plan, info); break;
        case ImageKind::Dct:
        case ImageKind::DctGrey: encoded = encodeDct(page, plan, plan.kind == ImageKind::DctGrey); break;
        }
    }
    return *std::move(encoded);
}

} // namespace

SourceClass classifySource(const ImageInfo& info)
{
    if (info.dpiX <= 0 || info.dpiY <= 0) throw HResultError(E_INVALIDARG, "a page without a resolution");
    if (!info.hasAlpha) {
        const bool single = info.samplesPerPixel == 1 && (info.colour == ColourModel::Grey || info.colour == ColourModel::Palette);
        if (single && info.bitsPerSample == 1) return SourceClass::Bitonal;
        if (single && info.bitsPerSample == 8) return SourceClass::Indexed;
        if (info.colour == ColourModel::Rgb && info.samplesPerPixel == 3 && info.bitsPerSample == 8) return SourceClass::Colour;
    }
    throw HResultError(E_INVALIDARG, "a page of " + std::to_string(info.samplesPerPixel) + " x " +
                                         std::to_string(info.bitsPerSample) + " bits" +
                                         (info.hasAlpha ? " with alpha" : "") + " is neither bitonal, 8-bit grey or "
                                         "palette, nor 24-bit colour");
}

PagePlan planPage(SourceClass source, const _PDFOPTIONS& options)
{
    PagePlan plan;
    const bool jpx = options.Compatibility == PDFCOMPAT_15;
    const Row* row = &kBitonal;
    switch (source) {
    case SourceClass::Bitonal: plan.kind = ImageKind::Ccitt; break;
    case SourceClass::Indexed:
        plan.kind = jpx ? ImageKind::Jpx : ImageKind::Dct;
        plan.isGrey = true;
        row = jpx ? &kIndexedJpx : &kIndexedDct;
        break;
    case SourceClass::Colour:
        plan.kind = jpx ? ImageKind::Jpx : ImageKind::Dct;
        row = jpx ? &kColourJpx : &kColourDct;
        break;
    }
    const Cell& cell = cellOf(*row, options.Quality);
    plan.capDpi = cell.cap;
    (jpx ? plan.jpxRate : plan.jpegQuality) = cell.value;
    return plan;
}

double reducedDpi(double dpi, double capDpi)
{
    return capDpi > 0 && dpi > capDpi && dpi - capDpi > 20 ? capDpi : 0;
}

kf::image::ResampleFilter filterFor(LONG quality)
{
    switch (quality) {
    case PDFQUALITY_LOW:
    case PDFQUALITY_MEDIUM: return kf::image::ResampleFilter::Nearest;
    case PDFQUALITY_HIGH: return kf::image::ResampleFilter::Bicubic;
    case PDFQUALITY_PREMIUM:
    case PDFQUALITY_NOLOSS: return kf::image::ResampleFilter::AreaAverage;
    default: return kf::image::ResampleFilter::Bilinear;
    }
}

double jpxCompressionRatio(int rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%4.2f", rate / 1000.0);
    const double fraction = std::strtod(text, nullptr);
    return fraction > 0 ? 1 / fraction : 0;
}

void addImageFile(PdfDocument& doc, const std::filesystem::path& file, const PageUnderlay& underlay, const IntakeOptions& intake)
{
    const ImageInfo info = loadInfo(file);
    const SourceClass source = classifySource(info);
    PagePlan plan = planPage(source, doc.options);
    if (plan.kind == ImageKind::Dct && plan.isGrey && intake.keepsGrey) plan.kind = ImageKind::DctGrey;
    const bool isSized = intake.widthPoints > 0 && intake.heightPoints > 0;
    const double widthPoints = isSized ? intake.widthPoints : info.width / info.dpiX * 72;
    const double heightPoints = isSized ? intake.heightPoints : info.height / info.dpiY * 72;

    if (source == SourceClass::Colour && plan.kind == ImageKind::Dct && info.format == kf::image::ImageFormat::Bmp &&
        !kf::image::heldPage(file) && addBmpRows(doc, file, plan, widthPoints, heightPoints, underlay))
        return;
    const EncodedPage encoded = encodeDecoded(file, info, plan, doc.options.Quality);
    std::vector<EncodedImage> images;
    for (std::size_t i = 0; i < encoded.images.size(); ++i)
        images.push_back({std::string_view(reinterpret_cast<const char*>(encoded.images[i].data()), encoded.images[i].size()),
                          encoded.rows[i]});
    doc.addEncodedPage(plan.kind, widthPoints, heightPoints, encoded.width, encoded.height, images, underlay);
}

} // namespace kf::pdf
