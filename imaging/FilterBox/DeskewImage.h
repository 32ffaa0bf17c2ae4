#pragma once
// Skew measurement and rotation of the working image: the edges nearest the image's left, right and
// bottom borders are fitted with straight lines, and the page is turned upright by the angle they agree on.
#include "imaging/FilterBox/WorkingImage.h"
#include "platform/core/HResult.h"

#include <vector>

namespace kf::filterbox {

// Turns image by angleDegrees (positive: clockwise on screen) about its centre onto a canvas of
// trunc(W |cos| + H |sin|) by trunc(W |sin| + H |cos|) pixels, bilinear inside the source and fill's
// level of each channel (255 in every channel without it) outside it. Multiples of 90 degrees turn pixel
// for pixel. fill holds one level per channel. Throws HResultError.
void RotateImage(WorkingImage& image, double angleDegrees);
void RotateImage(WorkingImage& image, double angleDegrees, const std::vector<unsigned char>& fill);

// The level of the background around the page in each channel: the median of the samples of the image's
// outermost rows and columns (white around a page scanned on a light background, dark on a dark one).
std::vector<unsigned char> borderLevels(const WorkingImage& image);

// The working sizes of one measurement, from the image's width W and height H: K (about sin 15 deg of H),
// L (half of about sin 15 deg of W) and Z, the width of a side strip.
struct SkewStrips { int K = 0, L = 0, Z = 0; };
SkewStrips skewStripsFor(int width, int height);

// A front page is measured and, when a correction is due, rotated, and angle set to the rotation made;
// S_OK then, or when no correction is needed; S_FALSE when no skew could be determined (image and angle
// unchanged). On a light background (border level of channel 0 at least 128) the sides found are the
// printed area's, and a side that counts takes its angle from the first ink of its rows. A back page is
// rotated by -angle (S_OK). The corners a turn uncovers take the border levels. Throws HResultError when
// the image library fails.
HRESULT DeskewImage(WorkingImage& image, double& angle, int xDpi, int yDpi, bool isBackPage);

} // namespace kf::filterbox
