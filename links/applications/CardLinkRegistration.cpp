/*
 * Finds the installed business-card program in the machine-wide registration and keeps a record of
 * it in the user's settings. Detection walks the subkeys of one registration key, takes the first
 * that leads to an executable program file and gives the record a name that can serve as a subkey.
 * Storing writes the record below the settings path, and reading turns the subkeys there back into
 * records, with defaults for missing numbers. Nothing is held between calls: the registry is the
 * only state.
 */
#include "links/applications/CardLinkRegistration.h"

#include "platform/core/Log.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace kf::applications {
namespace {

using kf::registry::Key;
namespace fs = std::filesystem;

constexpr const char* kApplicationsKey = "software\\newsoft\\Applications";
constexpr const char* kOlderKey = "software\\newsoft";
constexpr const char* kProgramPrefix = "presto! bizcard";

std::string lowerCased(std::string text)
{
    // tolower is defined for unsigned char values; a negative plain char would be undefined
    // behaviour.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Without a parenthesis find answers npos and the whole text stays. "BizCard 5 (US)" becomes
// "BizCard 5 " with its trailing blank, and "(US)" becomes empty.
std::string cutBeforeParenthesis(const std::string& text) { return text.substr(0, text.find('(')); }

bool canNameOneKey(const std::string& name)
{
    return !name.empty() && name.find('\\') == std::string::npos &&
           std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

bool isRegularExecutable(const fs::path& file)
{
    // With an error code, a missing or unreachable file answers false instead of throwing, so the
    // walk goes on to the next subkey.
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (status.permissions() & exec) != fs::perms::none;
}

// Walks the subkeys of parent that name a business-card program; the first whose folder value leads to
// the program file makes the record.
std::optional<CardAppRecord> firstProgramBelow(const Key& parent, const char* folderValue, bool readsDisplayName,
                                               const std::string& formats)
{
    for (const std::string& subkey : parent.subkeyNames()) {
        if (!lowerCased(subkey).starts_with(kProgramPrefix)) continue;
        const auto key = Key::tryOpen(parent.handle(), subkey);
        if (!key) continue;
        const auto folder = key->readString(folderValue);
        if (!folder || folder->empty()) continue;
        const fs::path program = fs::path(*folder) / kCardAppProgram;
        if (!isRegularExecutable(program)) continue;

        std::string name = cutBeforeParenthesis(subkey);
        // Without KeyName1 the subkey's name is taken whole, parenthesis included; only a display
        // name is cut here.
        if (readsDisplayName) {
            name = subkey;
            if (const auto display = key->readString("KeyName1")) name = cutBeforeParenthesis(*display);
        }
        if (!canNameOneKey(name)) {
            kf::core::logWarning("business-card link: \"" + name + "\" cannot name a record: the program is kept as \"" + subkey + "\"");
            // This name came from the enumeration, so it already names exactly one key.
            name = subkey;
        }
        CardAppRecord record;
        record.name = name;
        record.ExecutablePath = program.string();
        record.SupportedFormats = formats;
        return record;
    }
    return std::nullopt;
}

// Negative numbers survive the store: -1 is written as 0xFFFFFFFF, and the cast here makes it -1
// again.
LONG dwordOr(const Key& key, const char* name, LONG fallback)
{
    const auto value = key.readDword(name);
    return value ? static_cast<LONG>(*value) : fallback;
}

} // namespace

std::optional<CardAppRecord> findRegisteredCardApp(const std::string& formats)
{
    if (const auto applications = Key::tryOpen(HKEY_LOCAL_MACHINE, kApplicationsKey))
        return firstProgramBelow(*applications, "Path1", true, formats);
    if (const auto older = Key::tryOpen(HKEY_LOCAL_MACHINE, kOlderKey)) return firstProgramBelow(*older, "TARGETDIR", false, formats);
    return std::nullopt;
}

void storeCardAppRecord(const std::string& settingsPath, const CardAppRecord& record)
{
    // The name becomes the last part of the path, so a backslash in it would lead to a deeper key.
    // The same name leads to the same subkey, so a repeated detection rewrites its record.
    Key key = Key::create(HKEY_CURRENT_USER, settingsPath + "\\" + record.name);
    key.writeString("ExecutablePath", record.ExecutablePath);
    key.writeString("SupportedFormats", record.SupportedFormats);
    key.writeDword("Presentation", static_cast<DWORD>(record.Presentation));
    key.writeDword("AppWarmupSimplex", static_cast<DWORD>(record.AppWarmupSimplex));
    key.writeDword("AppWarmupDuplex", static_cast<DWORD>(record.AppWarmupDuplex));
}

std::vector<CardAppRecord> readStoredCardApps(const std::string& settingsPath)
{
    std::vector<CardAppRecord> records;
    const auto settings = Key::tryOpen(HKEY_CURRENT_USER, settingsPath);
    if (!settings) return records;
    for (const std::string& subkey : settings->subkeyNames()) {
        const auto key = Key::tryOpen(settings->handle(), subkey);
        // A subkey that cannot be opened is left out, which moves the later records up by one.
        if (!key) continue;
        CardAppRecord record;
        record.name = subkey;
        record.ExecutablePath = key->readString("ExecutablePath").value_or("");
        record.SupportedFormats = key->readString("SupportedFormats").value_or("");
        record.Presentation = dwordOr(*key, "Presentation", record.Presentation);
        record.AppWarmupSimplex = dwordOr(*key, "AppWarmupSimplex", record.AppWarmupSimplex);
        record.AppWarmupDuplex = dwordOr(*key, "AppWarmupDuplex", record.AppWarmupDuplex);
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace kf::applications
