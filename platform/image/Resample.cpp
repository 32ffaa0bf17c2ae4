#include "platform/image/Resample.h"

#include "platform/core/HResult.h"
#include "platform/image/CodecSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kf::image {

namespace {

// The source cells that one target cell covers along an axis, and the share of each.
struct Span {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Span> areaSpans(int sourceLength, int targetLength)
{
    const double scale = static_cast<double>(sourceLength) / targetLength;
    std::vector<Span> result(static_cast<std::size_t>(targetLength));
    for (int t = 0; t < targetLength; ++t) {
        const double begin = t * scale;
        const double end = std::min<double>((t + 1) * scale, sourceLength);
        auto& span = result[static_cast<std::size_t>(t)];
        span.first = std::min(static_cast<int>(begin), sourceLength - 1);
        for (int s = span.first; s < end; ++s) {
            const double covered = std::min<double>(s + 1, end) - std::max<double>(s, begin);
            if (covered > 0) span.weights.push_back(static_cast<float>(covered / (end - begin)));
        }
        if (span.weights.empty()) span.weights.push_back(1.0f);
    }
    return result;
}

// The source cell under each target cell's centre.
std::vector<Span> nearestSpans(int sourceLength, int targetLength)
{
    const double scale = static_cast<double>(sourceLength) / targetLength;
    std::vector<Span> result(static_cast<std::size_t>(targetLength));
    for (int t = 0; t < targetLength; ++t) {
        auto& span = result[static_cast<std::size_t>(t)];
        span.first = std::clamp(static_cast<int>((t + 0.5) * scale), 0, sourceLength - 1);
        span.weights = {1.0f};
    }
    return result;
}

double linearKernel(double x)
{
    x = std::abs(x);
    return x < 1 ? 1 - x : 0;
}

// Keys' cubic with a = -0.5 (Catmull-Rom).
double cubicKernel(double x)
{
    x = std::abs(x);
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

// Kernel weights around each target cell's centre in source coordinates. support is the kernel's reach
// in source pixels at scale 1; widen stretches it by the reduction factor. Cells outside the source are
// left out and the remaining weights scaled to a sum of one.
std::vector<Span> kernelSpans(int sourceLength, int targetLength, double (*kernel)(double), double support, bool widen)
{
    const double scale = static_cast<double>(sourceLength) / targetLength;
    const double stretch = widen ? std::max(1.0, scale) : 1.0;
    std::vector<Span> result(static_cast<std::size_t>(targetLength));
    for (int t = 0; t < targetLength; ++t) {
        const double centre = (t + 0.5) * scale - 0.5;
        const int first = std::max(0, static_cast<int>(std::floor(centre - support * stretch)) + 1);
        const int last = std::min(sourceLength - 1, static_cast<int>(std::ceil(centre + support * stretch)) - 1);
        auto& span = result[static_cast<std::size_t>(t)];
        span.first = std::min(first, sourceLength - 1);
        double total = 0;
        for (int s = span.first; s <= last; ++s) {
            const double w = kernel((s - centre) / stretch);
            span.weights.push_back(static_cast<float>(w));
            total += w;
        }
        if (span.weights.empty() || std::abs(total) < 1e-9) {
            span.first = std::clamp(static_cast<int>(std::lround(centre)), 0, sourceLength - 1);
            span.weights = {1.0f};
            continue;
        }
        for (float& w : span.weights) w = static_cast<float>(w / total);
    }
    return result;
}

std::vector<Span> spans(int sourceLength, int targetLength, ResampleFilter filter)
{
    switch (filter) {
    case ResampleFilter::Nearest: return nearestSpans(sourceLength, targetLength);
    case ResampleFilter::Bilinear: return kernelSpans(sourceLength, targetLength, linearKernel, 1, false);
    case ResampleFilter::Bicubic: return kernelSpans(sourceLength, targetLength, cubicKernel, 2, true);
    case ResampleFilter::AreaAverage: break;
    }
    return areaSpans(sourceLength, targetLength);
}

} // namespace

Bitmap resample(const Bitmap& source, int width, int height, ResampleFilter filter)
{
    if (source.isEmpty() || width < 1 || height < 1)
        throw kf::core::HResultError(E_INVALIDARG, "resample needs a bitmap and a size of at least one pixel");
    const bool grey = !source.isIndexed() ? false : source.hasGreyPalette();
    const int channels = grey ? 1 : 3;
    Bitmap target(width, height, grey ? 8 : 24);
    target.setResolution(source.dpiX() * width / source.width(), source.dpiY() * height / source.height());

    const auto columns = spans(source.width(), width, filter);
    const auto rows = spans(source.height(), height, filter);
    std::vector<std::uint8_t> sourceRow(static_cast<std::size_t>(source.width()) * static_cast<std::size_t>(channels));
    // The horizontally reduced form of one source row; the last one is kept because neighbouring target
    // rows share the source row on their boundary.
    std::vector<float> narrow(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
    std::vector<float> sum(narrow.size());
    int narrowRow = -1;
    auto reduceRow = [&](int y) {
        if (y == narrowRow) return;
        grey ? detail::greyRow(source, y, sourceRow.data()) : detail::bgrRow(source, y, sourceRow.data());
        for (int x = 0; x < width; ++x) {
            const auto& span = columns[static_cast<std::size_t>(x)];
            for (int c = 0; c < channels; ++c) {
                float value = 0;
                const std::uint8_t* in = sourceRow.data() + static_cast<std::size_t>(span.first * channels + c);
                for (float w : span.weights) {
                    value += w * *in;
                    in += channels;
                }
                narrow[static_cast<std::size_t>(x * channels + c)] = value;
            }
        }
        narrowRow = y;
    };
    for (int y = 0; y < height; ++y) {
        const auto& span = rows[static_cast<std::size_t>(y)];
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (std::size_t i = 0; i < span.weights.size(); ++i) {
            reduceRow(span.first + static_cast<int>(i));
            for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += span.weights[i] * narrow[k];
        }
        std::uint8_t* out = target.row(y);
        for (std::size_t k = 0; k < sum.size(); ++k)
            out[k] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[k]), 0L, 255L));
    }
    return target;
}

Bitmap reduceToResolution(const Bitmap& source, double dpi)
{
    if (source.isEmpty()) throw kf::core::HResultError(E_INVALIDARG, "empty bitmap");
    const double dpiX = std::min(source.dpiX(), dpi);
    const double dpiY = std::min(source.dpiY(), dpi);
    if (dpi <= 0 || dpiX <= 0 || dpiY <= 0 || (dpiX == source.dpiX() && dpiY == source.dpiY())) return source;
    const int width = std::max(1, static_cast<int>(std::lround(source.width() * dpiX / source.dpiX())));
    const int height = std::max(1, static_cast<int>(std::lround(source.height() * dpiY / source.dpiY())));
    Bitmap reduced = resample(source, width, height);
    reduced.setResolution(dpiX, dpiY);
    return reduced;
}

} // namespace kf::image
