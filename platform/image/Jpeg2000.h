#pragma once
// JPEG 2000 files through OpenJPEG.
#include "platform/image/Bitmap.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kf::image {

struct Jpeg2000Options {
    // Size of the raw 8-bit samples divided by the size of the coded data; 1 or less codes losslessly.
    // The reversible 5/3 wavelet is used in both cases.
    double compressionRatio = 20;
    // Worker threads of the coder; 0 uses one per processor.
    int threads = 0;
    // Text of the code stream's comment marker; empty leaves OpenJPEG's own.
    std::string comment;
};

// Reads a JP2 file or a raw JPEG 2000 code stream: one component gives 8-bit grey, three or more 24-bit
// colour (alpha dropped); samples of other precisions are scaled to 8 bits. The resolution comes from the
// JP2 capture or display resolution box. Throws HResultError: the file system's error,
// ERROR_INVALID_DATA for damaged or truncated data, ERROR_NOT_SUPPORTED for subsampled components.
Bitmap readJpeg2000(const std::filesystem::path& file, int threads = 0);

// Codes bitmap as a JP2 file in memory: grey-palette bitmaps (bitonal ones included) as one grey
// component, all others as RGB. The resolution goes into a capture resolution box. Throws HResultError.
std::vector<std::uint8_t> encodeJpeg2000(const Bitmap& bitmap, const Jpeg2000Options& options = {});
// The same into a file that appears only when complete; a file already there stays as it was on failure.
void writeJpeg2000(const std::filesystem::path& file, const Bitmap& bitmap, const Jpeg2000Options& options = {});

} // namespace kf::image
