#pragma once
// The page enhancements of the engine stand-ins, each switched on by its own setting: turning the page
// upright, straightening it, cropping it to the paper, cleaning its edges and removing its background.
// They run in that order on a grey or colour page (a black and white page is taken as grey).
#include "platform/image/Bitmap.h"

#include <filesystem>

namespace kf::standins {

struct PageEnhancements {
    bool orient = false;            // turned by 90, 180 or 270 degrees to upright (Tesseract's orientation detection)
    bool straighten = false;        // turned upright by its skew, with the deskew filter
    bool crop = false;              // cut to the paper where it lies on the scanner's dark background
    bool cleanEdges = false;        // the scanner's background, and dark areas within the margin that touch the edge, made white
    bool removeBackground = false;  // levels stretched so the paper's level becomes white
    int backgroundSensitivity = 32; // 0 to 100: how far below the paper's level still counts as paper
    double edgeMarginMillimetres = 5; // the edge clean-up's margin: a dark area reaching further in is kept
};

// The page with the enhancements applied. workFile is where the deskew filter's page file is written and
// removed again. Without an enhancement the page comes back as it is. Throws HResultError when a step
// fails; the page given is never changed.
kf::image::Bitmap enhancePage(const kf::image::Bitmap& page, const PageEnhancements& enhancements,
                              const std::filesystem::path& workFile);

// The clockwise turn (0, 90, 180 or 270 degrees) that makes the page's text upright, or 0 when the text
// does not say so with confidence. Throws HResultError when the orientation data cannot be loaded.
int uprightTurn(const kf::image::Bitmap& page);

// The box of the paper on the scanner's background: the background is the dark level that covers most of
// the page's frame, with every pixel near that level joined to the frame; the box holds the rows and
// columns of which more than half are paper, as many as the fullest has. The page itself when its frame
// shows no background (a page of paper only, even one with dark areas reaching its edges).
struct PaperBox { int left = 0, top = 0, right = 0, bottom = 0; };  // right and bottom are past the box
PaperBox paperBox(const kf::image::Bitmap& grey);

} // namespace kf::standins
