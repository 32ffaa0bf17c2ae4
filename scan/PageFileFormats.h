#pragma once
// Page files that do not go through the conversion component: bitonal pages the device sends as Group 4
// data, wrapped into single-page TIFF files and appended into one multi-page TIFF, and JPEG pages the
// device compresses itself, whose frame height is written once the page's length is known.
//
// Every step leaves its files as they were when it fails, answers false (or leaves the page unchanged) and
// logs a warning that names the file; none raises.
#include "interfaces/ScanInfo.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kf::scan {

// Rewrites the Group 4 data in page as a little-endian single-page TIFF: header, the data as one strip,
// the two resolutions, then one directory of 13 entries (width WidthPixels, length yExtent - yPos of the
// window, white is zero, resolutions Xresolution and Yresolution per inch). A width or length above
// 65535 is written as a LONG. The file is replaced through a companion, not flushed (a working file of the
// job's folder); false for an empty or unreadable page, a window without lines, or a failed write.
bool WrapG4AsTiff(const std::filesystem::path& page, const _KFSCANINFO& record);

// The TIFF bytes WrapG4AsTiff writes for data.
std::string g4TiffBytes(std::string_view data, LONG width, LONG length, LONG xResolution, LONG yResolution);

// Appends the page (a file WrapG4AsTiff wrote) to the document: with an empty document the page becomes
// it. The page's bytes after its header go to the document's end and are written before the document's
// last directory is chained to them; the page file is then removed. Nothing is flushed: the caller flushes
// the document once it is done (flushFile). False, with both files as they were,
// for a page or document of another layout, an empty document, a document that would pass 4 GiB, or a
// failed write (the document is cut back to its size).
bool AppendTiffPage(const std::filesystem::path& page, std::string& document);

// Writes lines as the height of a JPEG page's frame (the first baseline 8-bit frame of one or three
// components among the file's top-level segments), through a companion. Only for a path holding ".JPG".
// Answers whether the file was changed; lines of 0 or above 65535, a file without such a frame (a
// progressive one, a truncated one) or a failed write leave it unchanged, with a warning.
bool FixJpegHeight(const std::filesystem::path& page, std::int64_t lines);

// The offset of the height field of the first baseline 8-bit frame of one or three components among the
// top-level segments of a JPEG stream; 0 when there is none before the scan data.
std::size_t jpegFrameHeightOffset(std::string_view jpeg);

} // namespace kf::scan
