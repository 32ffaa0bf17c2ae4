#pragma once
// The engine's settings: collections named by a 32-bit identifier, each holding the named settings of
// one table (an unknown name is an error). A collection starts with every default. A collection is saved
// into an INI file (section "Settings", the file replaced whole) and loaded from one into any collection.
#include "interfaces/RecApi.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace kf::ocrsdk {

using SettingValue = std::variant<std::int32_t, double, std::string>;

struct SettingDefinition {
    const char* name;
    std::int32_t type;   // REC_SETTING_INT, _DOUBLE or _STRING
    SettingValue defaultValue;
    // False for a setting this engine keeps and saves but that changes nothing in its recognition, so
    // that option pages can grey it out.
    bool isUsed = true;
};

// Names of the settings the engine itself reads.
namespace setting {
inline constexpr const char* kWorkers = "Kernel.Workers";                 // recognition threads; 0: usable cores
inline constexpr const char* kPageTimeLimitMs = "Kernel.PageTimeLimit";   // per page, then a grace period
inline constexpr const char* kTimeLimitGraceMs = "Kernel.PageTimeLimitGrace";
inline constexpr const char* kMaxMegapixels = "Kernel.MaxMegapixels";     // larger pages are refused
inline constexpr const char* kBlankDarkShare = "Kernel.BlankDarkShare";   // a page with fewer dark pixels is blank
inline constexpr const char* kLanguages = "Kernel.Languages";             // traineddata names joined by '+'
inline constexpr const char* kConverter = "Output.Converter";             // chosen by RecSetOutputFormat
inline constexpr const char* kOutputLevel = "Output.Level";
inline constexpr const char* kUserDictionary = "Kernel.UserDictionary";             // path, "" for none
inline constexpr const char* kVerticalDictionaries = "Kernel.VerticalDictionaries"; // names joined by '/'
inline constexpr const char* kSpell = "Kernel.Spell";
inline constexpr const char* kSpellCorrection = "Kernel.SpellCorrection";
inline constexpr const char* kRejectionSymbol = "Kernel.RejectionSymbol";
inline constexpr const char* kMissingSymbol = "Kernel.MissingSymbol";
inline constexpr const char* kRMTradeoff = "Kernel.RMTradeoff";
inline constexpr const char* kPageDescription = "Kernel.PageDescription";
} // namespace setting

class EngineSettings {
public:
    // The definition of a name, or null.
    static const SettingDefinition* find(std::string_view name);

    // A value of the collection; throws EngineError(REC_ERR_UNKNOWN_SETTING) for a definition of
    // another type than asked.
    std::int32_t getInt(std::int32_t sid, const SettingDefinition& def);
    double getDouble(std::int32_t sid, const SettingDefinition& def);
    std::string getString(std::int32_t sid, const SettingDefinition& def);
    std::int32_t getInt(std::int32_t sid, std::string_view name) { return getInt(sid, *find(name)); }
    double getDouble(std::int32_t sid, std::string_view name) { return getDouble(sid, *find(name)); }
    std::string getString(std::int32_t sid, std::string_view name) { return getString(sid, *find(name)); }
    // Sets a value of the definition's own type; throws EngineError otherwise.
    void set(std::int32_t sid, const SettingDefinition& def, SettingValue value);

    // Throws EngineError: REC_ERR_FILE when the file cannot be written.
    void save(std::int32_t sid, const std::filesystem::path& file);
    // Loads a settings file into the collection; REC_SETTINGS_FILE_EMPTY (nothing changed) for a missing or
    // empty file or one without the section. Throws EngineError(REC_ERR_SETTINGS_FILE) for a name or value it does not know,
    // changing nothing.
    RECERR load(std::int32_t sid, const std::filesystem::path& file);

private:
    SettingValue value(std::int32_t sid, const SettingDefinition& def);

    std::mutex m_mutex;
    std::map<std::int32_t, std::map<std::string, SettingValue>> m_collections;
};

} // namespace kf::ocrsdk
