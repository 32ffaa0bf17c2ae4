#pragma once
// FrameReader: turns the data of one SANE frame into the blocks a device object delivers: whole lines
// of 24-bit pixels in blue-green-red order, 8-bit grey, or 1 bit per pixel with 1 = white, whatever
// depth and band layout the frame has. It holds at most one block of raw data plus one partial line.
#include "outside/devicekit/ScanGeometry.h"
#include "platform/sane/SaneDevice.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kf::sanedevice {

using kf::sane::FrameParameters;

class FrameReader {
public:
    // read(buffer, size, ended) fetches raw frame data as SaneDevice::read does. threshold (1..255) turns
    // grey into line art where the frame is not line art already.
    using RawRead = std::function<std::size_t(std::uint8_t*, std::size_t, bool*)>;
    FrameReader(const FrameParameters& frame, kf::devicekit::ColourMode mode, int threshold, RawRead read);

    int widthPixels() const { return m_frame.pixelsPerLine; }
    int widthBytes() const { return m_widthBytes; }
    int linesDelivered() const { return m_linesDelivered; }
    bool ended() const { return m_ended; }

    // Fills buffer with whole delivered lines, at most bufferSize bytes; 0 once the frame has ended.
    // Throws HResultError(E_INVALIDARG) when not even one line fits.
    long readBlock(std::uint8_t* buffer, long bufferSize);

private:
    // Frames whose lines have the delivered size are read straight into the caller's buffer and
    // converted line by line as they arrive, while the device produces the next data.
    long readInPlace(std::uint8_t* buffer, int lines);
    long readStaged(std::uint8_t* buffer, int lines);
    void convertLine(const std::uint8_t* raw, std::uint8_t* out) const;
    void convertInPlace(std::uint8_t* line) const;

    FrameParameters m_frame;
    kf::devicekit::ColourMode m_mode;
    int m_threshold;
    RawRead m_read;
    int m_widthBytes = 0;
    bool m_inPlace = false;
    std::vector<std::uint8_t> m_raw; // raw bytes read but not yet delivered (less than one block)
    std::size_t m_rawFill = 0;
    bool m_ended = false;
    int m_linesDelivered = 0;
};

} // namespace kf::sanedevice
