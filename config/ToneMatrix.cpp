/*
 * Builds the 5 × 5 matrices of the tone controls and runs pictures through one matrix and one
 * gamma. Colours are row vectors, so in a product the left matrix acts first and a chain reads in
 * the order its steps apply. TonePicture reduces a picture to distinct colours and indices; its
 * toned sets up a ToneTables for the matrix and gamma, tones the colour list and rebuilds the
 * image from the unchanged indices. The hue frames and gamma curves live in function-local
 * statics, so later calls reuse them.
 */
#include "config/ToneMatrix.h"

#include "platform/com/Picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace kf::config {
namespace {

constexpr float kLumRed = 0.3086f;
constexpr float kLumGreen = 0.6094f;
constexpr float kLumBlue = 0.0820f;

float radians(float degrees)
{
    const float pi = 4.0f * std::atan(1.0f);
    return degrees * pi / 180.0f;
}

// The rotation in the colour plane (x, y).
ColourMatrix planeRotation(int x, int y, float degrees)
{
    ColourMatrix r = IdentityMatrix();
    const float c = std::cos(radians(degrees));
    const float s = std::sin(radians(degrees));
    r[x][x] = c;
    r[y][y] = c;
    // With row vectors, r[y][x] is what input y adds to output x. At 90 degrees an input of 1 on y
    // comes out as 1 on x, and an input of 1 on x as -1 on y.
    r[y][x] = s;
    r[x][y] = -s;
    return r;
}
ColourMatrix redRotation(float degrees) { return planeRotation(2, 1, degrees); }
ColourMatrix greenRotation(float degrees) { return planeRotation(0, 2, degrees); }
ColourMatrix blueRotation(float degrees) { return planeRotation(1, 0, degrees); }

ColourMatrix blueShear(float a, float b)
{
    ColourMatrix s = IdentityMatrix();
    // Blue gains a times red plus b times green while the other channels pass through, so a shear
    // by (-a, -b) undoes it.
    s[0][2] = a;
    s[1][2] = b;
    return s;
}

struct HueFrames {
    ColourMatrix pre;
    ColourMatrix post;
};

// The two fixed matrices that take the grey axis to the blue axis and back, built once.
const HueFrames& hueFrames()
{
    static const HueFrames frames = [] {
        HueFrames f;
        // The 45 degrees about red take grey (1, 1, 1) to about (1, 0, 1.414); the -35 about green
        // then take that to about (0.008, 0, 1.732), next to the blue axis.
        f.pre = MultiplyMatrix(redRotation(45.0f), IdentityMatrix());
        f.pre = MultiplyMatrix(f.pre, greenRotation(-35.0f));
        const float lum[4] = {kLumRed, kLumGreen, kLumBlue, 1.0f};
        float v[3];
        for (int j = 0; j < 3; ++j) {
            v[j] = f.pre[4][j];
            for (int i = 0; i < 4; ++i) v[j] += lum[i] * f.pre[i][j];
        }
        // v is the luminance weights after both turns, about (-0.028, 0.373, 0.577), and a turned
        // colour's luminance is its product with v. Shearing by these two quotients makes the blue
        // coordinate luminance / v[2], which a turn about blue leaves alone; that is how the hue
        // rotation keeps luminance.
        const float a = v[0] / v[2];
        const float b = v[1] / v[2];
        f.pre = MultiplyMatrix(f.pre, blueShear(a, b));
        // The inverse steps must come in reverse order: shear back, then green, then red.
        f.post = MultiplyMatrix(blueShear(-a, -b), IdentityMatrix());
        f.post = MultiplyMatrix(f.post, greenRotation(35.0f));
        f.post = MultiplyMatrix(f.post, redRotation(-45.0f));
        return f;
    }();
    return frames;
}

std::uint8_t toByte(float value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0f), 0L, 255L)); }

// out = in^gamma as bytes for inputs in steps of 1 / kCurveSteps, kept for the gammas met so far (the
// gamma slider has 33 positions): a slider drag then costs no power function per pixel.
constexpr int kCurveSteps = 65535;
const std::vector<std::uint8_t>& gammaCurve(float gamma)
{
    // ToneTables keeps the returned reference. It stays valid because a std::map leaves its
    // elements in place when others are added, and nothing here removes one.
    static std::map<float, std::vector<std::uint8_t>> curves;
    auto [at, made] = curves.try_emplace(gamma);
    if (made) {
        // One entry more than the steps, so that 0 and 65535 are both valid indices. At gamma 2,
        // byte 128 arrives as step 32896 (128 × 257), about 0.502, and comes out as 0.252 × 255,
        // rounded to 64.
        at->second.resize(kCurveSteps + 1);
        for (int i = 0; i <= kCurveSteps; ++i)
            at->second[static_cast<std::size_t>(i)] =
                toByte(gamma == 1.0f ? static_cast<float>(i) / kCurveSteps : std::pow(static_cast<float>(i) / kCurveSteps, gamma));
    }
    return at->second;
}

} // namespace

ColourMatrix IdentityMatrix()
{
    ColourMatrix m{};
    for (int i = 0; i < 5; ++i) m[i][i] = 1.0f;
    return m;
}

ColourMatrix MultiplyMatrix(const ColourMatrix& a, const ColourMatrix& b)
{
    ColourMatrix r{};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            // k includes the fifth row, so b's constant offsets come in through a's fifth column,
            // on top of a's own offsets as b transforms them.
            for (int k = 0; k < 5; ++k) sum += a[i][k] * b[k][j];
            r[i][j] = sum;
        }
        // Copying a's column gives the true product as long as b's fifth column is (0, 0, 0, 0,
        // 1), which holds for the matrices built here.
        r[i][4] = a[i][4];
    }
    return r;
}

ColourMatrix GreyscaleMatrix()
{
    ColourMatrix m = IdentityMatrix();
    const float weights[3] = {0.299f, 0.587f, 0.114f};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = weights[i];
    return m;
}

ColourMatrix RotateHue(const ColourMatrix& m, float degrees)
{
    const HueFrames& frames = hueFrames();
    ColourMatrix r = MultiplyMatrix(m, frames.pre);
    r = MultiplyMatrix(r, blueRotation(degrees));
    return MultiplyMatrix(r, frames.post);
}

ColourMatrix SaturationMatrix(float s)
{
    // Each output is t × luminance + s × its own channel. The weights sum to 1, so greys stay put
    // for any s; at s = 0.5 pure red becomes (0.654, 0.154, 0.154).
    const float t = 1.0f - s;
    ColourMatrix m = IdentityMatrix();
    const float lum[3] = {kLumRed, kLumGreen, kLumBlue};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = lum[i] * t + (i == j ? s : 0.0f);
    return m;
}

ColourMatrix ColourPreviewMatrix(int huePosition, int saturationPosition)
{
    ColourMatrix m = RotateHue(IdentityMatrix(), static_cast<float>(huePosition - 180));
    return MultiplyMatrix(m, SaturationMatrix(static_cast<float>(saturationPosition) / 50.0f));
}

float PreviewGamma(int gammaPosition) { return 1.65f / (static_cast<float>(gammaPosition) / 20.0f + 1.0f); }

namespace {

// One matrix and gamma as whole-number tables: each input channel's share of each output channel, in steps
// of 1 / kCurveSteps, for every byte value, so that an opaque colour costs three sums of three looked-up
// shares.
class ToneTables {
public:
    ToneTables(const ColourMatrix& m, float gamma) : m_matrix(m), m_curve(gammaCurve(gamma))
    {
        // With the identity, byte 128 has the share 32896. Each share and the base are rounded by
        // at most half a step, so a sum is off by at most two steps, against 257 steps between
        // neighbouring bytes.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int byte = 0; byte < 256; ++byte)
                    m_share[i][j][byte] = static_cast<std::int32_t>(std::lround(static_cast<float>(byte) / 255.0f * m[i][j] * kCurveSteps));
        for (int j = 0; j < 3; ++j) m_opaqueBase[j] = static_cast<std::int32_t>(std::lround((m[4][j] + m[3][j]) * kCurveSteps));
    }

    // The colour 0xAARRGGBB through the matrix and the gamma; alpha stays, a fully transparent one too.
    std::uint32_t toned(std::uint32_t pixel) const
    {
        const std::uint32_t alpha = pixel >> 24;
        if (alpha == 0) return pixel;
        const std::uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
        std::uint32_t out[3];
        for (int j = 0; j < 3; ++j) {
            // The alpha row counts in proportion to alpha, so a translucent colour needs its own
            // base; the precomputed one holds for alpha 1.
            const std::int32_t base = alpha == 255 ? m_opaqueBase[j]
                                                   : static_cast<std::int32_t>(std::lround((m_matrix[4][j] + m_matrix[3][j] * static_cast<float>(alpha) / 255.0f) * kCurveSteps));
            // The clamp also keeps v a valid index into the curve's 65536 entries, since a matrix
            // can push a sum below 0 or above 65535.
            const std::int32_t v = std::clamp(base + m_share[0][j][r] + m_share[1][j][g] + m_share[2][j][b], 0, kCurveSteps);
            out[j] = m_curve[static_cast<std::size_t>(v)];
        }
        return alpha << 24 | out[0] << 16 | out[1] << 8 | out[2];
    }

private:
    // A reference, not a copy: the matrix must outlive the tables, which TonePicture::toned
    // ensures by using them within one call.
    const ColourMatrix& m_matrix;
    const std::vector<std::uint8_t>& m_curve;
    std::array<std::array<std::array<std::int32_t, 256>, 3>, 3> m_share;
    std::array<std::int32_t, 3> m_opaqueBase;
};

} // namespace

TonePicture::TonePicture(const kf::ui::Image& picture)
{
    const PictureBits bits = picture.toPictureBits();
    // The width then stays 0, which toned takes as the sign of a null picture.
    if (bits.width <= 0 || bits.height <= 0) return;
    m_width = static_cast<int>(bits.width);
    m_height = static_cast<int>(bits.height);
    // A picture of a few hundred colours: each change then tones each colour once.
    std::unordered_map<std::uint32_t, std::uint32_t> indexOf;
    m_indices.reserve(bits.pixels.size());
    for (const std::uint32_t pixel : bits.pixels) {
        // The list's size before the insertion is the new colour's index: pixels A, B, A give the
        // colours A, B and the indices 0, 1, 0.
        const auto [at, added] = indexOf.try_emplace(pixel, static_cast<std::uint32_t>(m_colours.size()));
        if (added) m_colours.push_back(pixel);
        m_indices.push_back(at->second);
    }
}

kf::ui::Image TonePicture::toned(const ColourMatrix& matrix, float gamma) const
{
    if (m_width <= 0) return kf::ui::Image();
    const ToneTables tables(matrix, gamma);
    std::vector<std::uint32_t> colours(m_colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = tables.toned(m_colours[i]);
    return kf::ui::Image::fromIndexedColours(m_width, m_height, colours, m_indices);
}

kf::ui::Image applyToneMatrix(const kf::ui::Image& picture, const ColourMatrix& m, float gamma)
{
    return TonePicture(picture).toned(m, gamma);
}

} // namespace kf::config
