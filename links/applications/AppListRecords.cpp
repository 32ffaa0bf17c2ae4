/*
 * Keeps the records and the two options of an application list page in the registry, and checks
 * the names new records may get. Reading is forgiving: a failure turns into an empty optional or a
 * default value, so the page can still open. Writing options and records throws instead, so the
 * caller can report the failure, while a failed delete is logged and answered with false. Each
 * function opens the key afresh by its path, so no handle or cached state is shared between calls.
 */
#include "links/applications/AppListRecords.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/registry/Registry.h"

namespace kf::applications {

using kf::registry::Key;

std::optional<std::vector<AppListEntry>> readAppListEntries(const std::string& keyPath)
{
    try {
        // An empty optional means the key did not open or could not be read; an empty vector means
        // the key is there but holds no records.
        const auto key = Key::tryOpen(HKEY_CURRENT_USER, keyPath, KEY_ALL_ACCESS);
        if (!key) return std::nullopt;
        // One read of every record with its values, in enumeration order.
        std::vector<AppListEntry> entries;
        for (const kf::registry::Subkey& record : key->subkeys()) {
            if (entries.size() == kAppListLimit) break;
            AppListEntry entry;
            entry.name = record.name;
            for (const kf::registry::Value& value : record.values) {
                // Names are compared exactly here, and a value whose type does not convert counts
                // as empty text or 0, so one odd value does not cost the whole record.
                if (value.name == "ExecutablePath") entry.executablePath = value.text().value_or(std::string());
                else if (value.name == "PresentationID") entry.presentationId = value.dword().value_or(0);
                else if (value.name == "CustomLink") entry.customLink = value.dword().value_or(0);
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("the applications below " + keyPath + " cannot be read: " + e.what());
        return std::nullopt;
    }
}

DWORD readAppOption(const std::string& keyPath, std::string_view valueName)
{
    try {
        if (const auto value = Key::tryReadValue(HKEY_CURRENT_USER, keyPath, valueName))
            if (const auto number = value->dword()) return *number;
    } catch (const kf::core::HResultError&) {
    }
    return kAppOptionOff;
}

void writeAppOptions(const std::string& keyPath, const AppListTraits& traits, const std::array<DWORD, 2>& values)
{
    Key key = Key::open(HKEY_CURRENT_USER, keyPath, KEY_ALL_ACCESS);
    // Whatever number was read is reduced to two: 0x99 stays off and all others are stored as on,
    // so a value of 1 comes back as 0x77.
    for (std::size_t i = 0; i < values.size(); ++i)
        key.writeDword(traits.options[i].valueName, values[i] == kAppOptionOff ? kAppOptionOff : kAppOptionOn);
}

bool deleteAppRecord(const std::string& keyPath, const std::string& name)
{
    try {
        auto key = Key::tryOpen(HKEY_CURRENT_USER, keyPath, KEY_ALL_ACCESS);
        if (!key) return false;
        key->deleteTree(name);
        return true;
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("the application " + name + " cannot be deleted: " + e.what());
        return false;
    }
}

std::string appNameProblem(std::string_view name)
{
    if (name.empty()) return "Type a name for the application.";
    if (name.size() > kAppNameLimit) return "The name is too long: at most 63 characters.";
    for (const char c : name) {
        // The cast matters where char is signed: a byte such as 0xC3 would be -61, fall below 0x20
        // and be refused as a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') return "The name cannot contain a backslash (\\).";
        if (byte < 0x20 || byte == 0x7F) return "The name cannot contain tabs, line breaks or other control characters.";
    }
    return {};
}

void writeAppRecord(const std::string& keyPath, const AppListTraits& traits, const NewAppRecord& record)
{
    // The name is checked before a key is opened, so a refused name leaves the registry untouched.
    if (const std::string problem = appNameProblem(record.name); !problem.empty())
        throw kf::core::HResultError(E_INVALIDARG, problem);
    const Key links = Key::open(HKEY_CURRENT_USER, keyPath, KEY_ALL_ACCESS);
    // An existing record of that name is opened, not refused, and the values written below replace
    // its own.
    Key key = Key::create(links.handle(), record.name);
    key.writeString("ExecutablePath", record.executablePath);
    key.writeDword("PresentationID", record.presentationId);
    key.writeDword("SimpleInvoke", 1);
    key.writeDword("CustomLink", 1);
    key.writeString(traits.emptyTexts[0], "");
    key.writeString(traits.emptyTexts[1], "");
    key.writeDword("SupportStacks", 0);
    key.writeString("SupportedFormats", record.supportedFormats);
}

} // namespace kf::applications
