/*
 * Answers yes-or-no questions about machine options and optional components, and copies the folder
 * that belongs to an HTML page. Options are read from the machine registry below one product key
 * through machineKey and machineDword, which turn a missing key and an exception alike into an
 * empty optional. Each caller then decides what an absent value means: links count as supported,
 * broadcasting as off.
 */
#include "tray/TrayOptions.h"

#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "shared/EnhancementComponents.h"
#include "shared/SettingsText.h"
#include "tray/ExeModule.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace kf::tray {

namespace {

namespace fs = std::filesystem;

// Ends in a backslash, so sub-key names are appended without a leading one.
constexpr std::string_view kProductKey = "Software\\Trevalon\\Keyfold 4.0\\";

// An open machine key below the product key; nothing when it is missing or cannot be read.
std::optional<kf::registry::Key> machineKey(std::string_view subKey, DWORD access = KEY_READ)
{
    try {
        return kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, std::string(kProductKey) + std::string(subKey), access);
    } catch (...) {
        kf::core::hresultFromCurrentException("reading a machine option");
        return std::nullopt;
    }
}

// machineKey catches its own exceptions; the try here covers the read. A missing value stays
// distinct from a stored 0.
std::optional<DWORD> machineDword(std::string_view subKey, std::string_view name)
{
    const auto key = machineKey(subKey);
    try {
        return key ? key->readDword(name) : std::nullopt;
    } catch (...) {
        kf::core::hresultFromCurrentException("reading a machine option");
        return std::nullopt;
    }
}

bool isRegistered(const char* progId)
{
    CLSID clsid{};
    return SUCCEEDED(CLSIDFromProgID(progId, &clsid));
}

// Changes only ASCII letters, whatever the locale; other bytes pass through.
std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace

// The settings text is tested only for being empty, so any non-empty text lets the check go ahead.
// The answer is true only for S_OK; another success code such as S_FALSE counts as no.
bool TrayWatch::IsVRS_Active(std::string_view settings)
{
    if (!settings.empty() && isRegistered(kKeyfoldVRSConfigProgId)) {
        ComPtr<IKeyfoldVRS> bridge;
        if (SUCCEEDED(CoCreateInstance(CLSID_KeyfoldVRS, nullptr, CLSCTX_ALL, IKeyfoldVRS::iid, bridge.putVoid())) &&
            bridge->IsVRS_Present() == S_OK) {
            WriteLog("TrayWatch::IsVRS_Active(TRUE)\r\n");
            return true;
        }
    }
    if (settings.empty()) WriteLog("VRS_Settings is a NULL pointer");
    else WriteLog("VRS Settings: <%.*s>", static_cast<int>(settings.size()), settings.data());
    return false;
}

bool IsFlagTrue(const char* text) { return text && text[0] == '1'; }

bool GetAutoColorDetect(std::string_view settings) { return kf::shared::IsAutoColorDetectOn(settings); }

// An installed engine counts as active unless UsagePreference is 0 and VirtualReScan is active. A
// missing preference does not equal 0u, so the engine stays active and the second test, which
// creates an object, is skipped.
bool IsLucentaActive()
{
    if (!isRegistered(kLucentaEngineConfigProgId)) return false;
    CLSID engineClass{};
    if (FAILED(CLSIDFromProgID(kLucentaEngineComProgId, &engineClass))) return false;
    ComPtr<ILucentaEngineCOM> engine;
    if (FAILED(CoCreateInstance(engineClass, nullptr, CLSCTX_ALL, ILucentaEngineCOM::iid, engine.putVoid())) ||
        engine->IsLucentaInstalled() != S_OK)
        return false;
    // Gives up the engine reference before IsVRS_Active may create its own object.
    engine = nullptr;
    // Switched off only while VirtualReScan is active; the question names no settings of its own.
    return !(machineDword("Global\\LucentaEngine", "UsagePreference") == 0u && TrayWatch::IsVRS_Active("1"));
}

bool IsLinkSupported(std::string_view linkName)
{
    const auto key = machineKey("Global\\ProfileLocking");
    std::optional<std::string> list;
    try {
        if (key) list = key->readString("SupportedLinks");
    } catch (...) {
        kf::core::hresultFromCurrentException("reading SupportedLinks");
    }
    // No list, an empty one or a failed read restricts nothing.
    if (!list || list->empty()) return true;
    const std::string name = lowerCase(linkName);
    std::string_view rest = *list;
    const std::string lower = lowerCase(rest);
    // rest is only a view, so it must point into lower, which lives until the loop returns.
    rest = lower;
    while (true) {
        const auto comma = rest.find(',');
        // With the list "Fax,Mail" and the name "MAIL", the first round compares "fax" and the
        // second "mail", which matches. Blanks are not trimmed: "Fax, Mail" would yield " mail"
        // and miss. Without a comma, substr takes the whole remainder, so the last entry is
        // compared before the loop gives up.
        if (rest.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

bool IsBroadcastEnabled() { return machineDword("Global\\BroadcastMessage", "Enabled") == 1u; }

// A one-time request: the value is deleted when read, so a second call returns false until it is
// written again.
bool ShouldRegenerateDefaults(std::string_view hardware)
{
    std::string_view name = hardware;
    // "Q60#1" and "Q60#2" both read the key "Q60", so the first to ask uses up the request for
    // both. A name starting with '#' is kept whole.
    if (const auto hash = hardware.find('#'); hash != std::string_view::npos && hash > 0) name = hardware.substr(0, hash);
    try {
        // Deleting needs write access; a key that cannot be opened that way gives false.
        auto key = machineKey(name, KEY_READ | KEY_WRITE);
        if (!key) return false;
        const auto value = key->readDword("RegenerateDefaults");
        if (!value) return false;
        key->deleteValue("RegenerateDefaults");
        return *value == 1;
    } catch (...) {
        kf::core::hresultFromCurrentException("CExeModule::ShouldRegenerateDefaults");
        return false;
    }
}

bool CopyHtmlCompanionFolder(std::string_view pagePath, std::string_view copiedPagePath)
{
    const auto dot = pagePath.rfind('.');
    if (dot == std::string_view::npos || !kf::core::equalsNoCase(pagePath.substr(dot), ".HTML")) return true;
    const std::string companion = std::string(pagePath.substr(0, dot)) + "_Dir";
    const auto slash = companion.rfind('/');
    const auto copiedSlash = copiedPagePath.rfind('/');
    if (slash == std::string::npos || copiedSlash == std::string_view::npos) return true;
    const std::string folderName = companion.substr(slash + 1);
    // The folder keeps its original name even if the page is renamed: "/in/a.html" copied to
    // "/out/b.html" fills "/out/a_Dir".
    const fs::path target = fs::path(std::string(copiedPagePath.substr(0, copiedSlash))) / folderName;
    std::error_code error;
    fs::create_directory(target, error);
    // Opening the iterator sets error anew, so a missing companion folder ends the loop at once.
    // Subfolders are not entered.
    for (fs::directory_iterator it(companion, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        // A file that fails is logged and the rest still follow; the result stays true.
        if (const DWORD failed = kf::core::copyFile(it->path(), target / it->path().filename(), true))
            WriteLog("CopyHtmlCompanionFolder: %s not copied (%u)\r\n", it->path().c_str(), failed);
    }
    return true;
}

} // namespace kf::tray
