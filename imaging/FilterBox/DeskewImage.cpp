/*
 * Measures how far a front page leans and turns it upright, or turns a back page by the negated
 * angle it is given. DeskewImage chooses the angle, borderLevels supplies one fill level per
 * channel, and RotateImage makes the turn: pixel for pixel at multiples of 90 degrees, otherwise
 * through turnPlanes onto a canvas of the size turnedSize gives. The turned page is built in a
 * second image and swapped into the caller's at the end.
 */
#include "imaging/FilterBox/DeskewImage.h"

#include "imaging/FilterBox/CImgLibrary.h"
#include "imaging/FilterBox/PlaneTurn.h"
#include "imaging/FilterBox/SkewMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace kf::filterbox {
namespace {

// A measured skew this small is left alone: the turn's resampling would soften the page more than
// straightening it would gain.
constexpr double kLeastCorrectionDegrees = 0.05;

// The double remainder brings negative counts into 0 to 3: -1 becomes 3, so a turn of -90 degrees
// is made as 270.
WorkingImage quarterTurns(const WorkingImage& image, int turns)
{
    // Clockwise quarter turns, pixel for pixel.
    switch (((turns % 4) + 4) % 4) {
    case 1: return image.get_rotate(90);
    case 2: return image.get_rotate(180);
    case 3: return image.get_rotate(270);
    default: return image;
    }
}

// For each channel, the earlier channel that holds exactly the same samples and fill, or -1: such a
// channel is turned once (a colour page's channel 0 repeats its blue).
std::vector<int> repeatedChannels(const WorkingImage& image, const std::vector<unsigned char>& fill)
{
    const auto plane = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
    std::vector<int> sameAs(static_cast<std::size_t>(image.spectrum()), -1);
    // A channel is compared only with earlier ones that repeat nothing themselves, so an entry
    // names a channel that is really turned, never another copy. The fill must match too, or the
    // uncovered corners would differ.
    for (int channel = 1; channel < image.spectrum(); ++channel)
        for (int earlier = 0; earlier < channel; ++earlier)
            if (sameAs[static_cast<std::size_t>(earlier)] < 0 && fill[static_cast<std::size_t>(channel)] == fill[static_cast<std::size_t>(earlier)] &&
                std::memcmp(image.data() + plane * static_cast<std::size_t>(channel), image.data() + plane * static_cast<std::size_t>(earlier), plane) == 0) {
                sameAs[static_cast<std::size_t>(channel)] = earlier;
                break;
            }
    return sameAs;
}

} // namespace

std::vector<unsigned char> borderLevels(const WorkingImage& image)
{
    return runImageStep("RotateImage", {}, [&] {
        std::vector<unsigned char> levels;
        const PlaneLayout layout{image.width(), image.height(), 1, image.width()};
        const auto plane = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
        for (int channel = 0; channel < image.spectrum(); ++channel)
            levels.push_back(borderLevel(image.data() + plane * static_cast<std::size_t>(channel), layout));
        return levels;
    });
}

void RotateImage(WorkingImage& image, double angleDegrees)
{
    RotateImage(image, angleDegrees, std::vector<unsigned char>(static_cast<std::size_t>(image.spectrum()), 255), nullptr);
}

void RotateImage(WorkingImage& image, double angleDegrees, const std::vector<unsigned char>& fill, PixelStore* store)
{
    runImageStep("RotateImage", {}, [&] {
        const float angle = static_cast<float>(angleDegrees);
        // The angle has been narrowed to float, so one a hair off a multiple of 90, such as
        // 90.000001, counts as a quarter turn. Zero also lands here and leaves the pixels as they
        // are.
        const double turns = angle / 90.0;
        if (turns == std::floor(turns)) {
            WorkingImage turned = quarterTurns(image, static_cast<int>(turns));
            image.swap(turned);
            return;
        }
        const int width = image.width(), height = image.height(), channels = image.spectrum();
        const CanvasSize canvas = turnedSize(width, height, angleDegrees);
        WorkingImage turned = store ? store->take(canvas.width, canvas.height, channels, &image)
                                    : WorkingImage(static_cast<unsigned>(canvas.width), static_cast<unsigned>(canvas.height), 1, static_cast<unsigned>(channels));
        const std::vector<int> sameAs = repeatedChannels(image, fill);
        const auto plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const auto newPlane = static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height);
        std::vector<PlaneToTurn> planes;
        // Planes keep their channel's place in the new image, so repeated channels leave gaps:
        // with channel 3 equal to channel 0, only 0, 1 and 2 are turned.
        for (int channel = 0; channel < channels; ++channel)
            if (sameAs[static_cast<std::size_t>(channel)] < 0)
                planes.push_back({image.data() + plane * static_cast<std::size_t>(channel), fill[static_cast<std::size_t>(channel)],
                                  turned.data() + newPlane * static_cast<std::size_t>(channel), canvas.width});
        turnPlanes(planes, PlaneLayout{width, height, 1, width}, angleDegrees, CanvasPart{0, 0, canvas.width, canvas.height});
        // Must follow turnPlanes: the twin's plane holds the turned samples only now.
        for (int channel = 0; channel < channels; ++channel)
            if (const int twin = sameAs[static_cast<std::size_t>(channel)]; twin >= 0)
                std::memcpy(turned.data() + newPlane * static_cast<std::size_t>(channel), turned.data() + newPlane * static_cast<std::size_t>(twin), newPlane);
        // The swap comes last, so an exception before it leaves the caller's image unturned.
        image.swap(turned);
    });
}

HRESULT DeskewImage(WorkingImage& image, double& angle, int xDpi, int yDpi, bool isBackPage, PixelStore* store)
{
    // The corners a turn uncovers take the level of the background around the page, so that a page on a
    // dark background shows no light corners (whose edges a second measurement would take for the sheet's).
    if (isBackPage) {
        // Nothing is measured here: angle is an input and stays unchanged. With the -1.5 that a
        // front page skewed by 1.5 reports, the back turns by +1.5.
        RotateImage(image, -angle, borderLevels(image), store);
        return S_OK;
    }
    const std::optional<double> skew = measureSkew(image, xDpi, yDpi);
    // S_FALSE passes SUCCEEDED, so a caller that cares must compare against it.
    if (!skew) return S_FALSE;
    if (std::fabs(*skew) <= kLeastCorrectionDegrees) return S_OK;
    RotateImage(image, -*skew, borderLevels(image), store);
    // Set only once the turn has succeeded; if RotateImage throws, angle keeps the caller's value.
    angle = -*skew;
    return S_OK;
}

} // namespace kf::filterbox
