/*
 * Reduces a strip to one darkness value per column, turns the steps of that profile into peaks,
 * and reports the first that stands out, to a fraction of a column.
 */
#include "imaging/FilterBox/FindEdge.h"

#include "imaging/FilterBox/CImgLibrary.h"

#include <cmath>

namespace kf::filterbox {

bool FindEdge(double position, const WorkingImage& strip, EdgePoint& point)
{
    return runImageStep("FindEdge", {}, [&] {
        const int columns = strip.width();
        // The darkness of each column: the sum of its inverted samples.
        cimg_library::CImg<double> profile(static_cast<unsigned>(columns), 1, 1, 1, 0.0);
        for (int y = 0; y < strip.height(); ++y) {
            const unsigned char* row = strip.data(0, static_cast<unsigned>(y), 0, 0);
            for (int x = 0; x < columns; ++x) profile[static_cast<unsigned>(x)] += 255 - row[x];
        }
        // Two smoothings a little apart: their difference peaks just inside a step of the profile.
        const auto narrow = profile.get_deriche(3.0f, 0, 'x', 1);
        const auto wide = profile.get_deriche(3.02f, 0, 'x', 1);
        cimg_library::CImg<double> peaks(static_cast<unsigned>(columns), 1, 1, 1, 0.0);
        for (int x = 0; x < columns; ++x) {
            const double difference = narrow[static_cast<unsigned>(x)] - wide[static_cast<unsigned>(x)];
            // Negative differences stay zero, so only one side of a step forms a peak.
            if (difference > 0) peaks[static_cast<unsigned>(x)] = std::sqrt(difference);
        }
        const double maximum = peaks.max();
        const double mean = peaks.mean();
        // The zero tests catch a profile without steps before the division. A real edge must reach
        // five times the mean; on false, point is untouched.
        if (maximum == 0 || mean == 0 || maximum / mean < 5) return false;
        // A sixth of the maximum is enough, so an earlier, weaker edge wins over the strongest
        // one.
        const double level = maximum / 6;
        for (int i = 0; i + 3 < columns; ++i) {
            const double a = peaks[static_cast<unsigned>(i)], b = peaks[static_cast<unsigned>(i + 1)], c = peaks[static_cast<unsigned>(i + 2)];
            if (a > level && b > level && c > level && a < b && b > c) {
                // The centroid of the three columns: peaks 2, 4, 3 from column 10 give 100 / 9,
                // about 11.1.
                point.Offset = (i * a + (i + 1) * b + (i + 2) * c) / (a + b + c);
                point.Position = position;
                point.Strength = b / maximum * 100;
                return true;
            }
        }
        return false;
    });
}

} // namespace kf::filterbox
