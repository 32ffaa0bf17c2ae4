#pragma once
// The tone preview's colour arithmetic: 5 × 5 single-precision colour matrices applied to a row vector
// (r, g, b, a, 1) of values 0..1, the luminance-preserving hue rotation, the saturation matrix, and the
// application of a matrix and a gamma to a picture.
#include "platform/ui/Image.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kf::config {

using ColourMatrix = std::array<std::array<float, 5>, 5>;

ColourMatrix IdentityMatrix();
// A × B over the first four columns; the fifth column is A's.
ColourMatrix MultiplyMatrix(const ColourMatrix& a, const ColourMatrix& b);
// The greyscale matrix (0.299, 0.587, 0.114 in every colour column).
ColourMatrix GreyscaleMatrix();
// M × the hue rotation by degrees around the grey axis, keeping luminance (0.3086, 0.6094, 0.0820).
ColourMatrix RotateHue(const ColourMatrix& m, float degrees);
// The saturation matrix of s (1 leaves colours as they are).
ColourMatrix SaturationMatrix(float s);
// The preview's matrix of a colour configuration: the hue rotation by (hue position − 180) degrees, then
// the saturation of position / 50.
ColourMatrix ColourPreviewMatrix(int huePosition, int saturationPosition);
// The preview's gamma of a gamma slider position: 1.65 / (position / 20 + 1).
float PreviewGamma(int gammaPosition);

// The picture with every pixel through the matrix, then out = in^gamma on 0..1 (gamma 1 changes
// nothing), rounded and held to 0..255; the arithmetic runs in steps of 1/65535. Alpha stays.
kf::ui::Image applyToneMatrix(const kf::ui::Image& picture, const ColourMatrix& matrix, float gamma);

// A picture kept for repeated tone previews: its distinct colours and, per pixel, which one it is, so that
// a slider step tones each colour once rather than each pixel.
class TonePicture {
public:
    TonePicture() = default;
    explicit TonePicture(const kf::ui::Image& picture);
    // The picture as applyToneMatrix makes it; a null image for a null picture.
    kf::ui::Image toned(const ColourMatrix& matrix, float gamma) const;

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint32_t> m_colours;  // 0xAARRGGBB, in the order first met
    std::vector<std::uint32_t> m_indices;  // per pixel, top row first
};

} // namespace kf::config
