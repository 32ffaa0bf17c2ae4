/*
 * Pulls raw bytes of one SANE frame through the m_read callback and hands them on as converted
 * whole lines. The constructor picks the path once: in place when raw and delivered lines have the
 * same layout and size, staged through m_raw otherwise. readBlock follows that choice and counts
 * the lines. Both paths stop reading once the callback reports the end in m_ended, and neither
 * delivers a partial line.
 */
#include "outside/sane/FrameReader.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/sane/SanePixels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using kf::core::HResultError;
using kf::devicekit::ColourMode;

namespace kf::sanedevice {

// A threshold outside 1..255 becomes 128.
FrameReader::FrameReader(const FrameParameters& frame, ColourMode mode, int threshold, RawRead read)
    : m_frame(frame), m_mode(mode), m_threshold(threshold >= 1 && threshold <= 255 ? threshold : 128), m_read(std::move(read)),
      m_widthBytes(kf::devicekit::lineBytes(frame.pixelsPerLine, mode))
{
    const bool sameLayout = (frame.rgb && frame.depth == 8 && mode == ColourMode::Colour) ||
                            (!frame.rgb && frame.depth == 8 && mode == ColourMode::Grey) ||
                            (!frame.rgb && frame.depth == 1 && mode == ColourMode::Bitonal);
    // The line sizes must match too: if the device pads its lines, converting in the caller's
    // buffer would leave the padding between the delivered lines.
    m_inPlace = sameLayout && frame.bytesPerLine == m_widthBytes;
}

long FrameReader::readBlock(std::uint8_t* buffer, long bufferSize)
{
    const int lines = kf::devicekit::linesPerBlock(bufferSize, m_widthBytes);
    if (!buffer) throw HResultError(E_POINTER, "a block needs a buffer");
    const long got = m_inPlace ? readInPlace(buffer, lines) : readStaged(buffer, lines);
    // Both paths return a multiple of m_widthBytes, so this division is exact.
    m_linesDelivered += static_cast<int>(got / m_widthBytes);
    return got;
}

long FrameReader::readInPlace(std::uint8_t* buffer, int lines)
{
    const std::size_t line = static_cast<std::size_t>(m_widthBytes);
    const std::size_t capacity = line * static_cast<std::size_t>(lines);
    std::size_t filled = 0, converted = 0;
    while (filled < capacity && !m_ended) {
        bool ended = false;
        filled += m_read(buffer + filled, capacity - filled, &ended);
        m_ended = ended;
        // Converts only lines that have fully arrived. With 300-byte lines and 700 bytes read, two
        // lines are converted and 100 bytes wait for the next read. No line may pass twice,
        // because a second swap or inversion would undo the first.
        for (; converted + line <= filled; converted += line) convertInPlace(buffer + converted);
    }
    if (m_ended && filled > converted) kf::core::logWarning("SANE frame ended inside a line; " + std::to_string(filled - converted) + " bytes dropped");
    return static_cast<long>(converted);
}

long FrameReader::readStaged(std::uint8_t* buffer, int lines)
{
    const std::size_t rawLine = static_cast<std::size_t>(m_frame.bytesPerLine);
    // Counted in raw bytes, not delivered ones: a 100-pixel line of 16-bit RGB takes at least 600
    // raw bytes for 300 bytes of colour.
    const std::size_t wanted = rawLine * static_cast<std::size_t>(lines);
    if (m_raw.size() < wanted) m_raw.resize(wanted);
    while (m_rawFill < wanted && !m_ended) {
        bool ended = false;
        m_rawFill += m_read(m_raw.data() + m_rawFill, wanted - m_rawFill, &ended);
        m_ended = ended;
    }
    const std::size_t complete = std::min<std::size_t>(m_rawFill / rawLine, static_cast<std::size_t>(lines));
    for (std::size_t i = 0; i < complete; ++i)
        convertLine(m_raw.data() + i * rawLine, buffer + i * static_cast<std::size_t>(m_widthBytes));
    const std::size_t used = complete * rawLine;
    // memmove, because the rest and its new place may overlap.
    std::memmove(m_raw.data(), m_raw.data() + used, m_rawFill - used);
    m_rawFill -= used;
    // A partial last line is reported by the call that finds no whole line left. If the frame ends
    // after 2.5 lines, one call returns two lines and the next logs the half line and returns 0.
    if (complete == 0 && m_ended && m_rawFill > 0) {
        kf::core::logWarning("SANE frame ended inside a line; " + std::to_string(m_rawFill) + " bytes dropped");
        m_rawFill = 0;
    }
    return static_cast<long>(complete) * m_widthBytes;
}

void FrameReader::convertInPlace(std::uint8_t* line) const
{
    const int width = m_frame.pixelsPerLine;
    if (m_mode == ColourMode::Colour) {
        kf::sane::swapRedAndBlue(line, width);
    } else if (m_mode == ColourMode::Bitonal) {
        // SANE line art has 1 = black; the delivered form has 1 = white, unused bits white as well.
        for (int i = 0; i < m_widthBytes; ++i) line[i] = static_cast<std::uint8_t>(~line[i]);
        // For a width of 10 the mask is 0xFF >> 2 = 0x3F, which whitens the low six bits. A width
        // divisible by 8 must skip this, since the mask would be 0xFF and erase eight real pixels.
        if (width % 8) line[m_widthBytes - 1] = static_cast<std::uint8_t>(line[m_widthBytes - 1] | (0xFF >> (width % 8)));
    }
}

void FrameReader::convertLine(const std::uint8_t* raw, std::uint8_t* out) const
{
    const int width = m_frame.pixelsPerLine;
    const int depth = m_frame.depth;
    // Brings each depth to 0..255. Line art becomes 0 for a set bit and 255 for a clear one, so it
    // falls on the right side of every threshold from 1 to 255.
    auto sample = [&](int x, int band) -> int {
        if (depth == 1) return (raw[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
        const int index = m_frame.rgb ? 3 * x + band : x;
        if (depth == 8) return raw[index];
        std::uint16_t value;
        std::memcpy(&value, raw + 2 * index, 2); // SANE's 16-bit samples are in host order
        return value >> 8;
    };
    // The line starts white and the loop only clears the bits of dark pixels, which leaves the
    // unused bits white.
    if (m_mode == ColourMode::Bitonal) std::memset(out, 0xFF, static_cast<std::size_t>(m_widthBytes));
    for (int x = 0; x < width; ++x) {
        const int r = sample(x, 0), g = m_frame.rgb ? sample(x, 1) : r, b = m_frame.rgb ? sample(x, 2) : r;
        // The weights add up to 1000, so white stays 255; pure red gives 255 * 299 / 1000 = 76.
        const int grey = m_frame.rgb ? (r * 299 + g * 587 + b * 114) / 1000 : r;
        switch (m_mode) {
        case ColourMode::Colour:
            out[3 * x] = static_cast<std::uint8_t>(b);
            out[3 * x + 1] = static_cast<std::uint8_t>(g);
            out[3 * x + 2] = static_cast<std::uint8_t>(r);
            break;
        case ColourMode::Grey: out[x] = static_cast<std::uint8_t>(grey); break;
        case ColourMode::Bitonal:
            // Pixel 10 is in byte 1 under the mask 0x80 >> 2 = 0x20.
            if (grey < m_threshold) out[x >> 3] = static_cast<std::uint8_t>(out[x >> 3] & ~(0x80 >> (x & 7)));
            break;
        }
    }
}

} // namespace kf::sanedevice
