#include "platform/image/Jpeg.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/CodecSupport.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <jpeglib.h>
#include <jerror.h>
#include <string>

// libjpeg reports errors through a callback that must not return. It leaves through longjmp to the
// step that was running; each step below is a function that holds no object with a destructor, so the
// jump skips nothing that needs cleaning up. Objects that own memory live in the callers.

namespace kf::image {

namespace {

struct ErrorState {
    jpeg_error_mgr manager;   // first, so that the library's pointer to it is a pointer to the state
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

ErrorState& stateOf(j_common_ptr info) { return *reinterpret_cast<ErrorState*>(info->err); }

extern "C" void onJpegError(j_common_ptr info)
{
    auto& state = stateOf(info);
    (*info->err->format_message)(info, state.message);
    std::longjmp(state.jump, 1);
}

// Warnings about damaged data (a file cut short, a broken entropy-coded segment) are errors here: the
// library would fill the rest of the picture with grey and call it a success.
extern "C" void onJpegMessage(j_common_ptr info, int level)
{
    if (level != -1) return;
    auto& state = stateOf(info);
    (*info->err->format_message)(info, state.message);
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_NOT_SEQUENTIAL:
        std::longjmp(state.jump, 1);
    default:
        ++info->err->num_warnings;
        kf::core::logWarning(state.message);
    }
}

void installErrorHandler(jpeg_error_mgr* manager)
{
    jpeg_std_error(manager);
    manager->error_exit = onJpegError;
    manager->emit_message = onJpegMessage;
}

struct Decoder {
    ErrorState error{};
    jpeg_decompress_struct info{};
    Decoder()
    {
        installErrorHandler(&error.manager);
        info.err = &error.manager;
        jpeg_create_decompress(&info);
    }
    ~Decoder() { jpeg_destroy_decompress(&info); }
};

bool readHeader(Decoder& d, const std::uint8_t* data, std::size_t size)
{
    if (setjmp(d.error.jump)) return false;
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.info, TRUE);
    return true;
}

// The output size for a scale of 1/denominator (libjpeg scales in the DCT, so a reduced picture costs a
// fraction of a full decode).
bool scaleOutput(Decoder& d, unsigned denominator)
{
    if (setjmp(d.error.jump)) return false;
    d.info.scale_num = 1;
    d.info.scale_denom = denominator;
    jpeg_calc_output_dimensions(&d.info);
    return true;
}

// Reads every scan and decodes its entropy-coded data into coefficients, without the inverse DCT and the
// colour conversion that turn them into pixels. Damaged or cut-short data fails as it fails a decode.
bool readCoefficients(Decoder& d)
{
    if (setjmp(d.error.jump)) return false;
    jpeg_read_coefficients(&d.info);
    jpeg_finish_decompress(&d.info);
    return true;
}

bool readPixels(Decoder& d, Bitmap* bitmap)
{
    if (setjmp(d.error.jump)) return false;
    jpeg_start_decompress(&d.info);
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = bitmap->row(static_cast<int>(d.info.output_scanline));
        jpeg_read_scanlines(&d.info, &row, 1);
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

double densityToDpi(const jpeg_decompress_struct& info, unsigned density)
{
    if (!info.saw_JFIF_marker || density == 0) return 0;
    if (info.density_unit == 1) return density;
    if (info.density_unit == 2) return std::round(density * 2.54 * 100) / 100;
    return 0;
}

struct Encoder {
    ErrorState error{};
    jpeg_compress_struct info{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Encoder()
    {
        installErrorHandler(&error.manager);
        info.err = &error.manager;
        jpeg_create_compress(&info);
    }
    ~Encoder()
    {
        jpeg_destroy_compress(&info);
        std::free(buffer);
    }
};

struct EncodeSettings {
    int width;
    int height;
    bool grey;
    int quality;
    unsigned dpiX;
    unsigned dpiY;
};

// destination: where the coded bytes go; null: a buffer in memory that grows as needed (Encoder::buffer).
bool startEncoding(Encoder& e, const EncodeSettings& s, jpeg_destination_mgr* destination = nullptr)
{
    if (setjmp(e.error.jump)) return false;
    if (destination)
        e.info.dest = destination;
    else
        jpeg_mem_dest(&e.info, &e.buffer, &e.size);
    e.info.image_width = static_cast<JDIMENSION>(s.width);
    e.info.image_height = static_cast<JDIMENSION>(s.height);
    e.info.input_components = s.grey ? 1 : 3;
    e.info.in_color_space = s.grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&e.info);
    jpeg_set_quality(&e.info, s.quality, TRUE);
    e.info.write_JFIF_header = TRUE;
    if (s.dpiX > 0 && s.dpiY > 0) {
        e.info.density_unit = 1;
        e.info.X_density = static_cast<UINT16>(s.dpiX);
        e.info.Y_density = static_cast<UINT16>(s.dpiY);
    }
    jpeg_start_compress(&e.info, TRUE);
    return true;
}

// Rows go straight from the bitmap when it already holds the encoder's samples, else through rowBuffer.
bool encodeRows(Encoder& e, const Bitmap* bitmap, bool grey, bool direct, std::uint8_t* rowBuffer)
{
    if (setjmp(e.error.jump)) return false;
    for (int y = 0; y < bitmap->height(); ++y) {
        JSAMPROW row = rowBuffer;
        if (direct)
            row = const_cast<JSAMPROW>(bitmap->row(y));
        else if (grey)
            detail::greyRow(*bitmap, y, rowBuffer);
        else
            detail::bgrRow(*bitmap, y, rowBuffer);
        jpeg_write_scanlines(&e.info, &row, 1);
    }
    jpeg_finish_compress(&e.info);
    return true;
}

// A destination that hands the coded bytes on through one buffer of a part's size, so that nothing grows
// with the picture. A sink that throws is remembered and the library stopped through its error exit; the
// exception is thrown again once the library's step has returned.
struct SinkDestination {
    jpeg_destination_mgr manager{};   // first, so that the library's pointer to it is a pointer to this
    const JpegSink* sink = nullptr;
    std::uint64_t total = 0;
    std::exception_ptr failure;
    std::uint8_t part[kJpegSinkPart];
};

SinkDestination& destinationOf(j_compress_ptr info) { return *reinterpret_cast<SinkDestination*>(info->dest); }

// Hands size bytes of the part on; false when the sink threw.
bool handOn(SinkDestination& d, std::size_t size)
{
    try {
        (*d.sink)(std::span<const std::uint8_t>(d.part, size));
        d.total += size;
        return true;
    } catch (...) {
        d.failure = std::current_exception();
        return false;
    }
}

extern "C" void startPart(j_compress_ptr info)
{
    auto& d = destinationOf(info);
    d.manager.next_output_byte = d.part;
    d.manager.free_in_buffer = sizeof d.part;
}

extern "C" boolean passFullPart(j_compress_ptr info)
{
    auto& d = destinationOf(info);
    if (!handOn(d, sizeof d.part)) ERREXIT(info, JERR_FILE_WRITE);
    startPart(info);
    return TRUE;
}

extern "C" void passLastPart(j_compress_ptr info)
{
    auto& d = destinationOf(info);
    if (!handOn(d, sizeof d.part - d.manager.free_in_buffer)) ERREXIT(info, JERR_FILE_WRITE);
}

// Rows handed over together; the encoder takes every one of them, as no output of its suspends.
bool writeRows(Encoder& e, std::span<const std::uint8_t* const> rows)
{
    if (setjmp(e.error.jump)) return false;
    jpeg_write_scanlines(&e.info, const_cast<JSAMPARRAY>(rows.data()), static_cast<JDIMENSION>(rows.size()));
    return true;
}

bool finishEncoding(Encoder& e)
{
    if (setjmp(e.error.jump)) return false;
    jpeg_finish_compress(&e.info);
    return true;
}

unsigned densityOf(double dpi) { return static_cast<unsigned>(std::clamp(std::lround(dpi), 0L, 65535L)); }

} // namespace

namespace {

// Reads the headers and refuses what decode() cannot give as a bitmap: CMYK colours (unsupported), a
// picture too large, a layout of components that converts neither to grey nor to colour.
void readDecodableHeader(Decoder& d, std::span<const std::uint8_t> data, std::string_view sourceName)
{
    if (!readHeader(d, data.data(), data.size())) detail::throwCorrupt(sourceName, "JPEG", d.error.message);
    const J_COLOR_SPACE space = d.info.jpeg_color_space;
    if (space == JCS_CMYK || space == JCS_YCCK) detail::throwUnsupported(sourceName, "JPEG", "CMYK colours");
    const bool grey = d.info.num_components == 1;
    const bool convertible = grey ? space == JCS_GRAYSCALE : d.info.num_components == 3 && (space == JCS_YCbCr || space == JCS_RGB);
    if (!convertible)
        detail::throwCorrupt(sourceName, "JPEG", std::to_string(d.info.num_components) + " colour components that convert to no picture");
    detail::checkPictureSize(sourceName, "JPEG", d.info.image_width, d.info.image_height, grey ? 8 : 24);
}

ImageInfo describe(const jpeg_decompress_struct& info)
{
    ImageInfo result;
    result.format = ImageFormat::Jpeg;
    result.width = static_cast<int>(info.image_width);
    result.height = static_cast<int>(info.image_height);
    result.dpiX = densityToDpi(info, info.X_density);
    result.dpiY = densityToDpi(info, info.Y_density);
    result.bitsPerSample = info.data_precision;
    result.samplesPerPixel = info.num_components;
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE: result.colour = ColourModel::Grey; result.palette = Bitmap::greyRamp(8); break;
    case JCS_RGB:
    case JCS_YCbCr: result.colour = ColourModel::Rgb; break;
    case JCS_CMYK:
    case JCS_YCCK: result.colour = ColourModel::Cmyk; break;
    default: result.colour = ColourModel::Other; break;
    }
    return result;
}

Bitmap decode(std::span<const std::uint8_t> data, std::string_view sourceName, unsigned denominator)
{
    Decoder d;
    readDecodableHeader(d, data, sourceName);
    const bool grey = d.info.num_components == 1;
    d.info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    if (!scaleOutput(d, denominator)) detail::throwCorrupt(sourceName, "JPEG", d.error.message);
    Bitmap bitmap(static_cast<int>(d.info.output_width), static_cast<int>(d.info.output_height), grey ? 8 : 24);
    bitmap.setResolution(densityToDpi(d.info, d.info.X_density) / denominator, densityToDpi(d.info, d.info.Y_density) / denominator);
    if (!readPixels(d, &bitmap)) detail::throwCorrupt(sourceName, "JPEG", d.error.message);
    return bitmap;
}

} // namespace

Bitmap decodeJpeg(std::span<const std::uint8_t> data, std::string_view sourceName)
{
    return decode(data, sourceName, 1);
}

ImageInfo checkJpeg(std::span<const std::uint8_t> data, std::string_view sourceName)
{
    Decoder d;
    readDecodableHeader(d, data, sourceName);
    if (!readCoefficients(d)) detail::throwCorrupt(sourceName, "JPEG", d.error.message);
    return describe(d.info);
}

Bitmap readJpegReduced(const std::filesystem::path& file, int denominator)
{
    if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)
        throw kf::core::HResultError(E_INVALIDARG, "a JPEG reduction of 1/" + std::to_string(denominator));
    const std::string bytes = kf::core::readFile(file);
    return decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, file.string(), static_cast<unsigned>(denominator));
}

namespace detail {

ImageInfo jpegInfo(std::span<const std::uint8_t> data, std::string_view source)
{
    Decoder d;
    if (!readHeader(d, data.data(), data.size())) throwCorrupt(source, "JPEG", d.error.message);
    return describe(d.info);
}

} // namespace detail

Bitmap readJpeg(const std::filesystem::path& file)
{
    const std::string bytes = kf::core::readFile(file);
    return decodeJpeg({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, file.string());
}

std::vector<std::uint8_t> encodeJpeg(const Bitmap& bitmap, int quality)
{
    if (bitmap.isEmpty()) throw kf::core::HResultError(E_INVALIDARG, "empty bitmap for JPEG");
    if (bitmap.width() > 65500 || bitmap.height() > 65500)
        throw kf::core::HResultError(E_INVALIDARG, "bitmap too large for JPEG");
    const bool grey = detail::isGreyscale(bitmap);
    const EncodeSettings settings{bitmap.width(),          bitmap.height(),         grey, std::clamp(quality, 1, 100),
                                  densityOf(bitmap.dpiX()), densityOf(bitmap.dpiY())};
    const bool direct = grey ? bitmap.bitsPerPixel() == 8 && bitmap.hasGreyRampPalette() : bitmap.bitsPerPixel() == 24;
    Encoder e;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bitmap.width()) * 3);
    if (!startEncoding(e, settings) || !encodeRows(e, &bitmap, grey, direct, row.data()))
        throw kf::core::HResultError(E_FAIL, std::string("JPEG encoding failed: ") + e.error.message);
    return {e.buffer, e.buffer + e.size};
}

std::uint64_t encodeJpegRows(const JpegRows& rows, int quality, const JpegSink& sink)
{
    if (rows.width < 1 || rows.height < 1) throw kf::core::HResultError(E_INVALIDARG, "empty picture for JPEG");
    if (rows.width > 65500 || rows.height > 65500) throw kf::core::HResultError(E_INVALIDARG, "picture too large for JPEG");
    const EncodeSettings settings{rows.width, rows.height, rows.isGrey, std::clamp(quality, 1, 100), densityOf(rows.dpiX),
                                  densityOf(rows.dpiY)};
    auto destination = std::make_unique<SinkDestination>();
    destination->manager.init_destination = startPart;
    destination->manager.empty_output_buffer = passFullPart;
    destination->manager.term_destination = passLastPart;
    destination->sink = &sink;
    Encoder e;
    auto check = [&](bool done) {
        if (done) return;
        if (destination->failure) std::rethrow_exception(destination->failure);
        throw kf::core::HResultError(E_FAIL, std::string("JPEG encoding failed: ") + e.error.message);
    };
    check(startEncoding(e, settings, &destination->manager));
    for (int done = 0; done < rows.height;) {
        std::span<const std::uint8_t* const> band = rows.next();
        if (band.empty())
            detail::throwCorrupt("picture rows", "JPEG", "rows end at " + std::to_string(done) + " of " + std::to_string(rows.height));
        band = band.first(std::min<std::size_t>(band.size(), static_cast<std::size_t>(rows.height - done)));
        check(writeRows(e, band));
        done += static_cast<int>(band.size());
    }
    check(finishEncoding(e));
    return destination->total;
}

void writeJpeg(const std::filesystem::path& file, const Bitmap& bitmap, int quality)
{
    const auto bytes = encodeJpeg(bitmap, quality);
    kf::core::writeFileAtomically(file, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

} // namespace kf::image
