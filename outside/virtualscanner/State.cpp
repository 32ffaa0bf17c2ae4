/*
 * Turns the state of a unit into lines of key=value text and back, and keeps that text in one file
 * per class identifier and unit. The store object holds no state of its own: a read parses the
 * file afresh, and an update takes the lock file, parses, lets the caller change the result,
 * renders it and replaces the file. Faults pass through their text form on each save and load, so
 * the parser and the writer of each format have to change together. Delivered sides go to a second
 * file with a lock of its own, which grows by one section per side.
 */
#include "outside/virtualscanner/State.h"

#include "interfaces/IKFTDevice.h"
#include "platform/core/FileLock.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/IniFile.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <array>
#include <map>
#include <system_error>

namespace fs = std::filesystem;
using namespace kf::core;

namespace kf::virtualscanner {
namespace {

// Shared by parseState and renderState: the one looks up as many of the last sequence numbers as
// the other writes.
constexpr std::size_t kPressesKept = 32;

struct FaultName { FaultKind kind; std::string_view name; };
// Read in both directions, by parseFault and by faultText. A kind without an entry would be saved
// with an empty name, which parseFault refuses, so the fault would be gone at the next load.
constexpr std::array<FaultName, 8> kFaultNames = {{
    {FaultKind::NoPaper, "nopaper"}, {FaultKind::NeedsCleaning, "cleaning"}, {FaultKind::DoubleFeed, "doublefeed"},
    {FaultKind::PaperJam, "jam"}, {FaultKind::LidOpen, "lid"}, {FaultKind::Locked, "locked"},
    {FaultKind::WarmingUp, "warming"}, {FaultKind::Vanish, "vanish"},
}};

// Values are kept on one line: backslash, line feed and carriage return are escaped.
std::string escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // The backslash is doubled so that a typed backslash followed by n comes back as these two
        // characters and not as a line feed.
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is. After any other
        // backslash, n and r give the line ends and another character stands for itself, which
        // turns a doubled backslash into one.
        if (text[i] != '\\' || i + 1 == text.size()) { out += text[i]; continue; }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// A missing key and a text that parseInteger refuses both give the fallback.
int toInt(const std::map<std::string, std::string>& values, const std::string& key, int fallback)
{
    const auto it = values.find(key);
    if (it == values.end()) return fallback;
    const auto value = parseInteger(it->second);
    return value ? static_cast<int>(*value) : fallback;
}

// readDelivered compares against these words and takes any word but "bitonal" and "grey" as
// colour.
std::string modeName(ColourMode mode)
{
    return mode == ColourMode::Bitonal ? "bitonal" : mode == ColourMode::Grey ? "grey" : "color";
}

// Accepts any text: unknown keys are ignored and missing ones get defaults. Empty text therefore
// gives a new unit with initialSheets in the feeder, no faults and all counters at 0.
UnitState parseState(const std::string& text, int initialSheets)
{
    std::map<std::string, std::string> values;
    for (const auto& line : split(text, '\n')) {
        // Splits at the first equals sign, so a value may contain more of them. When a key occurs
        // twice, the later line wins.
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = unescape(line.substr(eq + 1));
    }
    UnitState state;
    state.sheetsLeft = toInt(values, "SheetsLeft", initialSheets);
    // An item that does not parse is dropped here, and is gone from the file after the next
    // update.
    for (const auto& item : split(values["Faults"], ','))
        if (auto fault = parseFault(item)) state.faults.push_back(*fault);
    state.lcdButton = values["LcdButton"];
    state.lcdText = values["LcdText"];
    state.lcdSource = toInt(values, "LcdSource", 0);
    state.lcdUpdates = static_cast<unsigned>(toInt(values, "LcdUpdates", 0));
    state.profileList = values["ProfileList"];
    state.profileListWrites = static_cast<unsigned>(toInt(values, "ProfileListWrites", 0));
    state.pressCount = static_cast<unsigned>(toInt(values, "PressCount", 0));
    // Sequence numbers run without gaps up to pressCount, so the kept presses can be found by
    // number: a count of 40 looks for Press9 to Press40, a count of 5 for Press1 to Press5, and a
    // count of 0 skips the loop.
    for (unsigned sequence = state.pressCount >= kPressesKept ? state.pressCount - kPressesKept + 1 : 1; sequence <= state.pressCount; ++sequence) {
        const std::string entry = values["Press" + std::to_string(sequence)];
        // The value follows the last comma, so a button name may hold commas itself: "Scan,Copy,1"
        // is the button "Scan,Copy" with the value 1.
        const auto comma = entry.rfind(',');
        if (comma == std::string::npos) continue;
        const auto value = parseInteger(entry.substr(comma + 1));
        state.presses.push_back({sequence, entry.substr(0, comma), value ? static_cast<LONG>(*value) : 0});
    }
    return state;
}

std::string renderState(const UnitState& state)
{
    std::string faults;
    for (const auto& fault : state.faults) faults += (faults.empty() ? "" : ",") + faultText(fault);
    std::string text = "SheetsLeft=" + std::to_string(state.sheetsLeft) + "\n" + "Faults=" + faults + "\n" +
                       "LcdButton=" + escape(state.lcdButton) + "\n" + "LcdText=" + escape(state.lcdText) + "\n" +
                       "LcdSource=" + std::to_string(state.lcdSource) + "\n" + "LcdUpdates=" + std::to_string(state.lcdUpdates) + "\n" +
                       "ProfileList=" + escape(state.profileList) + "\n" +
                       "ProfileListWrites=" + std::to_string(state.profileListWrites) + "\n" + "PressCount=" + std::to_string(state.pressCount) + "\n";
    // Old presses are dropped only when the state is saved: with 33 in the list, first is 1 and
    // the oldest is left out. pressCount is not lowered, so numbering goes on.
    const std::size_t first = state.presses.size() > kPressesKept ? state.presses.size() - kPressesKept : 0;
    for (std::size_t i = first; i < state.presses.size(); ++i) {
        const Press& press = state.presses[i];
        text += "Press" + std::to_string(press.sequence) + "=" + escape(press.button) + "," + std::to_string(press.value) + "\n";
    }
    return text;
}

} // namespace

// Both markers are located before anything is cut out, so the sheet and the count may come in
// either order: "jam@2*3" and "jam*3@2" give the same fault. The name is compared without regard
// to case.
std::optional<Fault> parseFault(std::string_view text)
{
    text = trim(text);
    const auto star = text.find('*');
    const auto at = text.find('@');
    const std::string_view name = text.substr(0, std::min(star, at));
    Fault fault;
    const auto known = std::find_if(kFaultNames.begin(), kFaultNames.end(), [&](const FaultName& f) { return equalsNoCase(f.name, name); });
    if (known == kFaultNames.end()) return std::nullopt;
    fault.kind = known->kind;
    if (at != std::string_view::npos) {
        const auto sheet = parseInteger(text.substr(at + 1, star == std::string_view::npos || star < at ? std::string_view::npos : star - at - 1));
        // Sheet 0 is refused in the text because 0 in the field means any sheet; leaving out the
        // marker says that.
        if (!sheet || *sheet < 1 || *sheet > 100000) return std::nullopt;
        fault.sheet = static_cast<int>(*sheet);
    }
    if (star != std::string_view::npos) {
        std::string_view counts = text.substr(star + 1, at == std::string_view::npos || at < star ? std::string_view::npos : at - star - 1);
        const auto slash = counts.find('/');
        const auto count = parseInteger(counts.substr(0, slash));
        // Without a slash both counts are the same: "warming*3" is three lamp checks and three
        // starts, "warming*2/1" two checks and one start. Zero is accepted, since a partly used
        // fault is saved as "warming*0/2".
        const auto startCount = slash == std::string_view::npos ? count : parseInteger(counts.substr(slash + 1));
        if (!count || !startCount || *count < 0 || *startCount < 0 || *count > 100000 || *startCount > 100000) return std::nullopt;
        fault.count = static_cast<int>(*count);
        fault.startCount = static_cast<int>(*startCount);
    } else {
        fault.startCount = 1;
    }
    // Other kinds must not keep a start count: takeFault removes a fault only when both counts are
    // used up.
    if (fault.kind != FaultKind::WarmingUp) fault.startCount = 0;
    return fault;
}

// Writes what parseFault reads back as the same fault. A count of 1 is left out except for warming
// up, whose start count is added when it differs, as in "warming*1/3".
std::string faultText(const Fault& fault)
{
    std::string text;
    for (const auto& f : kFaultNames)
        if (f.kind == fault.kind) text = f.name;
    if (fault.sheet > 0) text += "@" + std::to_string(fault.sheet);
    if (fault.kind == FaultKind::WarmingUp) {
        text += "*" + std::to_string(fault.count);
        if (fault.startCount != fault.count) text += "/" + std::to_string(fault.startCount);
    } else if (fault.count != 1) {
        text += "*" + std::to_string(fault.count);
    }
    return text;
}

LONG faultStatus(FaultKind kind)
{
    using namespace kf::device;
    switch (kind) {
    case FaultKind::NoPaper: return Status::NoPaper;
    case FaultKind::NeedsCleaning: return Status::FeederNeedsCleaning;
    case FaultKind::DoubleFeed: return Status::DoubleFeed;
    case FaultKind::PaperJam: return Status::PaperJam;
    case FaultKind::LidOpen: return Status::LidOpen;
    case FaultKind::Locked: return Status::Locked;
    case FaultKind::WarmingUp: return Status::LampWarmingUp;
    case FaultKind::Vanish: return Status::NotFound;
    }
    return Status::Failed;
}

// Looks at the kind alone, not at sheet or count, and uses nothing up, so the unit stays gone as
// long as the fault is in the list.
bool UnitState::isVanished() const
{
    return std::any_of(faults.begin(), faults.end(), [](const Fault& f) { return f.kind == FaultKind::Vanish; });
}

fs::path stateFolder()
{
    return folderPath(Folder::UserAppData) / "VirtualScanners";
}

// Only the path is worked out here: unit 0 adds nothing to the class identifier, unit 2 adds "#2".
// The folder and the file are made by update.
StateStore::StateStore(const CLSID& classId, unsigned unit, int initialSheets)
    : m_file(stateFolder() / (classId.toString() + (unit ? "#" + std::to_string(unit) : std::string()) + ".state")),
      m_initialSheets(initialSheets)
{
}

UnitState StateStore::read() const
{
    std::error_code ec;
    // Without a file the defaults are answered and no lock is taken, so reading leaves no lock
    // file behind for a unit that was never changed.
    if (!fs::exists(m_file, ec)) return parseState({}, m_initialSheets);
    FileLock lock(m_file.string() + ".lock");
    return parseState(readFile(m_file), m_initialSheets);
}

void StateStore::update(const std::function<void(UnitState&)>& change) const
{
    // The folder has to exist before the lock is taken, because the lock file lies in it.
    fs::create_directories(m_file.parent_path());
    FileLock lock(m_file.string() + ".lock");
    std::error_code ec;
    // Parsed after the lock is held, so a change saved by another process just before is included
    // and not overwritten. If change throws, nothing is written.
    UnitState state = parseState(fs::exists(m_file, ec) ? readFile(m_file) : std::string(), m_initialSheets);
    change(state);
    writeFileAtomically(m_file, renderState(state));
}

unsigned StateStore::addPress(const std::string& button, LONG value) const
{
    unsigned sequence = 0;
    update([&](UnitState& s) {
        // The number is given out under the state's lock, so two processes cannot get the same
        // one.
        sequence = ++s.pressCount;
        s.presses.push_back({sequence, button, value});
    });
    return sequence;
}

fs::path StateStore::deliveredFile() const
{
    fs::path file = m_file;
    return file.replace_extension(".delivered");
}

void StateStore::recordDelivered(const DeliveredSide& side) const
{
    fs::create_directories(m_file.parent_path());
    const fs::path file = deliveredFile();
    FileLock lock(file.string() + ".lock");
    std::error_code ec;
    std::string text = fs::exists(file, ec) ? readFile(file) : std::string();
    // Numbers go by the count of sections: after "[Side 1]" and "[Side 2]" comes "[Side 3]".
    // Taking a single section out of the file would make a number occur twice.
    const std::size_t number = IniFile::sectionNames(file).size() + 1;
    text += "[Side " + std::to_string(number) + "]\n";
    text += "Sheet=" + std::to_string(side.sheet) + "\nSide=" + (side.side == 0 ? "F" : "B") + "\n";
    text += "Resolution=" + std::to_string(side.xResolution) + "x" + std::to_string(side.yResolution) + "\n";
    text += "Mode=" + modeName(side.mode) + "\nWidth=" + std::to_string(side.width) + "\nLines=" + std::to_string(side.lines) + "\n";
    text += "Skew=" + formatDouble(side.skewDegrees, 2) + "\nBlank=" + (side.blank ? "1" : "0") + "\n";
    const PageContent& c = side.content;
    // A side without a block gets no Block line, and readDelivered then leaves the position at 0
    // and the colour empty.
    if (!c.blockColour.empty())
        text += "Block=" + std::to_string(c.blockX) + "," + std::to_string(c.blockY) + "," + std::to_string(c.blockWidth) + "," +
                std::to_string(c.blockHeight) + "," + c.blockColour + "\n";
    for (std::size_t i = 0; i < c.textLines.size(); ++i) text += "Text" + std::to_string(i + 1) + "=" + c.textLines[i] + "\n";
    if (!side.codedSha256.empty()) text += "CodedSHA256=" + side.codedSha256 + "\n";
    writeFileAtomically(file, text);
}

// Rebuilds the sides in the order sectionNames gives. Missing or malformed numbers become 0 and do
// not stop the reading.
std::vector<DeliveredSide> StateStore::readDelivered() const
{
    std::vector<DeliveredSide> sides;
    const fs::path file = deliveredFile();
    for (const auto& name : IniFile::sectionNames(file)) {
        std::map<std::string, std::string> values;
        for (auto& [key, value] : IniFile::readSection(file, name)) values[key] = value;
        DeliveredSide side;
        side.sheet = toInt(values, "Sheet", 0);
        side.side = values["Side"] == "B" ? 1 : 0;
        // "300x200" gives two parts; with any other number of parts both resolutions are 0.
        const auto parts = split(values["Resolution"], 'x');
        side.xResolution = parts.size() == 2 ? static_cast<int>(parseInteger(parts[0]).value_or(0)) : 0;
        side.yResolution = parts.size() == 2 ? static_cast<int>(parseInteger(parts[1]).value_or(0)) : 0;
        side.mode = values["Mode"] == "bitonal" ? ColourMode::Bitonal : values["Mode"] == "grey" ? ColourMode::Grey : ColourMode::Colour;
        side.width = toInt(values, "Width", 0);
        side.lines = toInt(values, "Lines", 0);
        side.skewDegrees = parseDouble(values["Skew"]).value_or(0);
        side.blank = values["Blank"] == "1";
        const auto block = split(values["Block"], ',');
        if (block.size() == 5) {
            side.content.blockX = static_cast<int>(parseInteger(block[0]).value_or(0));
            side.content.blockY = static_cast<int>(parseInteger(block[1]).value_or(0));
            side.content.blockWidth = static_cast<int>(parseInteger(block[2]).value_or(0));
            side.content.blockHeight = static_cast<int>(parseInteger(block[3]).value_or(0));
            side.content.blockColour = block[4];
        }
        // Stops at the first missing number, so the lines must be numbered from 1 without gaps.
        // count is used for the test because operator[] would add the key and the loop would not
        // end.
        for (int i = 1; values.count("Text" + std::to_string(i)); ++i) side.content.textLines.push_back(values["Text" + std::to_string(i)]);
        side.codedSha256 = values["CodedSHA256"];
        sides.push_back(std::move(side));
    }
    return sides;
}

} // namespace kf::virtualscanner
