#include "platform/image/Resample.h"

#include "platform/core/HResult.h"
#include "platform/image/CodecSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// The whole number of source cells each target cell covers along an axis; 0 when the ratio is not whole.
int wholeFactor(int sourceLength, int targetLength)
{
    return sourceLength % targetLength == 0 ? sourceLength / targetLength : 0;
}

// Rounds a non-negative sample to the nearest level. Cheaper than std::lround, which must honour the
// rounding mode and negative values; the two differ only where a float sum lies within its own rounding
// error of a half.
std::uint8_t toLevel(float value)
{
    return static_cast<std::uint8_t>(std::min(static_cast<int>(value + 0.5f), 255));
}

// A source row as channels bytes a pixel: 24-bit rows are read where they stand, others converted into
// scratch.
const std::uint8_t* rowSamples(const Bitmap& source, int y, bool grey, std::uint8_t* scratch)
{
    if (!grey && source.bitsPerPixel() == 24) return source.row(y);
    grey ? detail::greyRow(source, y, scratch) : detail::bgrRow(source, y, scratch);
    return scratch;
}

// Adds the sums of factor neighbouring samples of each target cell of one row to sums.
void addBoxRow(const std::uint8_t* in, int width, int channels, int factor, std::uint32_t* sums)
{
    const int step = factor * channels;
    if (factor == 2 && channels == 3) {
        for (int x = 0; x < width; ++x, in += 6, sums += 3) {
            sums[0] += in[0] + in[3];
            sums[1] += in[1] + in[4];
            sums[2] += in[2] + in[5];
        }
        return;
    }
    if (factor == 2 && channels == 1) {
        for (int x = 0; x < width; ++x, in += 2) sums[x] += in[0] + in[1];
        return;
    }
    for (int x = 0; x < width; ++x, in += step) {
        for (int c = 0; c < channels; ++c) {
            std::uint32_t total = 0;
            for (int k = 0; k < factor; ++k) total += in[k * channels + c];
            sums[x * channels + c] += total;
        }
    }
}

// Area averaging when both axes shrink by whole factors: every target sample is the rounded mean of a
// factorX x factorY block, summed in integers.
void boxReduce(const Bitmap& source, Bitmap& target, bool grey, int factorX, int factorY)
{
    const int channels = grey ? 1 : 3;
    const int width = target.width();
    const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(source.width()) * static_cast<std::size_t>(channels));
    std::vector<std::uint32_t> sums(samples);
    const std::uint32_t count = static_cast<std::uint32_t>(factorX) * static_cast<std::uint32_t>(factorY);
    const std::uint32_t half = count / 2;
    // A block of a power-of-two count divides by a shift; others multiply by the count's reciprocal in
    // 32.32 fixed point, rounded up, which gives the exact quotient for sums as small as a block's.
    const bool isPowerOfTwo = (count & (count - 1)) == 0;
    int shift = 0;
    while (isPowerOfTwo && (1u << shift) < count) ++shift;
    const std::uint64_t reciprocal = ((std::uint64_t{1} << 32) + count - 1) / count;
    for (int y = 0; y < target.height(); ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int k = 0; k < factorY; ++k)
            addBoxRow(rowSamples(source, y * factorY + k, grey, scratch.data()), width, channels, factorX, sums.data());
        std::uint8_t* out = target.row(y);
        if (isPowerOfTwo) {
            for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::uint8_t>((sums[i] + half) >> shift);
        } else {
            for (std::size_t i = 0; i < samples; ++i)
                out[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(((sums[i] + half) * reciprocal) >> 32, 255));
        }
    }
}

// Nearest sampling copies the source sample under each target cell's centre.
void nearestCopy(const Bitmap& source, Bitmap& target, bool grey, const std::vector<Span>& columns, const std::vector<Span>& rows)
{
    const int channels = grey ? 1 : 3;
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(source.width()) * static_cast<std::size_t>(channels));
    for (int y = 0; y < target.height(); ++y) {
        const std::uint8_t* in = rowSamples(source, rows[static_cast<std::size_t>(y)].first, grey, scratch.data());
        std::uint8_t* out = target.row(y);
        for (int x = 0; x < target.width(); ++x) {
            const std::uint8_t* at = in + static_cast<std::size_t>(columns[static_cast<std::size_t>(x)].first) * static_cast<std::size_t>(channels);
            for (int c = 0; c < channels; ++c) *out++ = at[c];
        }
    }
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

    const bool averages = filter == ResampleFilter::AreaAverage;
    const int factorX = averages ? wholeFactor(source.width(), width) : 0;
    const int factorY = averages ? wholeFactor(source.height(), height) : 0;
    if (factorX > 0 && factorY > 0) {
        boxReduce(source, target, grey, factorX, factorY);
        return target;
    }

    const auto columns = spans(source.width(), width, filter);
    const auto rows = spans(source.height(), height, filter);
    if (filter == ResampleFilter::Nearest) {
        nearestCopy(source, target, grey, columns, rows);
        return target;
    }
    std::vector<std::uint8_t> sourceRow(static_cast<std::size_t>(source.width()) * static_cast<std::size_t>(channels));
    std::vector<std::uint32_t> boxSums(factorX > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) : 0);
    // The horizontally reduced form of one source row; the last one is kept because neighbouring target
    // rows share the source row on their boundary.
    std::vector<float> narrow(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
    std::vector<float> sum(narrow.size());
    int narrowRow = -1;
    auto reduceRow = [&](int y) {
        if (y == narrowRow) return;
        const std::uint8_t* in = rowSamples(source, y, grey, sourceRow.data());
        narrowRow = y;
        if (factorX > 0) {
            // A whole horizontal factor sums its cells in integers: the mean is the sum over the factor.
            std::fill(boxSums.begin(), boxSums.end(), 0u);
            addBoxRow(in, width, channels, factorX, boxSums.data());
            const float share = 1.0f / static_cast<float>(factorX);
            for (std::size_t k = 0; k < narrow.size(); ++k) narrow[k] = static_cast<float>(boxSums[k]) * share;
            return;
        }
        for (int x = 0; x < width; ++x) {
            const auto& span = columns[static_cast<std::size_t>(x)];
            for (int c = 0; c < channels; ++c) {
                float value = 0;
                const std::uint8_t* at = in + static_cast<std::size_t>(span.first * channels + c);
                for (float w : span.weights) {
                    value += w * *at;
                    at += channels;
                }
                narrow[static_cast<std::size_t>(x * channels + c)] = value;
            }
        }
    };
    for (int y = 0; y < height; ++y) {
        const auto& span = rows[static_cast<std::size_t>(y)];
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (std::size_t i = 0; i < span.weights.size(); ++i) {
            reduceRow(span.first + static_cast<int>(i));
            const float weight = span.weights[i];
            for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += weight * narrow[k];
        }
        std::uint8_t* out = target.row(y);
        // Kernel filters overshoot below zero and above 255 near edges.
        for (std::size_t k = 0; k < sum.size(); ++k) out[k] = toLevel(std::max(sum[k], 0.0f));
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
