/*
 * Turns INI files into Description objects and answers the questions that need more than a field's
 * value. loadDescription reads the file section by section through Section, which supplies
 * defaults and ends the load with an exception naming the key at the first bad value, so a
 * half-filled Description is never returned. listDescriptions goes through the folders in order,
 * asks isReadableByThisAccount before opening a file, loads what passes and keeps the first file
 * of a class id; findDescription searches that list. Nothing is cached: each listing or search
 * reads the folders again.
 */
#include "outside/virtualscanner/Description.h"

#include "platform/core/Accounts.h"
#include "platform/core/HResult.h"
#include "platform/core/IniFile.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace fs = std::filesystem;
using kf::core::HResultError;

namespace kf::virtualscanner {
namespace {

// The keys of one section, looked up without regard to case.
class Section {
public:
    // Reads the section once, so later lookups do not touch the file. Keys are stored in lower
    // case and looked up the same way; of keys that differ only in case, the one readSection
    // returns last wins.
    Section(const fs::path& file, std::string_view name) : m_file(file), m_name(name)
    {
        for (auto& [key, value] : kf::core::IniFile::readSection(file, name)) m_values[kf::core::toLower(key)] = value;
    }
    bool has(std::string_view key) const { return m_values.count(kf::core::toLower(key)) != 0; }
    // The fallback stands in for a missing key only. A key present with nothing after it gives an
    // empty text, so an empty "Compression=" is refused by loadDescription rather than taken as
    // "none".
    std::string text(std::string_view key, std::string_view fallback = {}) const
    {
        const auto it = m_values.find(kf::core::toLower(key));
        return it == m_values.end() ? std::string(fallback) : std::string(kf::core::trim(it->second));
    }
    // Unlike text, this takes an empty value as missing and returns the fallback. The bounds of
    // one million either way keep the cast to int from overflowing; a value beyond them gets the
    // same message as one that does not parse.
    int number(std::string_view key, int fallback) const
    {
        if (!has(key) || text(key).empty()) return fallback;
        const auto value = kf::core::parseInteger(text(key));
        if (!value || *value < -1000000 || *value > 1000000) fail(key, "is not a number");
        return static_cast<int>(*value);
    }
    // Flags are written as numbers: 0 is false and any other number in range is true. A word such
    // as "yes" fails as not a number.
    bool flag(std::string_view key, bool fallback) const { return number(key, fallback ? 1 : 0) != 0; }
    [[noreturn]] void fail(std::string_view key, std::string_view why) const
    {
        throw HResultError(E_INVALIDARG, m_file.string() + ": [" + m_name + "] " + std::string(key) + " " + std::string(why));
    }

private:
    fs::path m_file;
    std::string m_name;
    std::map<std::string, std::string> m_values;
};

// An absent or empty key gives an empty list, which callers take as "not set" and replace by their
// own default. Values run from 1 to 100000, so a 0 is refused and the cast to int keeps the value.
std::vector<int> numberList(const Section& section, std::string_view key)
{
    std::vector<int> numbers;
    const std::string text = section.text(key);
    if (text.empty()) return numbers;
    for (const auto& part : kf::core::split(text, ',')) {
        const auto value = kf::core::parseInteger(part);
        if (!value || *value <= 0 || *value > 100000) section.fail(key, "must list positive numbers");
        numbers.push_back(static_cast<int>(*value));
    }
    return numbers;
}

// "3", "3F" or "3B": a sheet from 1 and optionally its side.
SideRef parseSideRef(const Section& section, std::string_view key, std::string_view text)
{
    // The side starts as -1, both sides, and changes only if a letter follows: "3" addresses both
    // sides of sheet 3, "3F" gives side 0 and "3B" side 1. The letter is cut off before the rest
    // is parsed as the sheet number.
    SideRef ref;
    std::string_view digits = kf::core::trim(text);
    if (!digits.empty() && (digits.back() == 'F' || digits.back() == 'f' || digits.back() == 'B' || digits.back() == 'b')) {
        ref.side = (digits.back() == 'F' || digits.back() == 'f') ? 0 : 1;
        digits.remove_suffix(1);
    }
    const auto sheet = kf::core::parseInteger(digits);
    if (!sheet || *sheet < 1) section.fail(key, "must name sheets as <sheet>[F|B]");
    ref.sheet = static_cast<int>(*sheet);
    return ref;
}

ColourMode parseMode(const Section& section, std::string_view key)
{
    const std::string mode = kf::core::toLower(section.text(key, "color"));
    if (mode == "color" || mode == "colour") return ColourMode::Colour;
    if (mode == "grey" || mode == "gray") return ColourMode::Grey;
    if (mode == "bitonal") return ColourMode::Bitonal;
    section.fail(key, "must be color, grey or bitonal");
}

// Entries of a button text after its groups (the part after the last ":").
int countButtonEntries(const std::string& text)
{
    // Only the last group counts, and blank entries do not: "A:B:x,y,,z" leaves "x,y,,z" and gives
    // 3. A text without a colon is counted whole.
    const auto colon = text.rfind(':');
    const std::string tail = colon == std::string::npos ? text : text.substr(colon + 1);
    int count = 0;
    for (const auto& entry : kf::core::split(tail, ','))
        if (!kf::core::trim(entry).empty()) ++count;
    return count;
}

} // namespace

// The pointer refers into units and is good only until that vector changes. loadDescription calls
// this while still filling the list, but only to test for a duplicate.
const UnitDescription* Description::unit(unsigned number) const
{
    for (const auto& u : units)
        if (u.number == number) return &u;
    return nullptr;
}

std::string Description::capabilities() const
{
    std::string words;
    // Words are joined by commas without spaces, and one already in the text is not added again. A
    // duplex device with two units and the extra words "DUPLEX, FOO" gives
    // "MULTISCANNER,DUPLEX,FOO".
    auto add = [&](std::string_view word) {
        if (word.empty() || words.find(word) != std::string::npos) return;
        if (!words.empty()) words += ',';
        words += word;
    };
    if (isMultiUnit()) add("MULTISCANNER");
    if (feederDuplex) add("DUPLEX");
    if (detectsDoubleFeed) add("DOUBLEFD");
    for (const auto& word : kf::core::split(extraCapabilities, ',')) add(kf::core::trim(word));
    return words;
}

// A device "Scan" with units 1 and 2 gives "Scan #1:Scan #2". Units marked as not present are
// listed too.
std::string Description::nameText() const
{
    if (!isMultiUnit()) return name;
    std::string text;
    for (const auto& u : units) {
        if (!text.empty()) text += ':';
        text += name + " #" + std::to_string(u.number);
    }
    return text;
}

double Description::skewOf(int sheet, int side) const
{
    // The first matching entry wins, so the order in the file matters: "3F:1,3:2" turns the front
    // of sheet 3 by 1 degree and its back by 2, while "3:2,3F:1" turns both by 2.
    for (const auto& entry : skews)
        if (entry.where.matches(sheet, side)) return entry.degrees;
    return 0;
}

bool Description::isBlank(int sheet, int side) const
{
    return std::any_of(blankSides.begin(), blankSides.end(), [&](const SideRef& ref) { return ref.matches(sheet, side); });
}

// A picture named by a description: a file in the description's folder. A name that leaves the folder
// (an absolute path, "..") is refused.
fs::path pictureFile(const Section& section, std::string_view key, const fs::path& description)
{
    const std::string name = section.text(key);
    if (name.empty()) return {};
    const fs::path relative(name);
    // Parts are compared whole and not resolved: "a..b.png" passes, but "x/../y.png" is refused
    // although it would end up inside the folder. Whether the picture exists is not checked here.
    const bool leaves = relative.is_absolute() || relative.has_root_name() ||
                        std::any_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
    if (leaves) section.fail(key, "must name a file in the description's folder");
    return description.parent_path() / relative;
}

Description loadDescription(const fs::path& file)
{
    // With the error code, a path that cannot be examined counts as no regular file instead of
    // throwing a filesystem error, so it ends in the same "no such description" failure.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw HResultError(STG_E_FILENOTFOUND, file.string() + ": no such description");
    Description d;
    d.file = file;

    const Section device(file, "Device");
    // ClassId and Name are the two keys without a default. The class id also identifies the
    // description in listDescriptions and findDescription, so a null one is refused.
    const auto classId = GUID::parse(device.text("ClassId"));
    if (!classId || classId->isNull()) device.fail("ClassId", "must be a class id in braces");
    d.classId = *classId;
    d.name = device.text("Name");
    if (d.name.empty()) device.fail("Name", "is missing");
    // nameText puts ":" between units and "#" before a unit's number; inside a name, either would
    // make the joined text ambiguous.
    for (char c : std::string_view(":!,\\#"))
        if (d.name.find(c) != std::string::npos) device.fail("Name", "must not contain : ! , \\ or #");
    // Must be read before the units, whose labels default to it: unit 2 of a device with the short
    // name "Scan" is labelled "Scan #2".
    d.shortName = device.text("ShortName", d.name);
    for (int number : numberList(device, "Units")) {
        if (d.unit(static_cast<unsigned>(number))) device.fail("Units", "lists a unit twice");
        UnitDescription unit;
        unit.number = static_cast<unsigned>(number);
        const Section unitSection(file, "Unit " + std::to_string(number));
        unit.present = unitSection.flag("Present", true);
        unit.label = unitSection.text("Label", d.shortName + " #" + std::to_string(number));
        d.units.push_back(unit);
    }
    d.extraCapabilities = device.text("Capabilities");
    d.picture = pictureFile(device, "Picture", file);
    d.networkPicture = pictureFile(device, "NetworkPicture", file);
    if (const std::string page = device.text("ConfigurationPage"); !page.empty()) {
        const auto pageClass = GUID::parse(page);
        if (!pageClass || pageClass->isNull()) device.fail("ConfigurationPage", "must be a class id in braces");
        d.configurationPage = *pageClass;
    }
    d.buttonText = device.text("Buttons");
    // Both counts default to what the button text implies: "A:B:x,y" gives 2 buttons and 2
    // channels, one channel for each colon. Explicit keys override them.
    d.buttonCount = device.number("ButtonCount", countButtonEntries(d.buttonText));
    d.channels = device.number("Channels", static_cast<int>(std::count(d.buttonText.begin(), d.buttonText.end(), ':')));
    if (d.buttonCount < 0 || d.buttonCount > 0x7FFF) device.fail("ButtonCount", "is out of range");
    d.resolutions = numberList(device, "Resolutions");
    // Filling in the default list first guarantees that max_element below has an element to point
    // at. Without either key the optical resolution becomes 600.
    if (d.resolutions.empty()) d.resolutions = {100, 150, 200, 300, 600};
    d.opticalResolution = device.number("OpticalResolution", *std::max_element(d.resolutions.begin(), d.resolutions.end()));
    if (const auto gamma = numberList(device, "Gamma"); !gamma.empty()) {
        if (gamma.size() != 3) device.fail("Gamma", "must list red, green and blue");
        d.redGamma = gamma[0];
        d.greenGamma = gamma[1];
        d.blueGamma = gamma[2];
    }
    d.hasFlatbed = device.flag("Flatbed", true);
    d.hasFeeder = device.flag("Feeder", false);
    d.isSheetFed = device.flag("SheetFed", false);
    d.feederDuplex = device.flag("DuplexFeeder", false);
    d.detectsDoubleFeed = device.flag("DoubleFeedDetection", false);
    // Three states: "none" leaves the optional empty, so the device has no edge cleanup at all,
    // while "off" means it has one that starts switched off.
    const std::string edgeCleanup = device.text("EdgeCleanup", "none");
    if (kf::core::equalsNoCase(edgeCleanup, "on"))
        d.edgeCleanup = true;
    else if (kf::core::equalsNoCase(edgeCleanup, "off"))
        d.edgeCleanup = false;
    else if (!kf::core::equalsNoCase(edgeCleanup, "none"))
        device.fail("EdgeCleanup", "must be none, off or on");
    // The capacity comes first because the sheets loaded at the start default to it. With neither
    // key set, a sheet-fed device gets 1 and 1, a feeder 50 and 50, and a device with only a
    // flatbed 50 and 0.
    d.feederCapacity = device.number("FeederCapacity", d.isSheetFed ? 1 : 50);
    d.initialSheets = device.number("Sheets", (d.hasFeeder || d.isSheetFed) ? d.feederCapacity : 0);
    // The fallback here and in the lines below is the field's own initial value, so these defaults
    // are kept in the struct alone.
    d.flatbedWidth = device.number("FlatbedWidth", d.flatbedWidth);
    d.flatbedHeight = device.number("FlatbedHeight", d.flatbedHeight);
    d.feederWidth = device.number("FeederWidth", d.feederWidth);
    d.feederHeight = device.number("FeederHeight", d.feederHeight);
    d.minimumPageWidth = device.number("MinimumPageWidth", d.minimumPageWidth);
    d.minimumPageLength = device.number("MinimumPageLength", d.minimumPageLength);
    d.blackBackground = kf::core::equalsNoCase(device.text("Background", "white"), "black");
    d.enhancesInDevice = device.flag("EnhancesInDevice", false);
    // Any count is kept, also a nonsensical one: the scan process must refuse it, not the description.
    d.toneTables = device.number("ToneTables", 0);
    d.blockDelayMs = device.number("BlockDelay", 0);
    if (d.blockDelayMs < 0 || d.blockDelayMs > 60000) device.fail("BlockDelay", "must be 0 to 60000 milliseconds");
    const std::string compression = device.text("Compression", "none");
    if (kf::core::equalsNoCase(compression, "g4"))
        d.compression = DeviceCompression::Group4;
    else if (kf::core::equalsNoCase(compression, "jpeg"))
        d.compression = DeviceCompression::Jpeg;
    else if (!kf::core::equalsNoCase(compression, "none"))
        device.fail("Compression", "must be none, g4 or jpeg");
    d.cropsInDevice = device.flag("CropsInDevice", false);
    // Any length is kept, also one that does not fit the scan: the scan process must refuse it, not the
    // description.
    d.lineBytes = device.number("LineBytes", 0);
    if (d.lineBytes < 0 || d.lineBytes > 1000000) device.fail("LineBytes", "must be 0 to 1000000 bytes");
    if (!d.hasFlatbed && !d.hasFeeder && !d.isSheetFed) device.fail("Flatbed", "or Feeder or SheetFed must be 1");

    const Section scan(file, "Scan");
    d.mode = parseMode(scan, "Mode");
    d.resolution = scan.number("Resolution", 300);
    d.pageWidth = scan.number("PageWidth", d.pageWidth);
    d.pageHeight = scan.number("PageHeight", d.pageHeight);
    // The default follows the hardware read above: without a flatbed it is the feeder, which also
    // stands for the sheet-fed path.
    const std::string source = kf::core::toLower(scan.text("Source", d.hasFlatbed ? "flatbed" : "feeder"));
    if (source != "flatbed" && source != "feeder") scan.fail("Source", "must be flatbed or feeder");
    d.scanFromFeeder = source == "feeder";
    d.scanDuplex = scan.flag("Duplex", false);
    if (d.resolution < 10 || d.resolution > 2400) scan.fail("Resolution", "must lie between 10 and 2400");
    if (d.pageWidth <= 0 || d.pageHeight <= 0) scan.fail("PageWidth", "and PageHeight must be positive");

    const Section pages(file, "Pages");
    d.paperWidth = pages.number("PaperWidth", 0);
    d.paperHeight = pages.number("PaperHeight", 0);
    for (const auto& item : kf::core::split(pages.text("Skew"), ',')) {
        if (kf::core::trim(item).empty()) continue;
        // "3F:1.5" splits into the side "3F" and 1.5 degrees. An entry without a colon has no
        // angle and fails with the same message as an angle outside 45 degrees.
        const auto colon = item.find(':');
        const auto degrees = colon == std::string::npos ? std::nullopt : kf::core::parseDouble(item.substr(colon + 1));
        if (!degrees || *degrees < -45 || *degrees > 45) pages.fail("Skew", "must list <sheet>[F|B]:<degrees> within 45 degrees");
        d.skews.push_back({parseSideRef(pages, "Skew", item.substr(0, colon)), *degrees});
    }
    for (const auto& item : kf::core::split(pages.text("Blank"), ','))
        if (!kf::core::trim(item).empty()) d.blankSides.push_back(parseSideRef(pages, "Blank", item));
    d.seed = static_cast<unsigned>(pages.number("Seed", 1));
    // 0 is the stored mark for a full column and can be set only by the word: a written
    // "TextLines=0" is refused by the range check.
    if (kf::core::toLower(pages.text("TextLines")) == "full") {
        d.textLines = 0;
    } else {
        d.textLines = pages.number("TextLines", 8);
        if (d.textLines < 1 || d.textLines > 400) pages.fail("TextLines", "must be full or a count from 1 to 400");
    }
    return d;
}

std::vector<fs::path> descriptionFolders()
{
    // The order decides which file wins: listDescriptions keeps the first one with a given class
    // id, so a machine's description takes precedence over an installed one.
    return {kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners",
            kf::core::folderPath(kf::core::Folder::InstallData) / "VirtualScanners"};
}

// Root registers the classes of the descriptions it finds: it reads only its own files that nobody else may
// change, so that a member of the group that shares the common folder cannot choose what root registers.
bool isReadableByThisAccount(const fs::path& file)
{
    if (kf::core::currentUserId() != 0) return true;
    std::error_code ec;
    // symlink_status looks at the link itself, so for root a symbolic link is no regular file and
    // is skipped, whatever it points to. Of root's own files, mode 0644 passes and 0664 does not.
    const fs::file_status status = fs::symlink_status(file, ec);
    const auto othersMayWrite = fs::perms::group_write | fs::perms::others_write;
    if (!ec && fs::is_regular_file(status) && (status.permissions() & othersMayWrite) == fs::perms::none &&
        kf::core::fileOwner(file) == 0u)
        return true;
    kf::core::logWarning("virtual scanner " + file.string() + " skipped: root reads only its own files that nobody else may change");
    return false;
}

std::vector<Description> listDescriptions()
{
    std::vector<Description> found;
    for (const auto& folder : descriptionFolders()) {
        std::error_code ec;
        std::vector<fs::path> files;
        // A folder that is missing or cannot be opened sets the error code and yields no entries,
        // so the other folder is still searched.
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".ini") files.push_back(entry.path());
        // Directory order is unspecified; sorting makes the winner among files with the same class
        // id the same on each run.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            if (!isReadableByThisAccount(file)) continue;
            // Caught file by file, so that one malformed description does not hide the others.
            try {
                Description d = loadDescription(file);
                const bool known = std::any_of(found.begin(), found.end(), [&](const Description& o) { return o.classId == d.classId; });
                if (known)
                    kf::core::logWarning("virtual scanner " + file.string() + " repeats a class id; skipped");
                else
                    found.push_back(std::move(d));
            } catch (const std::exception& e) {
                kf::core::logWarning(std::string("virtual scanner description skipped: ") + e.what());
            }
        }
    }
    return found;
}

std::optional<Description> findDescription(const CLSID& classId)
{
    // The list is a temporary that lives until the loop ends and belongs to nobody else, so the
    // match can be moved out instead of copied.
    for (auto& d : listDescriptions())
        if (d.classId == classId) return std::move(d);
    return std::nullopt;
}

} // namespace kf::virtualscanner
