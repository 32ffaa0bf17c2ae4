/*
 * Decodes, describes and encodes JPEG 2000 pictures through OpenJPEG, with the whole file or code
 * stream held in memory. The library reaches those bytes through C callbacks that work on a
 * MemoryStream, while small owner types free its codec, stream and image on every way out,
 * exceptions included. Error text from the library gathers in the codec's owner and is passed on
 * when a failed call is turned into an exception. Resolution takes a separate path: the JP2 boxes
 * are walked directly, after decoding to read it and after encoding to insert it.
 */
#include "platform/image/Jpeg2000.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/CodecSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <openjpeg.h>
#include <thread>

namespace kf::image {

namespace {

// Bytes in memory as an OpenJPEG stream, for reading or for writing.
struct MemoryStream {
    // Set for writing, null for reading; the skip and seek callbacks choose their limits by it.
    std::vector<std::uint8_t>* output = nullptr;
    const std::uint8_t* input = nullptr;
    // Length of input. When writing it stays 0 and is not consulted, as the vector knows its own
    // size.
    std::size_t size = 0;
    // Shared by all four callbacks. When writing it may lie before the end, after a seek back, or
    // past it, after a skip.
    std::size_t position = 0;
};

// Hands over at most what is left, so the last read may be short. OpenJPEG takes -1, not 0, as the
// end of the stream.
extern "C" OPJ_SIZE_T opjReadStream(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto& s = *static_cast<MemoryStream*>(user);
    if (s.position >= s.size) return static_cast<OPJ_SIZE_T>(-1);
    const auto n = std::min<std::size_t>(count, s.size - s.position);
    std::memcpy(buffer, s.input + s.position, n);
    s.position += n;
    return n;
}

// Overwrites in place where the position lies inside the output and grows it only past the end,
// because OpenJPEG seeks back to fill in lengths it did not know at first. With 100 bytes present,
// 4 bytes written at position 10 leave the size at 100.
extern "C" OPJ_SIZE_T opjWriteStream(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto& s = *static_cast<MemoryStream*>(user);
    try {
        if (s.position + count > s.output->size()) s.output->resize(s.position + count);
    } catch (...) {
        // An exception must not pass through OpenJPEG's C code, so failed growth is reported as a
        // failed write.
        return static_cast<OPJ_SIZE_T>(-1);
    }
    std::memcpy(s.output->data() + s.position, buffer, count);
    s.position += count;
    return count;
}

// Moves relative to the position, backwards too. Reading may stop exactly at the end but not
// beyond it; writing may go further, and the next write fills the gap with zeros through resize.
extern "C" OPJ_OFF_T opjSkipStream(OPJ_OFF_T count, void* user)
{
    auto& s = *static_cast<MemoryStream*>(user);
    const auto limit = s.output ? SIZE_MAX : s.size;
    if (count < 0 && static_cast<std::size_t>(-count) > s.position) return -1;
    // A negative count wraps when cast, and the unsigned addition wraps back to the right place:
    // position 10 and count -4 give 6. The test above has already refused a move to before the
    // start.
    const std::size_t target = s.position + static_cast<std::size_t>(count);
    if (target > limit) return -1;
    s.position = target;
    return count;
}

// Moves to an absolute offset, under the same limits as opjSkipStream. A refused seek leaves the
// position as it was.
extern "C" OPJ_BOOL opjSeekStream(OPJ_OFF_T offset, void* user)
{
    auto& s = *static_cast<MemoryStream*>(user);
    if (offset < 0 || (!s.output && static_cast<std::size_t>(offset) > s.size)) return OPJ_FALSE;
    s.position = static_cast<std::size_t>(offset);
    return OPJ_TRUE;
}

// Keeps the first message only, since later ones tend to be consequences of it. The trailing line
// breaks go because the text ends up inside an exception's message.
extern "C" void onOpjError(const char* text, void* user)
{
    auto* message = static_cast<std::string*>(user);
    try {
        if (message->empty()) {
            *message = text;
            while (!message->empty() && message->back() == '\n') message->pop_back();
        }
    } catch (...) {
    }
}

// Warnings do not fail the call, so they go to the debug log alone and leave Codec::error
// untouched.
extern "C" void onOpjWarning(const char* text, void*)
{
    try {
        kf::core::logDebug(std::string("OpenJPEG: ") + text);
    } catch (...) {
    }
}

extern "C" void onOpjInfo(const char*, void*) {}

// Owns an OpenJPEG codec and the text of its first error. The library holds the address of error,
// so a Codec must stay where it was built; hence no copies.
struct Codec {
    opj_codec_t* codec;
    std::string error;
    explicit Codec(opj_codec_t* c) : codec(c)
    {
        // The destructor does not run when the constructor throws, and here there is nothing to
        // free yet.
        if (!codec) throw kf::core::HResultError(E_OUTOFMEMORY, "OpenJPEG");
        opj_set_error_handler(codec, onOpjError, &error);
        opj_set_warning_handler(codec, onOpjWarning, nullptr);
        opj_set_info_handler(codec, onOpjInfo, nullptr);
    }
    ~Codec() { opj_destroy_codec(codec); }
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
};

// Owns an OpenJPEG stream over a MemoryStream that it only borrows: the free function is null, and
// the memory must outlive the stream. Callers therefore declare the memory first.
struct Stream {
    opj_stream_t* stream;
    Stream(MemoryStream* memory, bool input) : stream(opj_stream_create(1 << 20, input ? OPJ_TRUE : OPJ_FALSE))
    {
        if (!stream) throw kf::core::HResultError(E_OUTOFMEMORY, "OpenJPEG stream");
        opj_stream_set_user_data(stream, memory, nullptr);
        opj_stream_set_read_function(stream, opjReadStream);
        opj_stream_set_write_function(stream, opjWriteStream);
        opj_stream_set_skip_function(stream, opjSkipStream);
        opj_stream_set_seek_function(stream, opjSeekStream);
        // OpenJPEG works out the bytes left from this length and checks sizes in the data against
        // it, so reading needs it set before the header is read.
        if (input) opj_stream_set_user_data_length(stream, memory->size);
    }
    ~Stream() { opj_stream_destroy(stream); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
};

// Owns the picture that opj_read_header or opj_image_create supplies. Until then the pointer is
// null, which opj_image_destroy accepts.
struct Image {
    opj_image_t* image = nullptr;
    ~Image() { opj_image_destroy(image); }
};

// Zero or less asks for one thread per processor; hardware_concurrency may answer 0 when it does
// not know, so at least 1 is returned.
int threadCount(int wanted)
{
    if (wanted > 0) return wanted;
    return std::max(1u, std::thread::hardware_concurrency());
}

// JP2 boxes: a 4-byte big-endian length (header included) and a 4-byte type.
std::uint32_t be32(const std::uint8_t* p)
{
    // The casts come before the shifts because a byte promotes to a signed int, where a high top
    // byte would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

struct Box {
    std::size_t start = 0;   // of the header
    std::size_t length = 0;  // header included
    // One byte longer than the type, and zeroed, so that strcmp finds an end after the four copied
    // characters.
    char type[5] = {};
};

// The boxes directly inside bytes [from, to); stops at a box whose length does not fit.
std::vector<Box> boxesIn(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to)
{
    std::vector<Box> boxes;
    while (from + 8 <= to) {
        Box box;
        box.start = from;
        box.length = be32(&bytes[from]);
        std::memcpy(box.type, &bytes[from + 4], 4);
        if (box.length == 0) box.length = to - from;   // the last box runs to the end
        // A length under 8 would not even cover the header, and 0 has been replaced above, so each
        // step moves forward by at least 8 bytes. Comparing with to - from keeps the box inside
        // its parent without an addition that could overflow.
        if (box.length < 8 || box.length > to - from) break;
        boxes.push_back(box);
        from += box.length;
    }
    return boxes;
}

// Resolution from a capture ("resc") or display ("resd") resolution box: grid points per metre as
// numerator / denominator x 10^exponent, vertical first.
void readResolution(std::span<const std::uint8_t> bytes, Bitmap& bitmap)
{
    for (const auto& top : boxesIn(bytes, 0, bytes.size())) {
        if (std::strcmp(top.type, "jp2h") != 0) continue;
        for (const auto& inner : boxesIn(bytes, top.start + 8, top.start + top.length)) {
            if (std::strcmp(inner.type, "res ") != 0) continue;
            for (const auto& res : boxesIn(bytes, inner.start + 8, inner.start + inner.length)) {
                // 18 bytes are the 8 of the header, four 16-bit numbers and two exponent bytes.
                if (res.length != 18 || (std::strcmp(res.type, "resc") != 0 && std::strcmp(res.type, "resd") != 0))
                    continue;
                const std::uint8_t* p = &bytes[res.start + 8];
                // A zero denominator counts as no resolution instead of dividing by zero. As an
                // example, 30000 / 254 x 10^2 is about 11811 per metre, which is 300 dots per
                // inch.
                auto metres = [](std::uint16_t n, std::uint16_t d, std::int8_t e) {
                    return d ? n / static_cast<double>(d) * std::pow(10.0, e) : 0.0;
                };
                const double y = metres(be16(p), be16(p + 2), static_cast<std::int8_t>(p[8]));
                const double x = metres(be16(p + 4), be16(p + 6), static_cast<std::int8_t>(p[9]));
                bitmap.setResolution(detail::dpiFromPixelsPerMetre(x), detail::dpiFromPixelsPerMetre(y));
                // Capture resolution wins in either order: found first, it ends the search; found
                // after a display resolution, it replaces it.
                if (std::strcmp(res.type, "resc") == 0) return;
            }
        }
    }
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// OpenJPEG writes no resolution; a capture resolution box is added at the end of the JP2 header box.
// Nothing in a JP2 file points at absolute offsets, so the boxes behind it may move. Dots per inch are
// stored exactly as (dpi x 100) / 254 x 10^2 per metre.
void addResolution(std::vector<std::uint8_t>& file, double dpiX, double dpiY)
{
    // Both numerators are dpi x 100 in 16 bits, so 655 gives 65500, which still fits below 65536.
    // Outside this range the file is left without a resolution box.
    if (dpiX <= 0 || dpiY <= 0 || dpiX > 655 || dpiY > 655) return;
    for (const auto& top : boxesIn(file, 0, file.size())) {
        if (std::strcmp(top.type, "jp2h") != 0) continue;
        // The outer box of 26 bytes holds its own 8-byte header and the inner box of 18. The 16
        // bytes here are the two headers; the ten that follow are the values, vertical before
        // horizontal.
        std::vector<std::uint8_t> box = {0, 0, 0, 26, 'r', 'e', 's', ' ', 0, 0, 0, 18, 'r', 'e', 's', 'c'};
        put16(box, static_cast<std::uint32_t>(std::lround(dpiY * 100)));
        put16(box, 254);
        put16(box, static_cast<std::uint32_t>(std::lround(dpiX * 100)));
        put16(box, 254);
        box.push_back(2);
        box.push_back(2);
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(top.start + top.length), box.begin(), box.end());
        // The enclosing box must count the 26 new bytes, or readers would take them for a box of
        // their own behind it. Its header lies before the insertion point, so top.start still
        // holds.
        put32(&file[top.start], static_cast<std::uint32_t>(top.length + box.size()));
        return;
    }
}

// Brings a sample of any precision from 1 to 31 bits to 0 to 255; the caller checks that range, as
// the shifts depend on it. Signed samples are first moved up by half their range. Deeper ones lose
// their low bits (12 bits: 4095 >> 4 is 255), shallower ones are stretched (4 bits: 7 x 255 / 15
// is 119).
std::uint8_t toEightBits(OPJ_INT32 value, const opj_image_comp_t& component)
{
    if (component.sgnd) value += 1 << (component.prec - 1);
    if (component.prec > 8) value >>= component.prec - 8;
    else if (component.prec < 8) value = value * 255 / ((1 << component.prec) - 1);
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

} // namespace

namespace detail {

// Answers from the header alone; no samples are decoded, so damage further on goes unnoticed here.
ImageInfo jpeg2000Info(std::span<const std::uint8_t> data, std::string_view source)
{
    static constexpr std::uint8_t kCodestream[] = {0xFF, 0x4F, 0xFF, 0x51};
    const bool raw = data.size() >= 4 && std::memcmp(data.data(), kCodestream, 4) == 0;
    Codec codec(opj_create_decompress(raw ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.codec, &parameters)) throwCorrupt(source, "JPEG 2000", codec.error);
    MemoryStream memory{nullptr, data.data(), data.size(), 0};
    Stream stream(&memory, true);
    Image image;
    if (!opj_read_header(stream.stream, codec.codec, &image.image)) throwCorrupt(source, "JPEG 2000", codec.error);
    if (image.image->numcomps < 1) throwCorrupt(source, "JPEG 2000", "no components");
    ImageInfo info;
    info.format = ImageFormat::Jpeg2000;
    info.width = static_cast<int>(image.image->x1 - image.image->x0);
    info.height = static_cast<int>(image.image->y1 - image.image->y0);
    info.samplesPerPixel = static_cast<int>(image.image->numcomps);
    info.bitsPerSample = static_cast<int>(image.image->comps[0].prec);
    bool samePrecision = true;
    for (OPJ_UINT32 c = 0; c < image.image->numcomps; ++c) {
        if (static_cast<int>(image.image->comps[c].prec) != info.bitsPerSample) samePrecision = false;
        if (image.image->comps[c].alpha) info.hasAlpha = true;
    }
    const auto space = image.image->color_space;
    // The order of these tests matters: mixed precisions rule out every named model, and CMYK is
    // settled before components are counted. One or two components are grey whatever the colour
    // space says, and a second one counts as alpha even if not marked so.
    if (!samePrecision) {
        info.colour = ColourModel::Other;
    } else if (space == OPJ_CLRSPC_CMYK) {
        info.colour = ColourModel::Cmyk;
    } else if (image.image->numcomps <= 2) {
        info.colour = ColourModel::Grey;
        if (image.image->numcomps == 2) info.hasAlpha = true;
    } else if (space == OPJ_CLRSPC_SRGB || space == OPJ_CLRSPC_UNSPECIFIED || space == OPJ_CLRSPC_UNKNOWN) {
        info.colour = ColourModel::Rgb;
        if (image.image->numcomps > 3) info.hasAlpha = true;
    } else {
        info.colour = ColourModel::Other;
    }
    if (info.colour == ColourModel::Grey && info.bitsPerSample <= 8) info.palette = Bitmap::greyRamp(8);
    if (!raw) {
        // readResolution writes into a Bitmap, so a one-pixel one carries the values over. Without
        // a resolution box, info gets whatever a new Bitmap starts with.
        Bitmap probe(1, 1, 8);
        readResolution(data, probe);
        info.dpiX = probe.dpiX();
        info.dpiY = probe.dpiY();
    }
    return info;
}

} // namespace detail

// Decodes to 8-bit grey for one or two components, otherwise to 24-bit colour. Components past
// those used, such as the second of two, are neither checked nor copied.
Bitmap readJpeg2000(const std::filesystem::path& file, int threads)
{
    const std::string name = file.string();
    const std::string bytes = kf::core::readFile(file);
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    static constexpr std::uint8_t kCodestream[] = {0xFF, 0x4F, 0xFF, 0x51};
    const bool raw = data.size() >= 4 && std::memcmp(data.data(), kCodestream, 4) == 0;

    Codec codec(opj_create_decompress(raw ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.codec, &parameters)) detail::throwCorrupt(name, "JPEG 2000", codec.error);
    // A code stream cut short is an error, not a blurred picture.
    opj_decoder_set_strict_mode(codec.codec, OPJ_TRUE);
    // OpenJPEG wants the thread count after the decoder's set-up and before the header is read.
    opj_codec_set_threads(codec.codec, threadCount(threads));
    MemoryStream memory{nullptr, data.data(), data.size(), 0};
    Stream stream(&memory, true);
    Image image;
    if (!opj_read_header(stream.stream, codec.codec, &image.image)) detail::throwCorrupt(name, "JPEG 2000", codec.error);
    const auto width = image.image->x1 - image.image->x0;
    const auto height = image.image->y1 - image.image->y0;
    const bool grey = image.image->numcomps < 3;
    if (image.image->numcomps < 1) detail::throwCorrupt(name, "JPEG 2000", "no components");
    // Comes before opj_decode, so that a size refused here costs no decoding. Grey pictures are
    // measured at 24 bits too.
    detail::checkPictureSize(name, "JPEG 2000", width, height, 24);
    if (!opj_decode(codec.codec, stream.stream, image.image) || !opj_end_decompress(codec.codec, stream.stream))
        detail::throwCorrupt(name, "JPEG 2000", codec.error);

    const int channels = grey ? 1 : 3;
    for (int c = 0; c < channels; ++c) {
        const auto& component = image.image->comps[c];
        // The copy below uses width as the stride of each component, so a smaller one would be
        // read out of step and past its end.
        if (component.w != width || component.h != height || !component.data)
            detail::throwUnsupported(name, "JPEG 2000", "subsampled components");
        if (component.prec < 1 || component.prec > 31) detail::throwCorrupt(name, "JPEG 2000", "sample precision");
    }
    Bitmap bitmap(static_cast<int>(width), static_cast<int>(height), grey ? 8 : 24);
    for (int y = 0; y < bitmap.height(); ++y) {
        // Bitmap rows hold blue, green, red while components come red first, so component c lands
        // at 3x + 2 - c: red at offset 2, blue at 0.
        std::uint8_t* out = bitmap.row(y);
        const std::size_t base = static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x) {
            if (grey) {
                out[x] = toEightBits(image.image->comps[0].data[base + x], image.image->comps[0]);
                continue;
            }
            for (int c = 0; c < 3; ++c)
                out[3 * x + 2 - static_cast<std::size_t>(c)] =
                    toEightBits(image.image->comps[c].data[base + x], image.image->comps[c]);
        }
    }
    if (!raw) readResolution(data, bitmap);
    return bitmap;
}

// Returns a complete JP2 file, as one grey component or three colour ones of 8 bits each.
std::vector<std::uint8_t> encodeJpeg2000(const Bitmap& bitmap, const Jpeg2000Options& options)
{
    if (bitmap.isEmpty()) throw kf::core::HResultError(E_INVALIDARG, "empty bitmap for JPEG 2000");
    const bool grey = detail::isGreyscale(bitmap);
    const int channels = grey ? 1 : 3;
    const auto width = static_cast<OPJ_UINT32>(bitmap.width());
    const auto height = static_cast<OPJ_UINT32>(bitmap.height());

    opj_image_cmptparm_t components[3] = {};
    for (auto& c : components) {
        c.dx = c.dy = 1;
        c.w = width;
        c.h = height;
        c.prec = 8;
    }
    Image image;
    image.image = opj_image_create(static_cast<OPJ_UINT32>(channels), components, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!image.image) throw kf::core::HResultError(E_OUTOFMEMORY, "JPEG 2000 picture");
    // opj_image_create sizes the components but leaves the picture's own area empty, and the
    // encoder works from that area.
    image.image->x1 = width;
    image.image->y1 = height;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::size_t base = static_cast<std::size_t>(y) * width;
        if (grey) {
            detail::greyRow(bitmap, y, row.data());
            for (std::size_t x = 0; x < width; ++x) image.image->comps[0].data[base + x] = row[x];
            continue;
        }
        detail::bgrRow(bitmap, y, row.data());
        for (std::size_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) image.image->comps[c].data[base + x] = row[3 * x + 2 - static_cast<std::size_t>(c)];
    }

    opj_cparameters_t parameters;
    // The defaults start at 6 resolutions, which the loop below trims: with a shorter side of 20,
    // 32 is too large and 16 is not, so 5 remain.
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // A rate of 0 means no size limit, so with the default reversible transform the coding is
    // lossless. A ratio of 20 aims at a twentieth of the raw size.
    parameters.tcp_rates[0] = options.compressionRatio > 1 ? static_cast<float>(options.compressionRatio) : 0.0f;
    parameters.cp_disto_alloc = 1;
    // Colour is coded through the reversible component transform, as JPEG 2000 coders do by default.
    parameters.tcp_mct = channels == 3 ? 1 : 0;
    // Each resolution level halves the picture; a small picture has room for fewer.
    while (parameters.numresolution > 1 &&
           (1u << (parameters.numresolution - 1)) > std::min(width, height))
        --parameters.numresolution;
    // cp_comment takes a non-const pointer, hence the copy, which must live until
    // opj_setup_encoder has run. With an empty comment OpenJPEG puts in its own.
    std::string comment = options.comment;
    if (!comment.empty()) parameters.cp_comment = comment.data();

    Codec codec(opj_create_compress(OPJ_CODEC_JP2));
    if (!opj_setup_encoder(codec.codec, &parameters, image.image))
        throw kf::core::HResultError(E_FAIL, "JPEG 2000 set-up: " + codec.error);
    opj_codec_set_threads(codec.codec, threadCount(options.threads));
    std::vector<std::uint8_t> bytes;
    MemoryStream memory{&bytes, nullptr, 0, 0};
    {
        // The inner scope ends the stream before addResolution changes the vector it wrote to.
        Stream stream(&memory, false);
        if (!opj_start_compress(codec.codec, image.image, stream.stream) || !opj_encode(codec.codec, stream.stream) ||
            !opj_end_compress(codec.codec, stream.stream))
            throw kf::core::HResultError(E_FAIL, "JPEG 2000 coding: " + codec.error);
    }
    addResolution(bytes, bitmap.dpiX(), bitmap.dpiY());
    return bytes;
}

// Encoding finishes before the file is touched, so a coding error leaves the disk as it was.
void writeJpeg2000(const std::filesystem::path& file, const Bitmap& bitmap, const Jpeg2000Options& options)
{
    const auto bytes = encodeJpeg2000(bitmap, options);
    kf::core::writeFileAtomically(file, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

} // namespace kf::image
