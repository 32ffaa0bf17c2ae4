/*
 * Keeps one fixed table of settings with types and defaults, and for each collection stores only
 * the values that differ in having been set or loaded. A read goes through a typed getter to
 * value(), which falls back to the table's default when the collection has no entry. Writes come
 * from set() or load(), and both check a value against the definition's type before it is stored,
 * so the getters can unpack it without a further test. One mutex guards the collections; the table
 * is constant and needs none.
 */
#include "outside/ocrsdk/EngineSettings.h"

#include "outside/ocrsdk/EngineError.h"
#include "platform/core/Files.h"
#include "platform/core/IniFile.h"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace kf::ocrsdk {

namespace {

// The type in each row must match the alternative held by its default, since the getters check
// only the type and then unpack the value. Row order is also the order of lines in a saved file.
const SettingDefinition kSettings[] = {
    {setting::kWorkers, REC_SETTING_INT, std::int32_t{0}},
    {setting::kPageTimeLimitMs, REC_SETTING_INT, std::int32_t{120000}},
    {setting::kTimeLimitGraceMs, REC_SETTING_INT, std::int32_t{5000}},
    // A4 at 600 dpi is 35 megapixels; a page over 100 is no scanned page.
    {setting::kMaxMegapixels, REC_SETTING_DOUBLE, 100.0},
    // One dark pixel in a thousand: dust and edge shadows of an empty side stay below it, a single
    // short text line lies above it.
    {setting::kBlankDarkShare, REC_SETTING_DOUBLE, 0.001},
    {setting::kLanguages, REC_SETTING_STRING, std::string("eng")},
    {setting::kConverter, REC_SETTING_STRING, std::string()},
    {setting::kOutputLevel, REC_SETTING_INT, std::int32_t{0}},
    {"Kernel.Spell", REC_SETTING_INT, std::int32_t{0}},
    {"Kernel.SpellCorrection", REC_SETTING_INT, std::int32_t{0}},
    // The recogniser writes its best reading of every character and leaves out none: it has no rejected
    // and no missing characters to mark.
    {"Kernel.RejectionSymbol", REC_SETTING_INT, std::int32_t{'~'}, false},
    {"Kernel.MissingSymbol", REC_SETTING_INT, std::int32_t{'^'}, false},
    {"Kernel.RMTradeoff", REC_SETTING_INT, std::int32_t{0}},
    {"Kernel.PageDescription", REC_SETTING_INT, std::int32_t{0}},
    {"Kernel.UserDictionary", REC_SETTING_STRING, std::string()},
    {"Kernel.VerticalDictionaries", REC_SETTING_STRING, std::string()},
    {"Converters.Text.PDF.Compatibility", REC_SETTING_INT, std::int32_t{0}},
    {"Converters.Text.PDF.ColorQuality", REC_SETTING_INT, std::int32_t{1}},
    {"Converters.Text.PDFImageOnText.Compatibility", REC_SETTING_INT, std::int32_t{0}},
    {"Converters.Text.PDFImageOnText.UseMRC", REC_SETTING_INT, std::int32_t{0}},
    {"Converters.Text.PDFImageOnText.ColorQuality", REC_SETTING_INT, std::int32_t{1}},
};

// The one section of a settings file: a file holds the settings of one collection.
constexpr const char* kSection = "Settings";

std::int32_t typeOf(const SettingValue& v)
{
    // Relies on the order of alternatives in SettingValue: integer, double, string. Reordering the
    // variant would silently change these answers.
    return v.index() == 0 ? REC_SETTING_INT : v.index() == 1 ? REC_SETTING_DOUBLE : REC_SETTING_STRING;
}

std::string toText(const SettingValue& v)
{
    if (const auto* i = std::get_if<std::int32_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) {
        char buffer[64];
        // Writes the shortest digits that read back to the same double, whatever the locale: 0.001
        // becomes "0.001" and 100.0 becomes "100".
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, *d).ptr;
        return std::string(buffer, end);
    }
    return std::get<std::string>(v);
}

// The value of a definition's type read from text; throws EngineError for text that is not one.
SettingValue fromText(const SettingDefinition& def, const std::string& text)
{
    const char* first = text.data();
    const char* last = first + text.size();
    if (def.type == REC_SETTING_INT) {
        std::int32_t v = 0;
        const auto r = std::from_chars(first, last, v);
        // The whole text must be consumed: "12x" parses as 12 but stops at the x, so it is
        // refused, as are empty text and numbers out of range.
        if (r.ec == std::errc() && r.ptr == last) return v;
    } else if (def.type == REC_SETTING_DOUBLE) {
        double v = 0;
        const auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) return v;
    } else {
        return text;
    }
    throw EngineError(REC_ERR_SETTINGS_FILE, std::string("the value of ") + def.name + " is not a number: " + text);
}

} // namespace

const SettingDefinition* EngineSettings::find(std::string_view name)
{
    for (const auto& def : kSettings)
        if (name == def.name) return &def;
    // A found definition points into the static table, so callers may keep the pointer and nobody
    // frees it.
    return nullptr;
}

SettingValue EngineSettings::value(std::int32_t sid, const SettingDefinition& def)
{
    std::lock_guard lock(m_mutex);
    // Indexing creates an empty collection for an identifier not seen before, which then reads as
    // all defaults.
    const auto& collection = m_collections[sid];
    const auto it = collection.find(def.name);
    return it == collection.end() ? def.defaultValue : it->second;
}

std::int32_t EngineSettings::getInt(std::int32_t sid, const SettingDefinition& def)
{
    if (def.type != REC_SETTING_INT) throw EngineError(REC_ERR_UNKNOWN_SETTING, std::string(def.name) + " is no integer");
    return std::get<std::int32_t>(value(sid, def));
}

double EngineSettings::getDouble(std::int32_t sid, const SettingDefinition& def)
{
    if (def.type != REC_SETTING_DOUBLE) throw EngineError(REC_ERR_UNKNOWN_SETTING, std::string(def.name) + " is no number");
    return std::get<double>(value(sid, def));
}

std::string EngineSettings::getString(std::int32_t sid, const SettingDefinition& def)
{
    if (def.type != REC_SETTING_STRING) throw EngineError(REC_ERR_UNKNOWN_SETTING, std::string(def.name) + " is no text");
    return std::get<std::string>(value(sid, def));
}

void EngineSettings::set(std::int32_t sid, const SettingDefinition& def, SettingValue v)
{
    if (typeOf(v) != def.type)
        throw EngineError(REC_ERR_UNKNOWN_SETTING, std::string(def.name) + " has another type");
    std::lock_guard lock(m_mutex);
    m_collections[sid][def.name] = std::move(v);
}

void EngineSettings::save(std::int32_t sid, const std::filesystem::path& file)
{
    std::string text = std::string("[") + kSection + "]\n";
    // Defaults are written out too, so the file names every setting. value() takes the mutex
    // itself, so it must not be held here.
    for (const auto& def : kSettings) text += std::string(def.name) + "=" + toText(value(sid, def)) + "\n";
    try {
        kf::core::writeFileAtomically(file, text);
    } catch (const std::exception& e) {
        throw EngineError(REC_ERR_FILE, e.what());
    }
}

RECERR EngineSettings::load(std::int32_t sid, const std::filesystem::path& file)
{
    std::error_code ec;
    // A failed size query returns a huge number rather than 0, so the error code is tested last to
    // catch it.
    if (!std::filesystem::exists(file, ec) || std::filesystem::file_size(file, ec) == 0 || ec)
        return setLastError(REC_SETTINGS_FILE_EMPTY, "no settings in " + file.string());
    const auto pairs = kf::core::IniFile::readSection(file, kSection);
    if (pairs.empty()) return setLastError(REC_SETTINGS_FILE_EMPTY, "no settings section in " + file.string());
    // Everything is parsed into this local map first, so a bad name or value throws before the
    // collection is touched.
    std::map<std::string, SettingValue> loaded;
    for (const auto& [name, text] : pairs) {
        const SettingDefinition* def = find(name);
        if (!def) throw EngineError(REC_ERR_SETTINGS_FILE, "unknown setting " + name + " in " + file.string());
        loaded[def->name] = fromText(*def, text);
    }
    std::lock_guard lock(m_mutex);
    auto& collection = m_collections[sid];
    // Merges rather than replaces: a setting the file does not name keeps the value it had in the
    // collection.
    for (auto& [name, v] : loaded) collection[name] = std::move(v);
    return REC_OK;
}

} // namespace kf::ocrsdk
