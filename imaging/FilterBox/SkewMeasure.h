#pragma once
// The skew of a page's content: the angle at which the straight edges on the page (text lines, rules,
// pictures, the paper's sides on a dark background) line up best, measured on reduced grey copies of
// channel 0, so that the page itself is read once and turned once.
#include "imaging/FilterBox/WorkingImage.h"

#include <optional>

namespace kf::filterbox {

// The largest skew looked for, either way: a page fed or laid more crooked than this is not a skewed page
// but one turned on purpose.
constexpr double kLargestSkewDegrees = 15.0;

// The skew of image's content in degrees, clockwise on screen positive: turning the image by the negated
// value straightens it. Nothing when the page has no straight edges to measure (a blank page, or one on
// which no direction stands out). xDpi and yDpi size the reduced copies (the measurement is in pixels).
// Throws HResultError when the image library fails.
std::optional<double> measureSkew(const WorkingImage& image, int xDpi, int yDpi);

} // namespace kf::filterbox
