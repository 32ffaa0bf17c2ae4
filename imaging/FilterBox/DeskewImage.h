#pragma once
// Skew measurement and rotation of the working image: the page's skew is measured on reduced copies of it
// and the page is turned upright by it, once.
#include "imaging/FilterBox/PixelStore.h"
#include "imaging/FilterBox/WorkingImage.h"
#include "platform/core/HResult.h"

#include <vector>

namespace kf::filterbox {

// Turns image by angleDegrees (positive: clockwise on screen) about its centre onto a canvas of
// trunc(W |cos| + H |sin|) by trunc(W |sin| + H |cos|) pixels, bilinear inside the source and fill's
// level of each channel (255 in every channel without it) outside it. Multiples of 90 degrees turn pixel
// for pixel. fill holds one level per channel. With a store the turned image lives in it (the image turned
// stays valid until then). Throws HResultError.
void RotateImage(WorkingImage& image, double angleDegrees);
void RotateImage(WorkingImage& image, double angleDegrees, const std::vector<unsigned char>& fill, PixelStore* store = nullptr);

// The level of the background around the page in each channel: the median of the samples of the image's
// outermost rows and columns (white around a page scanned on a light background, dark on a dark one).
std::vector<unsigned char> borderLevels(const WorkingImage& image);

// A front page is measured and, when its skew is more than 0.05 degrees either way, turned upright and
// angle set to the turn made; S_OK then, and when the page is straight already (image and angle
// unchanged); S_FALSE when the page shows nothing to measure a skew on (image and angle unchanged). A back
// page is turned by -angle (S_OK). The corners a turn uncovers take the border levels. With a store the
// turned image lives in it. Throws HResultError when the image library fails.
HRESULT DeskewImage(WorkingImage& image, double& angle, int xDpi, int yDpi, bool isBackPage, PixelStore* store = nullptr);

} // namespace kf::filterbox
