/*
 * Maps a scan request given in pixels, mode and source onto the named options of a SANE device,
 * and hands its frames, sensor states and option values back in the program's own types. The
 * handle lives in Impl, whose find, setString and setNumber do the option work for configure. A
 * scan runs through configure, start, parameters and repeated read calls, and ends with cancel.
 * Options are looked up by name at each use, because setting one may change what the others allow.
 * start returns scanner conditions as values, while parameters and read throw on a failing status.
 */
#include "platform/sane/SaneDevice.h"

#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/sane/SaneOptionValues.h"
#include "platform/sane/SaneStatus.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

using kf::core::HResultError;

namespace kf::sane {
namespace {

// Candidates for a device that gives its resolutions as a range; capabilities keeps those inside
// it, so 75 to 600 yields 75, 100, 150, 200, 240, 300, 400 and 600.
constexpr int kStandardResolutions[] = {50, 75, 100, 150, 200, 240, 300, 400, 600, 1200, 2400, 4800};

// SANE_TYPE_FIXED words carry 16 fraction bits, so the word 98304 reads as 1.5; words of other
// types are taken as plain integers.
double fromWord(const SANE_Option_Descriptor& d, SANE_Word word)
{
    return d.type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

// Integer options are rounded to the nearest whole number (299.6 becomes 300), while fixed-point
// ones keep their fraction in steps of 1/65536.
SANE_Word toWord(const SANE_Option_Descriptor& d, double value)
{
    return d.type == SANE_TYPE_FIXED ? SANE_FIX(value) : static_cast<SANE_Word>(std::lround(value));
}

bool isActive(const SANE_Option_Descriptor& d)
{
    return SANE_OPTION_IS_ACTIVE(d.cap);
}

bool containsNoCase(std::string_view text, std::string_view part)
{
    return kf::core::toLower(text).find(kf::core::toLower(part)) != std::string::npos;
}

// Empty for an option without a string list as well as for an empty list; callers cannot tell the
// two apart. The list itself ends at a null pointer.
std::vector<std::string> stringList(const SANE_Option_Descriptor& d)
{
    std::vector<std::string> values;
    if (d.constraint_type == SANE_CONSTRAINT_STRING_LIST)
        for (const SANE_String_Const* v = d.constraint.string_list; v && *v; ++v) values.emplace_back(*v);
    return values;
}

// Also true for duplex feeder names such as "ADF Duplex", so code that wants the one-sided feeder
// must rule out "duplex" itself.
bool isFeederSource(std::string_view value)
{
    return containsNoCase(value, "adf") || containsNoCase(value, "feeder");
}

// The scan modes backends name: colour ("Color", not "Color Lineart" or "Color Halftone"), grey, line art.
bool isColourMode(const std::string& m)
{
    return containsNoCase(m, "color") && !containsNoCase(m, "lineart") && !containsNoCase(m, "halftone");
}
bool isGreyMode(const std::string& m) { return containsNoCase(m, "gray") || containsNoCase(m, "grey"); }
// The first test compares the whole name, which keeps "Color Lineart" from being taken for plain
// line art.
bool isLineArtMode(const std::string& m) { return m == SANE_VALUE_SCAN_MODE_LINEART || containsNoCase(m, "binary"); }

} // namespace

// Compares whole option names. An option that configure starts to set must be added to this list
// as well, or the two disagree.
bool isScanOption(std::string_view name)
{
    constexpr std::string_view kSetByConfigure[] = {SANE_NAME_SCAN_SOURCE, SANE_NAME_SCAN_MODE, SANE_NAME_BIT_DEPTH,
                                                    SANE_NAME_SCAN_RESOLUTION, SANE_NAME_SCAN_X_RESOLUTION,
                                                    SANE_NAME_SCAN_Y_RESOLUTION, SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y,
                                                    SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y};
    return std::find(std::begin(kSetByConfigure), std::end(kSetByConfigure), name) != std::end(kSetByConfigure);
}

// Holds a share of the library next to the handle. The destructor of SaneDevice closes the handle
// in its body, before this struct and its share go away.
struct SaneDevice::Impl {
    std::shared_ptr<SaneLibrary> library;
    SANE_Handle handle = nullptr;
    std::string name;

    // The descriptor and index of a named option, or nothing.
    std::optional<std::pair<SANE_Int, const SANE_Option_Descriptor*>> find(std::string_view optionName) const
    {
        // Option 0 holds the number of options and has no use here, so the search starts at 1 and
        // stops at the first null descriptor. Entries without a name are passed over, and the
        // first match wins.
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
            if (!d) return std::nullopt;
            if (d->name && optionName == d->name) return std::make_pair(i, d);
        }
    }

    void setString(std::string_view optionName, const std::string& value)
    {
        const auto option = find(optionName);
        // A missing or inactive option is skipped silently; only a refusal by the device throws.
        if (!option || !isActive(*option->second)) return;
        // A backend may write back as much as the option's declared size, so the buffer is never
        // smaller than that: "Gray" for an option of size 32 gets 32 bytes. The zero fill supplies
        // the terminator.
        std::vector<char> buffer(std::max<std::size_t>(static_cast<std::size_t>(option->second->size), value.size() + 1), '\0');
        std::copy(value.begin(), value.end(), buffer.begin());
        const SANE_Status status = sane_control_option(handle, option->first, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
        if (status != SANE_STATUS_GOOD) throwSaneStatus(status, "setting " + std::string(optionName) + " to " + value);
    }

    // Sets a number option to the allowed value nearest to value; answers the value the device kept.
    std::optional<double> setNumber(std::string_view optionName, double value)
    {
        const auto option = find(optionName);
        if (!option || !isActive(*option->second)) return std::nullopt;
        const SANE_Option_Descriptor& d = *option->second;
        // A larger size means an array of numbers, and the single word passed below would be too
        // short for it.
        if ((d.type != SANE_TYPE_INT && d.type != SANE_TYPE_FIXED) || d.size != sizeof(SANE_Word)) return std::nullopt;
        // Cuts the value to the range, so 1200 on a range of 75 to 600 becomes 600. The range's
        // step is not applied here; the device may round further, which the value written back
        // shows.
        if (d.constraint_type == SANE_CONSTRAINT_RANGE) {
            value = std::clamp(value, fromWord(d, d.constraint.range->min), fromWord(d, d.constraint.range->max));
        } else if (d.constraint_type == SANE_CONSTRAINT_WORD_LIST && d.constraint.word_list[0] > 0) {
            // Entry 0 of a word list is the count and the values start at 1. With the list 150,
            // 300, 600 a request for 400 gives 300, and one for 225 gives 150, since an equal
            // distance keeps the earlier value.
            double nearest = fromWord(d, d.constraint.word_list[1]);
            for (SANE_Int i = 1; i <= d.constraint.word_list[0]; ++i) {
                const double candidate = fromWord(d, d.constraint.word_list[i]);
                if (std::abs(candidate - value) < std::abs(nearest - value)) nearest = candidate;
            }
            value = nearest;
        }
        SANE_Word word = toWord(d, value);
        const SANE_Status status = sane_control_option(handle, option->first, SANE_ACTION_SET_VALUE, &word, nullptr);
        if (status != SANE_STATUS_GOOD) throwSaneStatus(status, "setting " + std::string(optionName));
        return fromWord(d, word); // SANE writes back an inexact value
    }

    // A numeric option's largest value, or nothing.
    std::optional<double> rangeMaximum(std::string_view optionName) const
    {
        const auto option = find(optionName);
        if (!option || option->second->constraint_type != SANE_CONSTRAINT_RANGE) return std::nullopt;
        return fromWord(*option->second, option->second->constraint.range->max);
    }

    // The option's values as the mode of the scan asks for them.
    std::string chooseMode(ScanMode mode, bool* oneBitGrey) const
    {
        *oneBitGrey = false;
        // An empty answer, here or from pick, tells configure to leave the device's mode as it is.
        const auto option = find(SANE_NAME_SCAN_MODE);
        if (!option) return {};
        const auto modes = stringList(*option->second);
        auto pick = [&](auto&& accept) -> std::string {
            const auto it = std::find_if(modes.begin(), modes.end(), accept);
            return it == modes.end() ? std::string() : *it;
        };
        if (mode == ScanMode::Colour) return pick(isColourMode);
        if (mode == ScanMode::LineArt) {
            const std::string lineart = pick(isLineArtMode);
            if (!lineart.empty()) return lineart;
            *oneBitGrey = true; // grey at depth 1 is line art where the device has no such mode
        }
        // Reached for grey and for line art without a mode of its own; in the second case
        // oneBitGrey makes configure ask for depth 1.
        return pick(isGreyMode);
    }
};

std::unique_ptr<SaneDevice> SaneDevice::open(std::shared_ptr<SaneLibrary> library, const std::string& name,
                                             std::chrono::milliseconds busyWait)
{
    auto impl = std::make_unique<Impl>();
    impl->library = std::move(library);
    impl->name = name;
    // The deadline is fixed before the first try, so at least one open is attempted even with a
    // busyWait of zero.
    const auto deadline = std::chrono::steady_clock::now() + busyWait;
    for (;;) {
        SANE_Status status;
        {
            // The guard lives only for this block. Held through the sleep below, it would keep
            // other serialised calls waiting as well.
            const auto calls = SaneLibrary::serialise();
            status = sane_open(name.c_str(), &impl->handle);
        }
        if (status == SANE_STATUS_GOOD) break;
        // The time is checked before sleeping, so the last try can come after the deadline: if
        // opening itself takes no time, a busyWait of 120 ms gives tries at about 0, 50, 100 and
        // 150 ms.
        if (status == SANE_STATUS_DEVICE_BUSY && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (status == SANE_STATUS_INVAL) throw HResultError(Condition::NotFound, "SANE device " + name + " not found");
        throwSaneStatus(status, "opening " + name);
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<SaneDevice>(new SaneDevice(std::move(impl)));
}

SaneDevice::SaneDevice(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

SaneDevice::~SaneDevice()
{
    // Ends a scan that may still be running before the handle is closed.
    sane_cancel(m_impl->handle);
    const auto calls = SaneLibrary::serialise();
    sane_close(m_impl->handle);
}

// Only reads descriptors and sets nothing, so the answer describes the device under its present
// settings. Whatever the options do not tell keeps the default from SaneCapabilities.
SaneCapabilities SaneDevice::capabilities()
{
    SaneCapabilities caps;
    // A device may have one resolution for both axes or one for each; the horizontal one then
    // speaks for both.
    auto resolution = m_impl->find(SANE_NAME_SCAN_RESOLUTION);
    if (!resolution) resolution = m_impl->find(SANE_NAME_SCAN_X_RESOLUTION);
    if (resolution) {
        const SANE_Option_Descriptor& d = *resolution->second;
        if (d.constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            for (SANE_Int i = 1; i <= d.constraint.word_list[0]; ++i)
                caps.resolutions.push_back(static_cast<int>(std::lround(fromWord(d, d.constraint.word_list[i]))));
        } else if (d.constraint_type == SANE_CONSTRAINT_RANGE) {
            const double low = fromWord(d, d.constraint.range->min), high = fromWord(d, d.constraint.range->max);
            for (int r : kStandardResolutions)
                if (r >= low && r <= high) caps.resolutions.push_back(r);
        }
    }
    // Callers can rely on at least one entry, also when a range contains none of the standard
    // resolutions.
    if (caps.resolutions.empty()) caps.resolutions = {300};
    if (const auto source = m_impl->find(SANE_NAME_SCAN_SOURCE)) {
        const auto sources = stringList(*source->second);
        // A source option without a list counts as a flatbed. "ADF Front" and "ADF Duplex"
        // together give a feeder and duplex but no flatbed.
        caps.hasFlatbed = sources.empty() || std::any_of(sources.begin(), sources.end(), [](const std::string& s) { return !isFeederSource(s); });
        caps.hasFeeder = std::any_of(sources.begin(), sources.end(), [](const std::string& s) { return isFeederSource(s); });
        caps.hasDuplex = std::any_of(sources.begin(), sources.end(), [](const std::string& s) { return containsNoCase(s, "duplex"); });
    }
    if (const auto mode = m_impl->find(SANE_NAME_SCAN_MODE)) {
        const auto modes = stringList(*mode->second);
        auto offers = [&](auto&& accept) { return std::any_of(modes.begin(), modes.end(), accept); };
        // Modes named otherwise than backends name these three tell nothing: the device keeps all three.
        if (offers(isColourMode) || offers(isGreyMode) || offers(isLineArtMode)) {
            caps.hasColour = offers(isColourMode);
            caps.hasGrey = offers(isGreyMode);
            caps.hasLineArt = offers(isLineArtMode) || caps.hasGrey; // grey at depth 1, as configure scans it
        }
    }
    const auto brX = m_impl->find(SANE_NAME_SCAN_BR_X);
    // Limits in another unit, such as pixels, say nothing about the size of the bed here, so the
    // defaults stay.
    if (brX && brX->second->unit == SANE_UNIT_MM) {
        // Millimetres become thousandths of an inch and the fraction is dropped: 216 mm gives
        // 8503.
        if (const auto width = m_impl->rangeMaximum(SANE_NAME_SCAN_BR_X)) caps.bedWidth = static_cast<int>(*width / 25.4 * 1000);
        if (const auto height = m_impl->rangeMaximum(SANE_NAME_SCAN_BR_Y)) caps.bedHeight = static_cast<int>(*height / 25.4 * 1000);
    }
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_impl->handle, i);
        if (!d) break;
        // A sensor is an option that is set on the device itself (hard select) and can be read by
        // software (soft detect). It must also fit in one word, because readSensors reads it into
        // one.
        const bool sensor = (d->cap & SANE_CAP_HARD_SELECT) && (d->cap & SANE_CAP_SOFT_DETECT) && isActive(*d) &&
                            (d->type == SANE_TYPE_BOOL || d->type == SANE_TYPE_INT) && d->size == sizeof(SANE_Word) && d->name && *d->name;
        // Button names travel in comma-separated lists and event names.
        if (sensor && std::string_view(d->name).find_first_of(",:!\\") == std::string_view::npos) caps.buttons.emplace_back(d->name);
    }
    return caps;
}

// Source and mode are set before depth, resolution and area, because each may change which later
// options are active and what they allow. A failure part of the way leaves the earlier options
// set.
int SaneDevice::configure(const ScanRequest& request)
{
    Impl& impl = *m_impl;
    if (const auto source = impl.find(SANE_NAME_SCAN_SOURCE)) {
        const auto sources = stringList(*source->second);
        auto wanted = [&](const std::string& s) {
            switch (request.source) {
            case Source::Flatbed: return !isFeederSource(s);
            // A one-sided request must not land on a duplex source: with "Flatbed", "ADF Front"
            // and "ADF Duplex" it takes "ADF Front".
            case Source::Feeder: return isFeederSource(s) && !containsNoCase(s, "duplex");
            case Source::FeederDuplex: return containsNoCase(s, "duplex");
            }
            return false;
        };
        const auto it = std::find_if(sources.begin(), sources.end(), wanted);
        if (it == sources.end()) throw HResultError(E_INVALIDARG, "the device has no such paper source");
        impl.setString(SANE_NAME_SCAN_SOURCE, *it);
    } else if (request.source != Source::Flatbed) {
        throw HResultError(E_INVALIDARG, "the device has no feeder");
    }
    bool oneBitGrey = false;
    const std::string mode = impl.chooseMode(request.mode, &oneBitGrey);
    if (!mode.empty()) impl.setString(SANE_NAME_SCAN_MODE, mode);
    // Does nothing on a device without an active depth option.
    impl.setNumber(SANE_NAME_BIT_DEPTH, oneBitGrey ? 1 : 8);
    std::optional<double> resolution = impl.setNumber(SANE_NAME_SCAN_RESOLUTION, request.xResolution);
    // No value means that the common resolution is missing, inactive or not a single number; the
    // two axes are then set one by one. The answer to the caller is the horizontal value.
    if (!resolution) {
        resolution = impl.setNumber(SANE_NAME_SCAN_X_RESOLUTION, request.xResolution);
        impl.setNumber(SANE_NAME_SCAN_Y_RESOLUTION, request.yResolution);
    }
    // With no resolution option that can be set, the requested value is passed back unchanged.
    const int dpi = resolution ? static_cast<int>(std::lround(*resolution)) : request.xResolution;
    // The area is set in millimetres at the resolution the device kept.
    const auto brX = impl.find(SANE_NAME_SCAN_BR_X);
    if (brX && brX->second->unit == SANE_UNIT_MM) {
        // The far edge gets a quarter pixel more: backends cut the millimetres back to whole pixels, and
        // the fixed-point value of an exact edge may fall just short of the last one.
        auto mm = [&](double pixels, int res) { return pixels * 25.4 / res; };
        // Pixels are converted with the resolutions of the request, so the area on the paper does
        // not depend on what the device rounded them to: 300 pixels at 300 dpi are 25.4 mm.
        // setNumber then cuts each edge to the device's range.
        impl.setNumber(SANE_NAME_SCAN_TL_X, mm(request.left, request.xResolution));
        impl.setNumber(SANE_NAME_SCAN_TL_Y, mm(request.top, request.yResolution));
        // For 2550 pixels from the left edge at 300 dpi this asks for about 215.921 mm instead of
        // 215.9.
        impl.setNumber(SANE_NAME_SCAN_BR_X, mm(request.left + request.width + 0.25, request.xResolution));
        impl.setNumber(SANE_NAME_SCAN_BR_Y, mm(request.top + request.height + 0.25, request.yResolution));
    }
    return dpi;
}

LONG SaneDevice::start()
{
    const SANE_Status status = sane_start(m_impl->handle);
    if (status == SANE_STATUS_GOOD) return Condition::Ready;
    const LONG condition = toCondition(status);
    // Conditions of the scanner, such as an empty feeder, are ordinary results for the caller to
    // act on; only a general failure or a cancelled scan throws.
    if (condition != Condition::Failed && condition != Condition::Cancelled) return condition;
    throwSaneStatus(status, "starting a scan on " + m_impl->name);
}

FrameParameters SaneDevice::parameters()
{
    SANE_Parameters p{};
    const SANE_Status status = sane_get_parameters(m_impl->handle, &p);
    if (status != SANE_STATUS_GOOD) throwSaneStatus(status, "frame parameters");
    // Readers of FrameParameters know just grey and interleaved colour, so other formats are
    // refused here, before any data is read.
    if (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB)
        throw HResultError(E_NOTIMPL, "frames of one colour band or compressed frames are not supported");
    if (p.depth != 1 && p.depth != 8 && p.depth != 16) throw HResultError(E_NOTIMPL, "depth " + std::to_string(p.depth));
    if (p.format == SANE_FRAME_RGB && p.depth == 1) throw HResultError(E_NOTIMPL, "colour line art");
    FrameParameters frame;
    frame.rgb = p.format == SANE_FRAME_RGB;
    frame.depth = p.depth;
    frame.pixelsPerLine = p.pixels_per_line;
    frame.lines = p.lines;
    frame.bytesPerLine = p.bytes_per_line;
    // The least bytes a line can take: 2550 pixels need 319 at depth 1, 7650 in colour at depth 8
    // and 5100 in grey at depth 16. A longer line is accepted as padded, a shorter one would make
    // readers run past its end.
    const int needed = frame.depth == 1 ? (frame.pixelsPerLine + 7) / 8 : frame.pixelsPerLine * (frame.rgb ? 3 : 1) * (frame.depth / 8);
    if (frame.pixelsPerLine < 1 || frame.bytesPerLine < needed) throw HResultError(E_UNEXPECTED, "inconsistent frame parameters");
    return frame;
}

std::size_t SaneDevice::read(std::uint8_t* buffer, std::size_t size, bool* ended)
{
    *ended = false;
    SANE_Int length = 0;
    // SANE counts in a signed integer, so a larger buffer is filled only up to that type's maximum
    // per call.
    const auto maximum = static_cast<SANE_Int>(std::min<std::size_t>(size, std::numeric_limits<SANE_Int>::max()));
    const SANE_Status status = sane_read(m_impl->handle, buffer, maximum, &length);
    // The end of the frame is told by ended alone; a good read may also bring 0 bytes, which does
    // not mean that the frame is over.
    if (status == SANE_STATUS_EOF) {
        *ended = true;
        return 0;
    }
    if (status != SANE_STATUS_GOOD) throwSaneStatus(status, "reading from " + m_impl->name);
    // A negative length would turn into a huge size_t, so it counts as nothing read.
    return static_cast<std::size_t>(std::max<SANE_Int>(0, length));
}

void SaneDevice::cancel()
{
    sane_cancel(m_impl->handle);
}

// Answers one state for each name in the same order, so the caller can match them by position. A
// sensor that is unknown, inactive or fails to read gives false and does not stop the others.
std::vector<bool> SaneDevice::readSensors(const std::vector<std::string>& names)
{
    std::vector<bool> states;
    for (const auto& name : names) {
        bool pressed = false;
        const auto option = m_impl->find(name);
        if (option && isActive(*option->second) && (option->second->type == SANE_TYPE_BOOL || option->second->type == SANE_TYPE_INT) &&
            option->second->size == sizeof(SANE_Word)) {
            SANE_Word value = 0;
            if (sane_control_option(m_impl->handle, option->first, SANE_ACTION_GET_VALUE, &value, nullptr) == SANE_STATUS_GOOD)
                pressed = value != 0;
        }
        states.push_back(pressed);
    }
    return states;
}

std::vector<SaneOption> SaneDevice::options()
{
    std::vector<SaneOption> options;
    std::string group;
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_impl->handle, i);
        if (!d) break;
        if (d->type == SANE_TYPE_GROUP) {
            // The title holds for the options that follow until the next group entry replaces it.
            group = d->title ? d->title : "";
            continue;
        }
        if (!d->name || !*d->name) continue; // no name: nothing could set or keep it
        SaneOption option = describeOption(*d, group);
        // Inactive or unreadable options are still listed, just without values. The buffer's extra
        // zero byte ends a string that fills its whole size.
        if (option.active && option.readable && d->size > 0) {
            std::vector<unsigned char> buffer(static_cast<std::size_t>(d->size) + 1, 0);
            const SANE_Status status = sane_control_option(m_impl->handle, i, SANE_ACTION_GET_VALUE, buffer.data(), nullptr);
            if (status != SANE_STATUS_GOOD) throwSaneStatus(status, "reading the option " + option.name);
            option.values = valueTexts(*d, buffer.data());
        }
        options.push_back(std::move(option));
    }
    return options;
}

std::string SaneDevice::setOption(const std::string& name, std::string_view text)
{
    const auto option = m_impl->find(name);
    // The name is the caller's text and goes into a message, hence the escaping.
    if (!option) throw HResultError(E_INVALIDARG, "the device has no option " + kf::core::escapeForLog(name));
    const SANE_Option_Descriptor& d = *option->second;
    const SaneOption described = describeOption(d, {});
    // Options with more than one value are refused, since the text stands for a single one.
    if (!described.active || !described.settable || described.count != 1)
        throw HResultError(E_INVALIDARG, "the option " + described.title + " cannot be set now");
    std::vector<unsigned char> bytes = valueBytes(d, text);
    bytes.push_back(0); // a string the device writes back keeps its terminator
    const SANE_Status status = sane_control_option(m_impl->handle, option->first, SANE_ACTION_SET_VALUE, bytes.data(), nullptr);
    if (status != SANE_STATUS_GOOD) throwSaneStatus(status, "setting the option " + described.title);
    // The device writes what it kept into the same buffer, so the answer is read from there and
    // may differ from the text given.
    const auto kept = valueTexts(d, bytes.data());
    return kept.empty() ? std::string() : kept.front();
}

} // namespace kf::sane
