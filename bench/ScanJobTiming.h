#pragma once
// Timing whole scan jobs in a ScanWorld, and the anchor they are compared with: the SANE test backend's
// scanimage --batch, then cjpeg -quality 75 for each page.
#include "bench/ScanWorld.h"

#include <filesystem>
#include <vector>

namespace kf::bench {

struct JobFigures {
    double seconds = 0;                       // from Scan to its return, every page delivered
    long peakKb = 0;                          // the scan process's peak resident memory
    double userSeconds = 0, systemSeconds = 0; // the scan process's CPU time over the job
};

// One job of the given number of sheets on the demo device's "Scan" profile, through KF4Scan created as
// the tray creates it; the peak memory is read while the scan process still holds its job. Throws
// std::runtime_error when the job fails.
JobFigures timeScanJob(const ScanWorld& world, int sheets);

// The JPEG files of a folder in name order.
std::vector<std::filesystem::path> jpegsIn(const std::filesystem::path& folder);

struct AnchorFigures {
    double seconds = 0;        // the whole anchor
    double scanSeconds = 0;    // of which scanimage --batch
    std::vector<std::filesystem::path> pages;
};

// scanimage --batch of A4 colour pages at 300 dpi into folder, then cjpeg -quality 75 for each page.
AnchorFigures runSaneAnchor(const ScanWorld& world, const std::filesystem::path& folder, int pages);

} // namespace kf::bench
