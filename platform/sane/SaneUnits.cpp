/*
 * Remembers scanners in an ini file with one section per SANE device name, so that each keeps its
 * unit number, probed capabilities and option values between runs. assign() merges a fresh device
 * list into the table and answers the units, while the two store functions replace one part of a
 * single section. Each of them loads the whole table, changes it in memory and writes it back,
 * holding the same lock file throughout so that processes do not overwrite each other's changes.
 * No copy of the table is kept between calls.
 */
#include "platform/sane/SaneUnits.h"

#include "platform/core/FileLock.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/IniFile.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace kf::core;

namespace kf::sane {
namespace {

using Values = std::map<std::string, std::string>;

// The table's keys of the values kept for a device's own options: the prefix and the option's name.
constexpr std::string_view kOptionPrefix = "Option.";
// The names of the scan modes in the table's "Modes" list.
constexpr const char* kLineArt = "LineArt";
constexpr const char* kGrey = "Grey";
constexpr const char* kColour = "Colour";

std::map<std::string, Values> load()
{
    // A section enters the map with its first key, so a section without keys is absent from the
    // result and disappears at the next save().
    std::map<std::string, Values> table;
    for (const auto& section : IniFile::sectionNames(SaneUnitTable::file()))
        for (auto& [key, value] : IniFile::readSection(SaneUnitTable::file(), section)) table[section][key] = value;
    return table;
}

// Rewrites the complete file from the map, in sorted order. The caller must hold the assign lock
// since its load(); otherwise a change written by another process in between would be lost.
void save(const std::map<std::string, Values>& table)
{
    std::string text;
    for (const auto& [section, values] : table) {
        text += "[" + section + "]\n";
        for (const auto& [key, value] : values) text += key + "=" + value + "\n";
    }
    fs::create_directories(SaneUnitTable::file().parent_path());
    writeFileAtomically(SaneUnitTable::file(), text);
}

std::string joinNumbers(const std::vector<int>& numbers)
{
    std::string text;
    for (int n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

std::string joinTexts(const std::vector<std::string>& texts)
{
    std::string text;
    for (const auto& t : texts) text += (text.empty() ? "" : ",") + t;
    return text;
}

// A missing key and a text that is no integer are treated alike: both give the fallback, so a
// damaged entry does not stop the table from being read.
int number(const Values& values, const std::string& key, int fallback)
{
    const auto it = values.find(key);
    const auto value = it == values.end() ? std::nullopt : parseInteger(it->second);
    return value ? static_cast<int>(*value) : fallback;
}

SaneUnit unitFrom(const std::string& saneName, const Values& values)
{
    SaneUnit unit;
    unit.saneName = saneName;
    unit.number = static_cast<unsigned>(number(values, "Unit", 0));
    unit.vendor = values.count("Vendor") ? values.at("Vendor") : "";
    unit.model = values.count("Model") ? values.at("Model") : "";
    // storeCapabilities() sets this mark together with the other capability keys. Without it they
    // are ignored, and a device that is merely numbered is not taken for a probed one.
    if (number(values, "Probed", 0) == 1) {
        SaneCapabilities caps;
        caps.resolutions.clear();
        for (const auto& r : split(values.count("Resolutions") ? values.at("Resolutions") : "", ','))
            if (const auto dpi = parseInteger(r)) caps.resolutions.push_back(static_cast<int>(*dpi));
        // If no stored resolution can be read, 300 stands in, so the list is never empty for a
        // probed device.
        if (caps.resolutions.empty()) caps.resolutions = {300};
        caps.hasFlatbed = number(values, "Flatbed", 1) != 0;
        caps.hasFeeder = number(values, "Feeder", 0) != 0;
        caps.hasDuplex = number(values, "Duplex", 0) != 0;
        // A table written before the modes were kept names none: all three, as a device without a mode option.
        if (const auto modes = values.find("Modes"); modes != values.end()) {
            // Once the key exists it decides alone: "LineArt,Grey" switches colour off, and an
            // empty list switches off all three modes.
            const auto names = split(modes->second, ',');
            auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
            caps.hasColour = has(kColour);
            caps.hasGrey = has(kGrey);
            caps.hasLineArt = has(kLineArt);
        }
        caps.bedWidth = number(values, "BedWidth", caps.bedWidth);
        caps.bedHeight = number(values, "BedHeight", caps.bedHeight);
        for (const auto& b : split(values.count("Buttons") ? values.at("Buttons") : "", ','))
            if (!b.empty()) caps.buttons.push_back(b);
        unit.capabilities = caps;
    }
    // The prefix keeps device options apart from the table's own keys and is cut off again here:
    // "Option.resolution" becomes "resolution".
    for (const auto& [key, value] : values)
        if (key.starts_with(kOptionPrefix)) unit.options[key.substr(kOptionPrefix.size())] = value;
    return unit;
}

} // namespace

// Builds a display name by turning separators and control characters into blanks, with runs of
// blanks merged and none at either end. Vendor "A,B" and model "C#1" give "A B C 1"; two empty
// texts give the general name at the end.
std::string SaneUnit::modelName() const
{
    std::string name;
    for (char c : vendor + " " + model) {
        // The cast matters where char is signed: bytes of 0x80 and above would be negative, fall
        // below 0x20 and be blanked, which would break UTF-8 names.
        const char kept = std::string_view(":!,\\#").find(c) == std::string_view::npos && static_cast<unsigned char>(c) >= 0x20 ? c : ' ';
        if (kept == ' ' && (name.empty() || name.back() == ' ')) continue;
        name += kept;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name.empty() ? "SANE Scanner" : name;
}

std::string SaneUnit::unitName() const
{
    // modelName() removes "#", so the one added here is the only one in the name and the unit
    // number follows it.
    return modelName() + " #" + std::to_string(number);
}

fs::path SaneUnitTable::file()
{
    return folderPath(Folder::UserAppData) / "SANE" / "Units.ini";
}

std::vector<SaneUnit> SaneUnitTable::assign(const std::vector<SaneDeviceInfo>& found)
{
    // The directory has to exist before the lock, whose file lies beside the table, can be created
    // in it.
    fs::create_directories(file().parent_path());
    FileLock lock(file().string() + ".assign-lock");
    auto table = load();
    std::set<int> used;
    // Devices that are in the table but not connected now count too, so their numbers stay
    // reserved for their return. The 0 of a section without a number does no harm, as numbering
    // starts at 1.
    for (const auto& [name, values] : table) used.insert(number(values, "Unit", 0));
    bool changed = false;
    std::vector<SaneUnit> units;
    for (const auto& device : found) {
        Values& values = table[device.name];
        if (number(values, "Unit", 0) < 1) {
            // The lowest free number is taken: with 1 and 3 in use, a new device gets 2.
            int next = 1;
            while (used.count(next)) ++next;
            used.insert(next);
            values["Unit"] = std::to_string(next);
            changed = true;
        }
        if (values["Vendor"] != device.vendor || values["Model"] != device.model) {
            values["Vendor"] = device.vendor;
            values["Model"] = device.model;
            changed = true;
        }
        units.push_back(unitFrom(device.name, values));
    }
    if (changed) save(table);
    // Ordered by unit number, so the result does not depend on the order in which SANE lists the
    // devices.
    std::sort(units.begin(), units.end(), [](const SaneUnit& a, const SaneUnit& b) { return a.number < b.number; });
    return units;
}

void SaneUnitTable::storeCapabilities(const std::string& saneName, const SaneCapabilities& caps)
{
    fs::create_directories(file().parent_path());
    FileLock lock(file().string() + ".assign-lock");
    auto table = load();
    // Only the capability keys are replaced; number, vendor, model and options stay. A device not
    // yet in the table gets a section without a number, which the next assign() that finds it
    // fills in.
    Values& values = table[saneName];
    values["Probed"] = "1";
    values["Resolutions"] = joinNumbers(caps.resolutions);
    values["Flatbed"] = caps.hasFlatbed ? "1" : "0";
    values["Feeder"] = caps.hasFeeder ? "1" : "0";
    values["Duplex"] = caps.hasDuplex ? "1" : "0";
    std::vector<std::string> modes;
    if (caps.hasLineArt) modes.emplace_back(kLineArt);
    if (caps.hasGrey) modes.emplace_back(kGrey);
    if (caps.hasColour) modes.emplace_back(kColour);
    values["Modes"] = joinTexts(modes);
    values["BedWidth"] = std::to_string(caps.bedWidth);
    values["BedHeight"] = std::to_string(caps.bedHeight);
    values["Buttons"] = joinTexts(caps.buttons);
    save(table);
}

void SaneUnitTable::storeOptions(const std::string& saneName, const std::map<std::string, std::string>& options)
{
    // One line each, read back trimmed: no control character, and no blank at either end.
    auto fitsALine = [](std::string_view text) {
        return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }) &&
               trim(text).size() == text.size();
    };
    // Everything is checked before the table is locked and loaded, so one bad entry refuses the
    // whole set and leaves the file as it was. An "=" in a name would end the key too early when
    // the line is read back.
    for (const auto& [name, value] : options)
        if (name.empty() || !fitsALine(name) || name.find('=') != std::string::npos || !fitsALine(value))
            throw HResultError(E_INVALIDARG, "the option " + escapeForLog(name) + " or its value holds a character the unit table cannot keep");
    fs::create_directories(file().parent_path());
    FileLock lock(file().string() + ".assign-lock");
    auto table = load();
    Values& values = table[saneName];
    // The given options replace the old set and are not merged into it: a name absent from the map
    // is forgotten, and an empty map clears them all.
    std::erase_if(values, [](const auto& entry) { return entry.first.starts_with(kOptionPrefix); });
    for (const auto& [name, value] : options) values[std::string(kOptionPrefix) + name] = value;
    save(table);
}

} // namespace kf::sane
