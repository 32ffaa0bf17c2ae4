/*
 * Converts between the scan record and ScanGeometry and sizes the data blocks. geometryFromRecord
 * checks the request and derives the line layout from it, writeGeometry puts the result back into
 * a record, and linesPerBlock uses the line size to fill a buffer with whole lines.
 */
#include "outside/devicekit/ScanGeometry.h"

#include "platform/core/HResult.h"

#include <string>

using kf::core::HResultError;

namespace kf::devicekit {

int lineBytes(int width, ColourMode mode)
{
    switch (mode) {
    case ColourMode::Colour: return width * 3;
    case ColourMode::Grey: return width;
    // Rounds up to whole bytes: 2550 pixels need 318.75 bytes and get 319.
    case ColourMode::Bitonal: return (width + 7) / 8;
    }
    // Reached only by a value that is none of the enumerators; it gets the colour layout, the
    // largest.
    return width * 3;
}

int pixelBits(ColourMode mode)
{
    return mode == ColourMode::Colour ? 24 : mode == ColourMode::Grey ? 8 : 1;
}

ScanGeometry geometryFromRecord(const _KFSCANINFO& info)
{
    ScanGeometry g;
    // The mode is the lowest colour bit; higher bits (background, gamma) do not change the data.
    const LONG colourBits = info.DataType & (KFSCANMODE_BITONAL | KFSCANMODE_GREY | KFSCANMODE_COLOR | KFSCANMODE_GREY16 | KFSCANMODE_COLOR48);
    // Exactly one mode bit may be set, since two together match none of the tests. The 16-bit grey
    // and 48-bit colour bits are in the mask so that they are refused and not overlooked.
    if (colourBits == KFSCANMODE_BITONAL) g.mode = ColourMode::Bitonal;
    else if (colourBits == KFSCANMODE_GREY) g.mode = ColourMode::Grey;
    else if (colourBits == KFSCANMODE_COLOR) g.mode = ColourMode::Colour;
    else throw HResultError(E_INVALIDARG, "DataType " + std::to_string(info.DataType) + " is not bitonal, grey or colour");
    if (info.Xresolution < 1 || info.Xresolution > 9600 || info.Yresolution < 1 || info.Yresolution > 9600)
        throw HResultError(E_INVALIDARG, "resolution " + std::to_string(info.Xresolution) + "x" + std::to_string(info.Yresolution) + " out of range");
    g.xResolution = info.Xresolution;
    g.yResolution = info.Yresolution;
    // The extents are end positions, not sizes: xPos 100 and xExtent 2650 give 2550 pixels.
    // Subtracting in long long keeps extreme values from overflowing before the range check.
    const long long width = static_cast<long long>(info.Window.xExtent) - info.Window.xPos;
    const long long lines = static_cast<long long>(info.Window.yExtent) - info.Window.yPos;
    if (width < 1 || lines < 1 || width > 60000 || lines > 100000)
        throw HResultError(E_INVALIDARG, "scan window " + std::to_string(width) + "x" + std::to_string(lines) + " pixels out of range");
    g.width = static_cast<int>(width);
    g.lines = static_cast<int>(lines);
    g.widthBytes = lineBytes(g.width, g.mode);
    g.pixelBits = pixelBits(g.mode);
    return g;
}

void writeGeometry(_KFSCANINFO& info, const ScanGeometry& g)
{
    // Only the three mode bits are replaced and the other DataType bits survive. The cast needs
    // the ColourMode values to equal the KFSCANMODE bits.
    info.DataType = (info.DataType & ~(KFSCANMODE_BITONAL | KFSCANMODE_GREY | KFSCANMODE_COLOR)) | static_cast<LONG>(g.mode);
    info.PixelBits = g.pixelBits;
    info.Xresolution = g.xResolution;
    info.Yresolution = g.yResolution;
    info.WidthPixels = g.width;
    info.Lines = g.lines;
    info.WidthBytes = g.widthBytes;
}

int linesPerBlock(LONG bufferSize, int widthBytes)
{
    // Refusing a width below 1 also keeps the division below from dividing by zero.
    if (widthBytes < 1 || bufferSize < widthBytes)
        throw HResultError(E_INVALIDARG, "a block of " + std::to_string(bufferSize) + " bytes cannot hold a line of " + std::to_string(widthBytes));
    // The division drops the remainder: 20000 bytes with lines of 7650 hold 2 lines, and 4700
    // bytes stay unused.
    return bufferSize / widthBytes;
}

} // namespace kf::devicekit
