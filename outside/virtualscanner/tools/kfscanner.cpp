// kfscanner: works a virtual scanner from outside, as a person at the device would: presses its
// buttons, loads its feeder, arms faults and shows what the programs wrote to it.
//
// A press sets the button's named event when the device service created it, and is recorded for the
// device objects that hold a button sink, which pass it on as the device would. "render" draws a side the
// device delivered again, as it was scanned, for tests that compare what arrived with what was scanned.
//
// Exit codes: 0 done, 1 no such device or button, 3 any other failure, 64 wrong usage.
#include "outside/devicekit/ButtonEvents.h"
#include "outside/virtualscanner/Description.h"
#include "outside/virtualscanner/PageGenerator.h"
#include "outside/virtualscanner/State.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace kf::virtualscanner;
namespace dk = kf::devicekit;

namespace {

constexpr int kDone = 0;
constexpr int kUnknown = 1;
constexpr int kFailed = 3;
// Also returned when a well-formed command carries a value that can't be used: a sheet count
// outside the feeder's range, an unknown fault, or a side index beyond what was delivered.
constexpr int kUsage = 64;

// Returns the usage code itself, so a caller can print the help and leave with "return usage()".
int usage()
{
    std::fputs("usage: kfscanner list\n"
               "       kfscanner press DEVICE BUTTON [--configure]\n"
               "       kfscanner load DEVICE SHEETS\n"
               "       kfscanner fault DEVICE FAULT...   (nopaper, cleaning, doublefeed, jam, lid, locked, warming,\n"
               "                                          vanish; optionally @SHEET and *COUNT)\n"
               "       kfscanner clear DEVICE\n"
               "       kfscanner state DEVICE\n"
               "       kfscanner render DEVICE INDEX FILE  (the INDEX-th delivered side, from 1, as PPM or PGM)\n"
               "DEVICE is a class id, a device name, or \"NAME #UNIT\" for a unit.\n",
               stderr);
    return kUsage;
}

// What a command acts on. The description is held as a copy, so a target stays valid after the
// list that findTarget walks is gone. The unit number selects the stored state, while unitName
// goes into the device id from which event names are built.
struct Target {
    Description description;
    unsigned unit = 0;
    std::string unitName; // empty for a single device
};

// Finds the device a command names: its class id, its name, or one of its units.
std::optional<Target> findTarget(std::string_view text)
{
    // Text that is no class id leaves this empty, and the search then goes by names alone.
    const auto classId = GUID::parse(text);
    for (auto& d : listDescriptions()) {
        // A class id names the whole device, so on a multi-unit device it stands for the first
        // unit listed: if that unit is number 3 of a device called Scan, the target is unit 3 with
        // the name "Scan #3".
        if (classId && d.classId == *classId)
            return Target{d, d.isMultiUnit() ? d.units.front().number : 0, d.isMultiUnit() ? d.name + " #" + std::to_string(d.units.front().number) : ""};
        // The bare name of a multi-unit device matches nothing, since it would not say which unit
        // is meant.
        if (!d.isMultiUnit() && text == d.name) return Target{d, 0, ""};
        for (const auto& unit : d.units) {
            // The comparison is exact, so letter case and the single space before # count.
            const std::string name = d.name + " #" + std::to_string(unit.number);
            if (text == name) return Target{d, unit.number, name};
        }
    }
    return std::nullopt;
}

// Opens the state by class id and unit number. The commands that read or change state all come
// through here, so they agree on which state belongs to a target.
StateStore storeOf(const Target& target)
{
    return StateStore(target.description.classId, target.unit, target.description.initialSheets);
}

// The names a press may give: the event buttons, the plain button names, the channel groups and, on a
// device with LCD buttons, UP and DOWN.
bool isKnownButton(const Description& d, const std::vector<dk::ButtonEvent>& events, std::string_view button)
{
    if (std::any_of(events.begin(), events.end(), [&](const dk::ButtonEvent& e) { return e.button == button; })) return true;
    // The last colon parts the groups from the plain names. "A:B:C,D" gives the groups A and B and
    // the names C and D; without a colon the whole text is a list of names.
    const auto lastColon = d.buttonText.rfind(':');
    for (const auto& name : kf::core::split(lastColon == std::string::npos ? d.buttonText : d.buttonText.substr(lastColon + 1), ','))
        if (name == button) return true;
    if (lastColon != std::string::npos)
        for (const auto& group : kf::core::split(d.buttonText.substr(0, lastColon), ':'))
            if (group == button) return true;
    return d.capabilities().find("KFTLCDBUTTONS") != std::string::npos && (button == "UP" || button == "DOWN");
}

int press(const Target& target, const std::string& button, bool configure)
{
    const Description& d = target.description;
    const std::string id = dk::deviceId(d.classId, target.unitName);
    const auto events = dk::buttonEvents(id, d.buttonText, d.buttonCount, d.channels, d.capabilities());
    if (!isKnownButton(d, events, button)) {
        std::fprintf(stderr, "kfscanner: %s has no button \"%s\"\n", d.name.c_str(), button.c_str());
        return kUnknown;
    }
    // Without --configure the && stops before any event is touched. With it, this event is set
    // ahead of the button's own events.
    if (configure && dk::setNamedEvent(dk::configureEventName(id))) std::printf("set %s\n", dk::configureEventName(id).c_str());
    // There is no break after a match, because several events may carry the same button. A known
    // button without an event, as a group or UP may be, passes through and is only recorded.
    for (const auto& event : events) {
        if (event.button != button) continue;
        if (dk::setNamedEvent(event.name))
            std::printf("set %s\n", event.name.c_str());
        else
            std::printf("not monitored: %s\n", event.name.c_str());
    }
    // Recorded whether or not an event could be set, so an unmonitored button still reaches the
    // sinks and the command still exits with 0.
    const unsigned sequence = storeOf(target).addPress(button, configure ? 1 : 0);
    std::printf("press %u recorded for button sinks\n", sequence);
    return kDone;
}

int showState(const Target& target)
{
    // One read supplies the printed fields, so they belong to the same moment. The delivered sides
    // are read separately below and may be newer.
    const UnitState s = storeOf(target).read();
    std::string faults;
    for (const auto& f : s.faults) faults += (faults.empty() ? "" : ",") + faultText(f);
    std::printf("sheets %d\nfaults %s\nlcd-button %s\nlcd-source %d\nlcd-updates %u\nprofile-list %s\nprofile-list-writes %u\npresses %u\n",
                s.sheetsLeft, faults.c_str(), s.lcdButton.c_str(), s.lcdSource, s.lcdUpdates, s.profileList.c_str(),
                s.profileListWrites, s.pressCount);
    std::printf("delivered %zu\n", storeOf(target).readDelivered().size());
    std::printf("lcd-text\n%s\n", s.lcdText.c_str());
    return kDone;
}

// Draws the index-th delivered side (from 1) again from the device's description and writes it as a
// binary PPM (colour) or PGM (grey and bitonal, 0 or 255).
int renderDelivered(const Target& target, const std::string& indexText, const std::string& file)
{
    const auto index = kf::core::parseInteger(indexText);
    const auto sides = storeOf(target).readDelivered();
    // The tests run in this order so that a failed parse is never dereferenced and a negative
    // index never reaches the unsigned cast. With nothing delivered, every index is refused.
    if (!index || *index < 1 || static_cast<std::size_t>(*index) > sides.size()) {
        std::fprintf(stderr, "kfscanner: %zu sides were delivered\n", sides.size());
        return kUsage;
    }
    const DeliveredSide& side = sides[static_cast<std::size_t>(*index - 1)];
    const Description& d = target.description;
    PageSpec spec;
    spec.width = side.width;
    spec.height = side.lines;
    spec.xResolution = side.xResolution;
    spec.yResolution = side.yResolution;
    // Multiplying before dividing keeps the precision: 8500 at 300 gives 2550 pixels. The product
    // is formed in long long so that it can't overflow int, and the division drops any fraction.
    spec.paperWidth = static_cast<int>(static_cast<long long>(d.paperWidth) * side.xResolution / 1000);
    spec.paperHeight = static_cast<int>(static_cast<long long>(d.paperHeight) * side.yResolution / 1000);
    spec.sheet = side.sheet;
    spec.side = side.side;
    spec.skewDegrees = side.skewDegrees;
    spec.blank = side.blank;
    // Background and seed come from the description as it is now, not from the delivered record,
    // so a description edited since the scan is drawn with its new values.
    spec.blackBackground = d.blackBackground;
    spec.seed = d.seed;
    const RenderedPage page = RenderedPage::render(spec);
    const bool colour = side.mode == kf::devicekit::ColourMode::Colour;
    // Opened only after the index was accepted and the page drawn, so a refused index leaves an
    // existing file untouched.
    std::FILE* out = std::fopen(file.c_str(), "wbe");
    if (!out) {
        std::fprintf(stderr, "kfscanner: cannot write %s\n", file.c_str());
        return kFailed;
    }
    std::fprintf(out, "%s\n%d %d\n255\n", colour ? "P6" : "P5", page.width(), page.height());
    std::vector<std::uint8_t> row(static_cast<std::size_t>(page.width()) * 3);
    // Exactly one output row without padding, as the format requires: a width of 2550 takes 7650
    // bytes in colour and 2550 in grey.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(page.width()) * (colour ? 3 : 1));
    for (int y = 0; y < page.height(); ++y) {
        if (colour) {
            page.convertRow(y, kf::devicekit::ColourMode::Colour, row.data());
            for (int x = 0; x < page.width(); ++x) { // blue-green-red to red-green-blue
                line[3 * x] = row[3 * x + 2];
                line[3 * x + 1] = row[3 * x + 1];
                line[3 * x + 2] = row[3 * x];
            }
        } else {
            page.convertRow(y, kf::devicekit::ColourMode::Grey, line.data());
        }
        std::fwrite(line.data(), 1, line.size(), out);
    }
    // The stream remembers a failed fwrite, so one check after the loop covers all rows. The flush
    // comes first because buffered data may fail only when it is pushed out, for instance on a
    // full disk.
    const bool written = std::fflush(out) == 0 && !std::ferror(out);
    std::fclose(out);
    return written ? kDone : kFailed;
}

int run(const std::vector<std::string>& args)
{
    if (args.empty()) return usage();
    const std::string& command = args[0];
    // Handled before the argument count and device checks because it is the one command that takes
    // no device.
    if (command == "list" && args.size() == 1) {
        for (const auto& d : listDescriptions())
            std::printf("%s %s (%s)\n", d.classId.toString().c_str(), d.nameText().c_str(), d.file.string().c_str());
        return kDone;
    }
    if (args.size() < 2) return usage();
    // The device is looked up before the command word is judged, so an unknown device gives exit
    // code 1 even when the command is misspelt.
    const auto target = findTarget(args[1]);
    if (!target) {
        std::fprintf(stderr, "kfscanner: no virtual scanner \"%s\"\n", args[1].c_str());
        return kUnknown;
    }
    if (command == "press" && (args.size() == 3 || (args.size() == 4 && args[3] == "--configure")))
        return press(*target, args[2], args.size() == 4);
    if (command == "load" && args.size() == 3) {
        const auto sheets = kf::core::parseInteger(args[2]);
        // Checked before the cast to int below. Zero is allowed and empties the feeder.
        if (!sheets || *sheets < 0 || *sheets > target->description.feederCapacity) {
            std::fprintf(stderr, "kfscanner: the feeder holds 0 to %d sheets\n", target->description.feederCapacity);
            return kUsage;
        }
        // Replaces the count rather than adding to it: loading 5 and then 3 leaves 3 sheets.
        storeOf(*target).update([&](UnitState& s) { s.sheetsLeft = static_cast<int>(*sheets); });
        return kDone;
    }
    if (command == "fault" && args.size() >= 3) {
        std::vector<Fault> faults;
        for (std::size_t i = 2; i < args.size(); ++i) {
            const auto fault = parseFault(args[i]);
            if (!fault) {
                std::fprintf(stderr, "kfscanner: no such fault \"%s\"\n", args[i].c_str());
                return kUsage; // nothing is armed
            }
            faults.push_back(*fault);
        }
        // Appends in one update after all the arguments were parsed. Faults armed earlier stay in
        // front, and repeated ones are kept.
        storeOf(*target).update([&](UnitState& s) { s.faults.insert(s.faults.end(), faults.begin(), faults.end()); });
        return kDone;
    }
    if (command == "clear" && args.size() == 2) {
        storeOf(*target).update([](UnitState& s) { s.faults.clear(); });
        return kDone;
    }
    if (command == "state" && args.size() == 2) return showState(*target);
    if (command == "render" && args.size() == 4) return renderDelivered(*target, args[2], args[3]);
    // Reached with a known device when the command is unknown or has the wrong number of
    // arguments.
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    // Standard exceptions thrown anywhere below end here as a message and exit code 3.
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kfscanner: %s\n", e.what());
        return kFailed;
    }
}
