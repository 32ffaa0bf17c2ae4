#include "platform/sane/SanePixels.h"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kf::sane {
namespace {

#if defined(__x86_64__)
// Sixteen pixels (48 bytes, three 16-byte vectors) at a time with byte shuffles: each vector's own pixels
// are turned within it, and the two pixels that straddle a vector border (pixels 5 and 10) take their
// outer byte from the neighbouring vector. Answers the pixels done.
__attribute__((target("ssse3"))) int swapSixteensSsse3(std::uint8_t* pixels, int width)
{
    constexpr char kNone = -128; // a shuffle index that gives 0
    const __m128i firstOwn = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, kNone);
    const __m128i firstFromSecond = _mm_setr_epi8(kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                                                  kNone, kNone, kNone, 1);
    const __m128i secondOwn = _mm_setr_epi8(0, kNone, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, kNone, 15);
    const __m128i secondFromFirst = _mm_setr_epi8(kNone, 15, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                                                  kNone, kNone, kNone, kNone);
    const __m128i secondFromThird = _mm_setr_epi8(kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                                                  kNone, kNone, 0, kNone);
    const __m128i thirdOwn = _mm_setr_epi8(kNone, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    const __m128i thirdFromSecond = _mm_setr_epi8(14, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                                                  kNone, kNone, kNone, kNone);
    int x = 0;
    for (; width - x >= 16; x += 16, pixels += 48) {
        auto* vectors = reinterpret_cast<__m128i*>(pixels);
        const __m128i a = _mm_loadu_si128(vectors), b = _mm_loadu_si128(vectors + 1), c = _mm_loadu_si128(vectors + 2);
        _mm_storeu_si128(vectors, _mm_or_si128(_mm_shuffle_epi8(a, firstOwn), _mm_shuffle_epi8(b, firstFromSecond)));
        _mm_storeu_si128(vectors + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, secondOwn), _mm_shuffle_epi8(a, secondFromFirst)),
                                                   _mm_shuffle_epi8(c, secondFromThird)));
        _mm_storeu_si128(vectors + 2, _mm_or_si128(_mm_shuffle_epi8(c, thirdOwn), _mm_shuffle_epi8(b, thirdFromSecond)));
    }
    return x;
}
#endif

} // namespace

void swapRedAndBlue(std::uint8_t* pixels, int width)
{
#if defined(__x86_64__)
    static const bool hasSsse3 = __builtin_cpu_supports("ssse3");
    if (hasSsse3) {
        const int done = swapSixteensSsse3(pixels, width);
        pixels += 3 * static_cast<std::size_t>(done);
        width -= done;
    }
#endif
    // Red and blue trade places four pixels at a time, in a 64-bit and a 32-bit word (bytes R0 G0 B0 R1
    // G1 B1 R2 G2 and B2 R3 G3 B3): a byte at a time this loop took a third of a scan's time. The words
    // of one group do not overlap the next group's, so no load waits on a store it half covers. The last
    // pixels go a byte at a time, and so does every pixel on a big-endian machine, where the masks
    // would name other bytes.
    int x = 0;
    for (; std::endian::native == std::endian::little && width - x >= 4; x += 4, pixels += 12) {
        std::uint64_t low;
        std::uint32_t high;
        std::memcpy(&low, pixels, sizeof low);
        std::memcpy(&high, pixels + 8, sizeof high);
        const std::uint64_t newLow = (low & 0xFF0000FF0000FF00ull) | ((low >> 16) & 0x00000000FF0000FFull) |
                                     ((low << 16) & 0x0000FF0000FF0000ull) | (static_cast<std::uint64_t>(high & 0xFFu) << 48);
        const std::uint32_t newHigh = (high & 0x00FF0000u) | static_cast<std::uint32_t>((low >> 48) & 0xFFu) |
                                      ((high >> 16) & 0x0000FF00u) | ((high << 16) & 0xFF000000u);
        std::memcpy(pixels, &newLow, sizeof newLow);
        std::memcpy(pixels + 8, &newHigh, sizeof newHigh);
    }
    for (; x < width; ++x, pixels += 3) std::swap(pixels[0], pixels[2]);
}

} // namespace kf::sane
