/*
 * Moves the link's values between a registry key and memory, and answers whether a key or path
 * names a program. Reading tolerates missing values, apart from the path in an unmarked key, while
 * both writers put out the complete set. The value names and the 1 or 0 encoding recur in read,
 * values and write, so a changed name or type has to change in all three.
 */
#include "links/apphandoff/HandoffSettings.h"

#include "links/framework/pages/LinkValues.h"

namespace kf::apphandoff {
namespace {

// Texts are read into buffers of 4,096 bytes, the longest path the system takes.
constexpr std::size_t kTextBytes = 4096;

// An absent number stays apart from one that is off, so the caller picks the default: without
// sta_launchEveryImage the result is true, with a stored 2 it is false.
std::optional<bool> readFlag(const kf::registry::Key& key, std::string_view name)
{
    const auto number = kf::links::pages::readNumber(key, name);
    if (!number) return std::nullopt;
    return *number == 1;
}

} // namespace

HRESULT HandoffSettings::read(const kf::registry::Key& key)
{
    const bool global = kf::links::pages::readText(key, "", kTextBytes) == std::optional<std::string>(kGlobalMark);
    // The path comes first, so that E_FAIL leaves the held settings untouched.
    if (auto path = kf::links::pages::readText(key, "sta_appPath", kTextBytes)) appPath = std::move(*path);
    else if (!global) return E_FAIL;
    if (auto args = kf::links::pages::readText(key, "sta_appArgs", kTextBytes)) appArgs = std::move(*args);
    useJobFile = readFlag(key, "sta_useJobFile").value_or(false);
    advanced = readFlag(key, "sta_enableAdvancedUI").value_or(false);
    everyImage = readFlag(key, "sta_launchEveryImage").value_or(true);
    return S_OK;
}

std::vector<kf::registry::Value> HandoffSettings::values() const
{
    using kf::links::pages::numberValue;
    using kf::links::pages::textValue;
    return {textValue("sta_appPath", appPath), textValue("sta_appArgs", appArgs), numberValue("sta_useJobFile", useJobFile ? 1 : 0),
            numberValue("sta_enableAdvancedUI", advanced ? 1 : 0), numberValue("sta_launchEveryImage", everyImage ? 1 : 0)};
}

void HandoffSettings::write(kf::registry::Key& key) const
{
    key.writeString("sta_appPath", appPath);
    key.writeString("sta_appArgs", appArgs);
    key.writeDword("sta_useJobFile", useJobFile ? 1 : 0);
    key.writeDword("sta_enableAdvancedUI", advanced ? 1 : 0);
    key.writeDword("sta_launchEveryImage", everyImage ? 1 : 0);
}

void HandoffSettings::applyAdvancedState()
{
    if (advanced) return;
    appArgs.clear();
    everyImage = true;
    useJobFile = false;
}

bool holdsApplication(const std::string& key)
{
    if (key.empty()) return false;
    try {
        const auto opened = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, key);
        if (!opened) return false;
        const auto path = kf::links::pages::readText(*opened, "sta_appPath", kTextBytes);
        return path && !path->empty();
    } catch (const kf::core::HResultError&) {
        // A registry error counts as no application, which sends transferSettings on to the global
        // key.
        return false;
    }
}

bool namesProgramFile(const std::string& path)
{
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined yields false instead of an
    // exception.
    return !path.empty() && std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

} // namespace kf::apphandoff
