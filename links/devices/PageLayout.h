#pragma once
// Where one image goes on a printer page: fit or actual size, aspect ratio, automatic rotation and
// centring, in device pixels. All arithmetic is in signed 32-bit integers with divisions truncating
// toward zero, so that a page lands on the same pixels however it is printed.
#include "platform/print/PrintJob.h"

#include <cstdint>
#include <optional>

namespace kf::links::devices {

struct ImageGeometry {
    std::int32_t W = 0;    // pixels
    std::int32_t H = 0;
    std::int32_t RX = 0;   // dots per inch, the fraction dropped
    std::int32_t RY = 0;
};

struct PageGeometry {
    std::int32_t PW = 0;   // the whole sheet in device pixels
    std::int32_t PH = 0;
    std::int32_t OX = 0;   // the printable corner
    std::int32_t OY = 0;
    std::int32_t DX = 0;   // device dots per inch
    std::int32_t DY = 0;
};

struct LayoutOptions {
    bool AutoRotate = true;
    bool ActualSize = false;
    bool MaintainAspect = false;
    bool Center2Page = true;
};

// The image's box on the page (from the printable corner) and whether it is turned clockwise; nothing
// when a resolution is 0 (the page fails) or a size does not fit 32 bits.
std::optional<kf::print::PagePlacement> layoutPage(const ImageGeometry& image, const PageGeometry& page,
                                                   const LayoutOptions& options);

} // namespace kf::links::devices
