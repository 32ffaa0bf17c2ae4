#include "imaging/FilterBox/AutoCrop.h"

#include "imaging/FilterBox/CImgLibrary.h"
#include "imaging/FilterBox/PixelStore.h"

#include <algorithm>

namespace kf::filterbox {
namespace {

// Samples of 250 and above count as white: their darkness is below this and becomes 0.
constexpr int kLeastDarkness = 6;
constexpr int kSmoothingPasses = 10;
constexpr float kSmoothingSigma = 0.5f;
// A level is lowered to this share of its profile's maximum, so that a faint page still has a region.
constexpr double kLevelShareOfMaximum = 0.075;

struct Profiles {
    Profile rows;     // per row: the sum of the darkness of its pixels
    Profile columns;  // per column: the sum of the squared darkness of its pixels
};

Profiles darknessProfiles(const WorkingImage& image)
{
    const int width = image.width();
    const int height = image.height();
    Profiles p{Profile(static_cast<unsigned>(height), 1, 1, 1, 0.0f), Profile(static_cast<unsigned>(width), 1, 1, 1, 0.0f)};
    float* columns = p.columns.data();
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = image.data(0, y, 0, 0);
        float sum = 0;
        for (int x = 0; x < width; ++x) {
            int d = 255 - in[x];
            if (d < kLeastDarkness) d = 0;
            sum += static_cast<float>(d);
            columns[x] += static_cast<float>(d * d);
        }
        p.rows[static_cast<unsigned>(y)] = sum;
    }
    return p;
}

// Recursive Gaussian smoothing with the border values repeated, then a linear stretch back to the
// profile's former maximum with the minimum at 0; a profile of equal values becomes all 0.
void smooth(Profile& profile)
{
    for (int pass = 0; pass < kSmoothingPasses; ++pass) {
        const float maximum = profile.max();
        profile.deriche(kSmoothingSigma, 0, 'x', 1);
        profile.normalize(0.0f, maximum);
    }
}

struct Span { int first = -1; int last = -1; };

// The first entry from each end whose value exceeds level; -1 for an end where none does.
Span search(const Profile& profile, double level)
{
    Span found;
    const int n = profile.width();
    for (int i = 0; i < n && (found.first < 0 || found.last < 0); ++i) {
        if (found.first < 0 && profile[static_cast<unsigned>(i)] > level) found.first = i;
        if (found.last < 0 && profile[static_cast<unsigned>(n - 1 - i)] > level) found.last = n - 1 - i;
    }
    return found;
}

CropBox findRegion(const WorkingImage& image, double x, bool isFirstStage)
{
    const int width = image.width();
    const int height = image.height();
    Profiles profiles = darknessProfiles(image);
    // The scanner's last column often shows its edge; the first stage reads the one before instead.
    if (isFirstStage && width >= 2) profiles.columns[static_cast<unsigned>(width - 1)] = profiles.columns[static_cast<unsigned>(width - 2)];
    smooth(profiles.rows);
    smooth(profiles.columns);

    double rowLevel = isFirstStage ? x : width * x * 0.1;
    rowLevel = std::min(rowLevel, kLevelShareOfMaximum * profiles.rows.max());
    const Span rows = search(profiles.rows, rowLevel);

    double columnLevel = (rows.last - rows.first) * x * x * (isFirstStage ? 0.01 : 0.1);
    columnLevel = std::min(columnLevel, kLevelShareOfMaximum * profiles.columns.max());
    const double ceiling = profiles.columns.mean() / (isFirstStage ? 100.0 : 10.0);
    Span columns = search(profiles.columns, columnLevel);
    // Dark content at a side border (the scanner's background) raises the level until the search ends
    // away from both borders, or until the level passes the ceiling: then the full width stays. A level
    // of 0 cannot rise, so it ends the search at once.
    while (columns.first == 0 || columns.last == width - 1) {
        columnLevel *= 2;
        columns = {};
        if (!(ceiling > columnLevel && columnLevel > 0)) break;
        columns = search(profiles.columns, columnLevel);
    }
    if (columns.first > width / 2) columns.first = 0;
    if (columns.last < width / 2) columns.last = width - 1;

    const int margin = (isFirstStage ? 10 : 0) + 2;
    const int left = std::max(columns.first - margin, 0);
    const int top = isFirstStage ? 0 : std::max(rows.first - margin, 0);
    const int right = std::min(columns.last + margin, width - 1);
    const int bottom = std::min(rows.last + margin, height - 1);
    return CropBox{left, top, right - left, bottom - top};
}

} // namespace

void CropImage(WorkingImage& image, double level, CropBox& box, bool isBackPage, bool isFirstStage)
{
    runImageStep(isFirstStage ? "CropImage" : "2nd Stage CropImage", {}, [&] {
        if (!isBackPage) box = findRegion(image, level, isFirstStage);
        cropImage(image, box.X, box.Y, box.X + box.Width, box.Y + box.Height);
    });
}

} // namespace kf::filterbox
