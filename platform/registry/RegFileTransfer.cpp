/*
 * Converts between registry trees and RegFile sections in both directions. An export splits the
 * rooted path, opens the key and walks down from it, adding one section per key. An import
 * resolves the root of every section first, because those roots decide which databases ImportBatch
 * opens. It then writes through the ordinary registry calls while the batch holds its
 * transactions, and commits as the last step. Leaving early by an exception skips the commit, and
 * the batch's destructor rolls back.
 */
#include "platform/registry/RegFileTransfer.h"

#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/registry/Database.h"

#include <algorithm>
#include <initializer_list>

namespace kf::registry {
namespace {

struct RootNames {
    const char* longName;
    const char* shortName;
    HKEY root;
};

// The one table behind both directions: splitRootedPath accepts either name, rootName gives back
// the long one. A root added here also needs a place in the lists of ImportBatch's constructor, or
// its writes run outside the batch.
std::vector<RootNames> rootNames()
{
    return {{"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
            {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
            {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
            {"HKEY_USERS", "HKU", HKEY_USERS}};
}

// The parent's section goes in before the recursion, so a later import meets each parent before
// its subkeys. Each level's Key lives until its subtree is done, so the handles held grow with
// depth, not with the number of keys.
void addSections(const Key& key, const std::string& path, RegFile* file)
{
    file->sections.push_back({path, key.values()});
    for (const auto& name : key.subkeyNames()) addSections(Key::open(key.handle(), name), path + "\\" + name, file);
}

// The databases an import writes, the machine's first, each holding one transaction until every section
// is written; a database this process cannot write gets none (writes to it fail). Whatever is not
// committed is rolled back, also when the importer is killed.
class ImportBatch {
public:
    explicit ImportBatch(const std::vector<RootedPath>& keys)
    {
        const auto touches = [&](std::initializer_list<HKEY> roots) {
            return std::any_of(keys.begin(), keys.end(), [&](const RootedPath& key) {
                return std::find(roots.begin(), roots.end(), key.root) != roots.end();
            });
        };
        // HKEY_CLASSES_ROOT is in both lists because its keys can have a user's and a machine's
        // layer: one such section begins both batches, while a file with only HKEY_CURRENT_USER
        // sections begins just the user's. The machine's must come first, since the error text in
        // commit relies on that order.
        if (touches({HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT})) begin(Database::Kind::Machine);
        if (touches({HKEY_CURRENT_USER, HKEY_USERS, HKEY_CLASSES_ROOT})) begin(Database::Kind::User);
    }
    ~ImportBatch()
    {
        for (const auto& db : m_open) db->rollbackBatch();
    }
    ImportBatch(const ImportBatch&) = delete;
    ImportBatch& operator=(const ImportBatch&) = delete;

    void commit()
    {
        for (std::size_t i = 0; i < m_open.size(); ++i) {
            const DWORD error = m_open[i]->commitBatch();
            if (error)
                throwRegistryError(error, "committing the import to " + m_open[i]->path() +
                                              (i > 0 ? " (the machine's part was committed before)" : ""));
        }
        // Leaves the destructor nothing to roll back.
        m_open.clear();
    }

private:
    void begin(Database::Kind kind)
    {
        std::shared_ptr<Database> db;
        if (const DWORD error = Database::get(kind, &db)) throwRegistryError(error, "opening the registry for the import");
        if (!db->isWritable()) return;
        if (const DWORD error = db->beginBatch()) throwRegistryError(error, "starting the import in " + db->path());
        m_open.push_back(std::move(db));
    }

    std::vector<std::shared_ptr<Database>> m_open;
};

} // namespace

std::optional<RootedPath> splitRootedPath(std::string_view path)
{
    const std::size_t separator = path.find('\\');
    // Without a backslash the separator is npos and the whole path is the root: "HKCU" gives an
    // empty subKey, "HKCU\Software\" gives "Software".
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
    // Sections carry the long root name even when the caller used a short one: "hkcu\Software" is
    // exported as "HKEY_CURRENT_USER\Software".
    addSections(key, rootName(rooted->root) + (rooted->subKey.empty() ? "" : "\\" + rooted->subKey), &file);
    return file;
}

void importRegFile(const RegFile& file)
{
    // Runs parallel to file.sections: keys[i] belongs to section i.
    std::vector<RootedPath> keys;
    for (const auto& section : file.sections) {
        auto rooted = splitRootedPath(section.keyPath);
        if (!rooted)
            kf::core::throwWin32(ERROR_BAD_PATHNAME,
                                 "section [" + section.keyPath + "] does not start with a root key");
        keys.push_back(std::move(*rooted));
    }
    ImportBatch batch(keys);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const RegFileSection& section = file.sections[i];
        setLastErrorText({});
        HKEY handle = nullptr;
        LONG error = RegCreateKeyEx(keys[i].root, keys[i].subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, &handle, nullptr);
        if (error) throwRegistryError(error, "importing [" + section.keyPath + "]");
        const Key key(handle);
        for (const auto& value : section.values) {
            // Values are only set, so those already in the key but not in the file stay. A name
            // repeated in a section ends with its last entry.
            error = RegSetValueEx(handle, value.name.c_str(), 0, value.type, value.data.data(),
                                  static_cast<DWORD>(value.data.size()));
            if (error) throwRegistryError(error, "importing [" + section.keyPath + "] value \"" + value.name + "\"");
        }
    }
    batch.commit();
}

} // namespace kf::registry
