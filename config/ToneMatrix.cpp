#include "config/ToneMatrix.h"

#include "platform/com/Picture.h"

#include <algorithm>
#include <cmath>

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
        f.pre = MultiplyMatrix(redRotation(45.0f), IdentityMatrix());
        f.pre = MultiplyMatrix(f.pre, greenRotation(-35.0f));
        const float lum[4] = {kLumRed, kLumGreen, kLumBlue, 1.0f};
        float v[3];
        for (int j = 0; j < 3; ++j) {
            v[j] = f.pre[4][j];
            for (int i = 0; i < 4; ++i) v[j] += lum[i] * f.pre[i][j];
        }
        const float a = v[0] / v[2];
        const float b = v[1] / v[2];
        f.pre = MultiplyMatrix(f.pre, blueShear(a, b));
        f.post = MultiplyMatrix(blueShear(-a, -b), IdentityMatrix());
        f.post = MultiplyMatrix(f.post, greenRotation(35.0f));
        f.post = MultiplyMatrix(f.post, redRotation(-45.0f));
        return f;
    }();
    return frames;
}

std::uint8_t toByte(float value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0f), 0L, 255L)); }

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
            for (int k = 0; k < 5; ++k) sum += a[i][k] * b[k][j];
            r[i][j] = sum;
        }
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

kf::ui::Image applyToneMatrix(const kf::ui::Image& picture, const ColourMatrix& m, float gamma)
{
    PictureBits bits = picture.toPictureBits();
    const bool plainGamma = gamma == 1.0f;
    for (std::uint32_t& pixel : bits.pixels) {
        const std::uint32_t alpha = pixel & 0xFF000000u;
        if (alpha == 0) continue;
        const float in[4] = {static_cast<float>((pixel >> 16) & 0xFF) / 255.0f, static_cast<float>((pixel >> 8) & 0xFF) / 255.0f,
                             static_cast<float>(pixel & 0xFF) / 255.0f, static_cast<float>(alpha >> 24) / 255.0f};
        float out[3];
        for (int j = 0; j < 3; ++j) {
            float v = m[4][j];
            for (int i = 0; i < 4; ++i) v += in[i] * m[i][j];
            v = std::clamp(v, 0.0f, 1.0f);
            out[j] = plainGamma ? v : std::pow(v, gamma);
        }
        pixel = alpha | static_cast<std::uint32_t>(toByte(out[0])) << 16 | static_cast<std::uint32_t>(toByte(out[1])) << 8 | toByte(out[2]);
    }
    return kf::ui::Image::fromPictureBits(bits);
}

} // namespace kf::config
