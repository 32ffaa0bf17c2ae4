#include "ocr/RecogBridge/BlankPage.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/image/Bitmap.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Jpeg.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <system_error>

namespace kf::ocr {

namespace {

// A blank page has fewer than one 0-bit per this many bits (the comparison is strict).
constexpr std::uint64_t kBitsPerAllowedZero = 100000;
constexpr int kWhitePageQuality = 10;

std::optional<kf::image::Bitmap> readPage(const std::filesystem::path& file)
{
    try {
        return kf::image::readImage(file);
    } catch (...) {
        return std::nullopt;
    }
}

// The 0-bits of one row between the pixel columns left and left + width: single bits up to the first byte
// boundary and after the last whole byte, whole bytes in between.
std::uint64_t zerosInRow(const std::uint8_t* row, int left, int width)
{
    const auto bit = [row](int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; };
    const int end = left + width;
    std::uint64_t ones = 0;
    int x = left;
    for (; x < end && (x & 7) != 0; ++x) ones += bit(x);
    for (; x + 8 <= end; x += 8) ones += static_cast<std::uint64_t>(std::popcount(row[x >> 3]));
    for (; x < end; ++x) ones += bit(x);
    return static_cast<std::uint64_t>(width) - ones;
}

} // namespace

BlankCheck checkBlankPage(const std::filesystem::path& file)
{
    const auto page = readPage(file);
    if (!page || page->bitsPerPixel() != 1) return BlankCheck::NotChecked;
    const int left = page->width() * 2 / 100;
    const int top = page->height() * 2 / 100;
    const int width = page->width() * 96 / 100 / 32 * 32;
    const int height = page->height() * 96 / 100;
    const std::uint64_t bits = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    std::uint64_t zeros = 0;
    for (int y = top; y < top + height; ++y) zeros += zerosInRow(page->row(y), left, width);
    // In integers: (bits - ones) / bits < 0.00001 is zeros * 100000 < bits.
    return bits != 0 && zeros * kBitsPerAllowedZero < bits ? BlankCheck::Blank : BlankCheck::NotBlank;
}

std::optional<std::filesystem::path> writeWhitePageBeside(const std::filesystem::path& file)
{
    const auto page = readPage(file);
    if (!page) return std::nullopt;
    // The extension is cut within the file name only, so the white page stays in the page's folder.
    std::string name = file.filename().string();
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    const std::filesystem::path white = file.parent_path() / (name + "S.BMP");
    try {
        if (!kf::core::claimFile(white)) return std::nullopt;
    } catch (const kf::core::HResultError&) {
        return std::nullopt;
    }
    try {
        kf::image::Bitmap bitmap(page->width(), page->height(), 24);
        bitmap.setResolution(page->dpiX(), page->dpiY());
        std::fill(bitmap.bytes().begin(), bitmap.bytes().end(), std::uint8_t{0xFF});
        const auto jpeg = kf::image::encodeJpeg(bitmap, kWhitePageQuality);
        kf::core::writeFileAtomically(white, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
        return white;
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(white, ec);
        return std::nullopt;
    }
}

} // namespace kf::ocr
