#pragma once
// One open SANE device: what its options offer, the options of a scan, frames and their data, and
// the button sensors. A SANE device opens in one process at a time; the handle closes with the object.
// Not for use by two threads at once.
#include "platform/sane/SaneLibrary.h"
#include "platform/sane/SaneOption.h"
#include "platform/core/Types.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::sane {

// What the device's options offer.
struct SaneCapabilities {
    std::vector<int> resolutions;     // dpi
    bool hasFlatbed = true;
    bool hasFeeder = false;
    bool hasDuplex = false;
    // The scan modes the device's mode option offers; all three for a device without one. Line art
    // includes grey at depth 1, which a scan takes where the device names no line-art mode.
    bool hasColour = true, hasGrey = true, hasLineArt = true;
    int bedWidth = 8500, bedHeight = 11690; // thousandths of an inch
    std::vector<std::string> buttons; // names of the readable hardware sensors

    friend bool operator==(const SaneCapabilities&, const SaneCapabilities&) = default;
};

enum class Source { Flatbed, Feeder, FeederDuplex };
enum class ScanMode { LineArt, Grey, Colour };

struct ScanRequest {
    ScanMode mode = ScanMode::Colour;
    int xResolution = 300, yResolution = 300;
    int left = 0, top = 0, width = 0, height = 0; // pixels at the resolutions
    Source source = Source::Flatbed;
};

// The frame that sane_get_parameters describes.
struct FrameParameters {
    bool rgb = false;    // pixel-interleaved red, green, blue; otherwise grey
    int depth = 8;       // 1, 8 or 16
    int pixelsPerLine = 0;
    int lines = -1;      // -1: unknown until the end of the frame
    int bytesPerLine = 0;
};

// Whether every scan sets the option from its request (configure): the paper source, mode, depth,
// resolutions and the scan area.
bool isScanOption(std::string_view name);

class SaneDevice {
public:
    // Opens name, asking again while SANE answers that the device is busy, for at most busyWait.
    // Throws HResultError (the condition for the states a scanner reports, Condition::NotFound for an
    // unknown name).
    static std::unique_ptr<SaneDevice> open(std::shared_ptr<SaneLibrary> library, const std::string& name,
                                            std::chrono::milliseconds busyWait = std::chrono::milliseconds(0));
    ~SaneDevice();
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;

    SaneCapabilities capabilities();
    // Sets mode, depth, resolution, area and source as far as the device has the options; answers the
    // resolution the device accepted. Throws HResultError when an option the scan needs is refused.
    int configure(const ScanRequest& request);
    // Starts a frame: Condition::Ready, or the condition for no documents, a jam, an open cover, a warming lamp or a
    // locked device. Other failures throw.
    LONG start();
    FrameParameters parameters();
    // Reads up to size bytes of the frame; 0 with *ended set at its end. Throws HResultError on failure.
    std::size_t read(std::uint8_t* buffer, std::size_t size, bool* ended);
    // Ends the frames of this scan (after the last frame, a stop or an error).
    void cancel();
    // The pressed states of the named sensors (false for one that cannot be read now).
    std::vector<bool> readSensors(const std::vector<std::string>& names);

    // Every option of the device in its order, group titles given to the options below them, with the
    // values of those that are active and readable. Throws HResultError when a value cannot be read.
    std::vector<SaneOption> options();
    // Sets one active, settable option of a single value from its text; answers the value the device kept
    // (it may round). Throws HResultError E_INVALIDARG naming what the option allows for an unknown option,
    // one that cannot be set now, or a text that is no value of it; the device's failure otherwise.
    std::string setOption(const std::string& name, std::string_view text);

private:
    struct Impl;
    explicit SaneDevice(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::sane
