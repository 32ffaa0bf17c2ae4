#include "platform/registry/RegFileTransfer.h"

#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/registry/Database.h"

namespace kf::registry {
namespace {

struct RootNames {
    const char* longName;
    const char* shortName;
    HKEY root;
};

std::vector<RootNames> rootNames()
{
    return {{"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
            {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
            {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
            {"HKEY_USERS", "HKU", HKEY_USERS}};
}

void addSections(const Key& key, const std::string& path, RegFile* file)
{
    file->sections.push_back({path, key.values()});
    for (const auto& name : key.subkeyNames()) addSections(Key::open(key.handle(), name), path + "\\" + name, file);
}

} // namespace

std::optional<RootedPath> splitRootedPath(std::string_view path)
{
    const std::size_t separator = path.find('\\');
    const std::string_view root = path.substr(0, separator);
    for (const auto& names : rootNames()) {
        if (!kf::core::equalsNoCase(root, names.longName) && !kf::core::equalsNoCase(root, names.shortName)) continue;
        std::string subKey(separator == std::string_view::npos ? std::string_view() : path.substr(separator + 1));
        if (!subKey.empty() && subKey.back() == '\\') subKey.pop_back();
        return RootedPath{names.root, subKey};
    }
    return std::nullopt;
}

std::string rootName(HKEY root)
{
    for (const auto& names : rootNames())
        if (names.root == root) return names.longName;
    return {};
}

RegFile exportTree(std::string_view rootedPath, RegFileFormat format)
{
    const auto rooted = splitRootedPath(rootedPath);
    if (!rooted) kf::core::throwWin32(ERROR_BAD_PATHNAME, "not a registry key path: " + std::string(rootedPath));
    const Key key = Key::open(rooted->root, rooted->subKey);
    RegFile file{format, {}};
    addSections(key, rootName(rooted->root) + (rooted->subKey.empty() ? "" : "\\" + rooted->subKey), &file);
    return file;
}

void importRegFile(const RegFile& file)
{
    std::vector<RootedPath> keys;
    for (const auto& section : file.sections) {
        auto rooted = splitRootedPath(section.keyPath);
        if (!rooted)
            kf::core::throwWin32(ERROR_BAD_PATHNAME,
                                 "section [" + section.keyPath + "] does not start with a root key");
        keys.push_back(std::move(*rooted));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const RegFileSection& section = file.sections[i];
        setLastErrorText({});
        HKEY handle = nullptr;
        LONG error = RegCreateKeyEx(keys[i].root, keys[i].subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, &handle, nullptr);
        if (error) throwRegistryError(error, "importing [" + section.keyPath + "]");
        const Key key(handle);
        for (const auto& value : section.values) {
            error = RegSetValueEx(handle, value.name.c_str(), 0, value.type, value.data.data(),
                                  static_cast<DWORD>(value.data.size()));
            if (error) throwRegistryError(error, "importing [" + section.keyPath + "] value \"" + value.name + "\"");
        }
    }
}

} // namespace kf::registry
