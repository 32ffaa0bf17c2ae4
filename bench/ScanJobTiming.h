#pragma once
// Timing whole scan jobs in a ScanWorld, and the anchors they are compared with: the SANE test backend's
// scanimage --batch, then cjpeg -quality 75 for each page; or the same scan with cjpeg coding the very pixels
// the demo device gave our job, each page while the next is scanned.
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
// the tray creates it, with a sink that answers as the tray does while nobody cancels; the peak memory is
// read while the scan process still holds its job. Throws std::runtime_error when the job fails.
JobFigures timeScanJob(const ScanWorld& world, int sheets);

// The JPEG files of a folder in name order.
std::vector<std::filesystem::path> jpegsIn(const std::filesystem::path& folder);
// The PDF files of a folder and its subfolders in name order.
std::vector<std::filesystem::path> pdfsBelow(const std::filesystem::path& folder);

struct AnchorFigures {
    double seconds = 0;        // the whole anchor
    double scanSeconds = 0;    // of which scanimage --batch
    std::vector<std::filesystem::path> pages;
};

// scanimage --batch of A4 colour pages at 300 dpi into folder, then cjpeg -quality 75 for each page.
AnchorFigures runSaneAnchor(const ScanWorld& world, const std::filesystem::path& folder, int pages);

// The pixels of the first `pages` front sides the demo device gives a simplex job of width x height pixels,
// as PPM files (red, green, blue) in folder, in sheet order; with a description, the pages that description
// gives (its paper, skews, blank sides and text) instead of the demo's.
std::vector<std::filesystem::path> writeDemoPages(const std::filesystem::path& folder, int pages, int width, int height,
                                                  const std::filesystem::path& description = {});

// scanimage --batch of A4 colour pages at 300 dpi into folder, and beside it cjpeg -quality 75 of the same
// pixels as ours (the PPM files of writeDemoPages), each started as soon as scanimage has written the page
// of that number, one at a time: scan and code overlapped, as our job overlaps them.
AnchorFigures runOverlappedAnchor(const ScanWorld& world, const std::filesystem::path& folder,
                                  const std::vector<std::filesystem::path>& samePixels);

// cjpeg -quality 75 of each of samePixels into folder, one page after another with nothing beside it: the
// seconds for all of them.
double cjpegAloneSeconds(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& samePixels);

} // namespace kf::bench
