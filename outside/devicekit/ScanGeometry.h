#pragma once
// The shape of a scan as a device delivers it: the colour mode, the window in pixels and the line
// layout of the page data blocks (24-bit pixels blue-green-red, 8-bit grey, or 1 bit per pixel with
// 1 = white; every block holds whole lines of widthBytes).
#include "interfaces/ScanInfo.h"
#include "platform/core/Types.h"

namespace kf::devicekit {

enum class ColourMode { Bitonal = 1, Grey = 2, Colour = 4 };

struct ScanGeometry {
    ColourMode mode = ColourMode::Colour;
    int xResolution = 0, yResolution = 0;
    int width = 0;      // pixels per line
    int lines = 0;
    int widthBytes = 0; // bytes per delivered line
    int pixelBits = 24;
};

// Bytes of one delivered line of width pixels.
int lineBytes(int width, ColourMode mode);
int pixelBits(ColourMode mode);

// The scan that the record asks for: its DataType, resolutions and Window. Throws
// HResultError(E_INVALIDARG) naming the field for a mode other than bitonal, grey or colour, a resolution
// outside 1..9600 or an empty or oversized window.
ScanGeometry geometryFromRecord(const _KFSCANINFO& info);
// Writes the geometry into the record's WidthPixels, Lines, WidthBytes, PixelBits, DataType, the
// resolutions; the window is left as it is.
void writeGeometry(_KFSCANINFO& info, const ScanGeometry& geometry);

// Whole lines of widthBytes that fit in a buffer of bufferSize bytes; HResultError(E_INVALIDARG) when not
// even one line fits.
int linesPerBlock(LONG bufferSize, int widthBytes);

} // namespace kf::devicekit
