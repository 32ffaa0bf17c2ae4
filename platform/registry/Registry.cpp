/*
 * Implements the registry calls over SQLite databases, one for the user and one for the machine. A
 * call first turns its HKEY into a view: a list of layers, each naming a database, a key id in it
 * and that key's depth, the user's layer before the machine's. Reads take the first layer that
 * answers or merge the layers by case-folded name; writes go to the one layer writeLayer picks,
 * while deletes visit each layer. Predefined roots get a fresh view in a scratch handle on each
 * call, and opened handles keep their own layers until RegCloseKey.
 */
#include "platform/registry/Registry.h"

#include "platform/core/HResult.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "platform/registry/KeyHandle.h"
#include "platform/registry/NameLimits.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

using kf::registry::Database;
using kf::registry::KeyId;
using kf::registry::kRootKeyId;
using kf::registry::Layer;
using kf::registry::Subkey;
using kf::registry::TreeNode;
using kf::registry::Value;
using Root = RegistryKeyHandle::Root;
using Kind = Database::Kind;

namespace {

// Marks a live handle. resolve, RegCloseKey and changeCounter refuse a handle that carries another
// value, and RegCloseKey zeroes the field before it frees the memory.
constexpr std::uint32_t kHandleMagic = 0x4B46484B;
// Rights beyond the KEY_ constants that also mean writing: DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_ALL,
// GENERIC_WRITE.
constexpr DWORD kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x00010000 | 0x00040000 | 0x00080000 |
                               0x10000000 | 0x40000000;

// The four roots are static objects, so RegCloseKey must not delete them. constinit sets their
// fields before any dynamic initializer runs. They hold no layers themselves; resolve builds those
// for each call.
constinit RegistryKeyHandle g_classesRoot{kHandleMagic, Root::Classes, true, true};
constinit RegistryKeyHandle g_currentUser{kHandleMagic, Root::User, true, true};
constinit RegistryKeyHandle g_localMachine{kHandleMagic, Root::Machine, true, true};
constinit RegistryKeyHandle g_users{kHandleMagic, Root::Users, true, true};

// Where the class table lies in either database. Its two names are also the depth of
// HKEY_CLASSES_ROOT, so a class key "X" is at depth 3 and the 512 levels allowed leave 510 below
// that root.
const std::vector<std::string_view> kClassesPath = {"Software", "Classes"};

// One write bit is enough. KEY_READ (0x20019) shares no bit with the mask, since 0x20000 is left
// out of it; KEY_WRITE (0x20006) matches through its 0x2 and 0x4 bits.
bool wantsWrite(DWORD access) { return (access & kWriteRights) != 0; }

// ERROR_INVALID_PARAMETER when a name or a path breaks the registry's limits, with the limit it breaks as
// the thread's error text: nothing is stored that an export file could not give back.
DWORD refuse(std::optional<std::string> fault)
{
    // A passed check leaves the thread's error text as it was, so the text can still describe an
    // earlier failure.
    if (!fault) return ERROR_SUCCESS;
    kf::registry::setLastErrorText(std::move(*fault));
    return ERROR_INVALID_PARAMETER;
}

// A null name counts as "", the default value, here as in the calls that later pass the name to
// the database.
DWORD checkValueName(const char* name) { return refuse(kf::registry::valueNameLengthFault(name ? name : "")); }

// A key's levels below its database's root, names more below a layer.
DWORD checkDepth(const Layer& from, std::size_t names)
{
    // from.depth already counts from the database's root, so the limit holds for the whole path
    // and not just for the part this call adds.
    return refuse(kf::registry::keyDepthFault(from.depth + names));
}

// Splits a key path at "\". One trailing "\" is accepted; an empty element anywhere else is not.
DWORD splitPath(const char* subKey, std::vector<std::string_view>* names)
{
    // The names are views into subKey and copy nothing, so the caller's string must outlive them.
    // Null or "" gives no names, which callers take as the key itself.
    names->clear();
    if (!subKey || !*subKey) return ERROR_SUCCESS;
    std::string_view path(subKey);
    // Only one separator is dropped: "A\B\" gives A and B, while "A\\" leaves "A\" and fails on
    // the empty second element. A lone "\" becomes an empty path and fails the same way.
    if (path.back() == '\\') path.remove_suffix(1);
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('\\', start);
        const std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (name.empty()) return ERROR_BAD_PATHNAME;
        if (const DWORD error = refuse(kf::registry::keyNameLengthFault(name))) return error;
        names->push_back(name);
        if (end == std::string_view::npos) return ERROR_SUCCESS;
        start = end + 1;
    }
}

// Adds the key at path in the database of kind as a layer; a missing key adds nothing.
DWORD addLayerAt(Kind kind, const std::vector<std::string_view>& path, RegistryKeyHandle* handle)
{
    // Checked before the lookup, so a path that is too deep is refused as such and not reported as
    // absent.
    if (const DWORD error = checkDepth({}, path.size())) return error;
    std::shared_ptr<Database> db;
    if (const DWORD error = Database::get(kind, &db)) return error;
    KeyId id = kRootKeyId;
    const DWORD error = db->lookup(kRootKeyId, path, &id);
    // Success with no layer added is a normal outcome. Callers that need the key to exist must
    // look at layerCount afterwards.
    if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (error) return error;
    handle->addLayer({std::move(db), id, path.size()});
    return ERROR_SUCCESS;
}

// The handle a call works on. Predefined roots are resolved to their databases on each use, so a new
// KEYFOLD_ROOT takes effect at once.
DWORD resolve(HKEY key, RegistryKeyHandle* scratch, const RegistryKeyHandle** view)
{
    // An opened handle is its own view and leaves scratch untouched. For a root the view points
    // into scratch, so the caller has to keep scratch alive for as long as it uses the view.
    if (!key || key->magic != kHandleMagic) return ERROR_INVALID_HANDLE;
    if (!key->isPredefined) {
        *view = key;
        return ERROR_SUCCESS;
    }
    *scratch = RegistryKeyHandle{kHandleMagic, key->root, false, true};
    *view = scratch;
    // The order in which layers are added is their precedence: index 0 wins on reads and takes
    // value writes. HKEY_CLASSES_ROOT may end up with two layers, one or none, and HKEY_USERS has
    // none, so code that uses a view must cope with layerCount 0.
    switch (key->root) {
    case Root::User: return addLayerAt(Kind::User, {}, scratch);
    case Root::Machine: return addLayerAt(Kind::Machine, {}, scratch);
    case Root::Users: scratch->isUsersRoot = true; return ERROR_SUCCESS;
    case Root::Classes:
        if (const DWORD error = addLayerAt(Kind::User, kClassesPath, scratch)) return error;
        return addLayerAt(Kind::Machine, kClassesPath, scratch);
    }
    return ERROR_INVALID_HANDLE;
}

// HKEY_USERS holds one key, the user's identity text, which is HKEY_CURRENT_USER: a path through it
// continues from there.
DWORD enterUsersRoot(const RegistryKeyHandle** view, std::vector<std::string_view>* names, RegistryKeyHandle* scratch)
{
    // With no names left the caller means HKEY_USERS itself, and the view stays there. Otherwise
    // the first name is removed and the view moves to the user's root: identity text, "Software",
    // "X" becomes "Software", "X" below HKEY_CURRENT_USER.
    if (!(*view)->isUsersRoot || names->empty()) return ERROR_SUCCESS;
    if (!kf::core::equalsNoCase(names->front(), kf::core::userSidText())) return ERROR_FILE_NOT_FOUND;
    names->erase(names->begin());
    return resolve(HKEY_CURRENT_USER, scratch, view);
}

// Opens names below view in every layer where the key exists.
DWORD openFrom(const RegistryKeyHandle& from, std::vector<std::string_view> names, RegistryKeyHandle* out)
{
    // Holds the user's root if the path passes through HKEY_USERS. It may die with this function
    // because out receives copies of the layers, not the view.
    RegistryKeyHandle scratch;
    const RegistryKeyHandle* view = &from;
    if (const DWORD error = enterUsersRoot(&view, &names, &scratch)) return error;
    *out = RegistryKeyHandle{kHandleMagic, view->root};
    // Stays true only when HKEY_USERS itself is opened; a path through it has moved view to the
    // user's root by now, whose flag is false.
    out->isUsersRoot = view->isUsersRoot;
    // A new handle to the same key shares the existing layers without a lookup. This can succeed
    // with no layer at all, for HKEY_USERS or for a class table that neither database has yet.
    if (names.empty()) {
        out->layers = view->layers;
        out->layerCount = view->layerCount;
        return ERROR_SUCCESS;
    }
    for (int i = 0; i < view->layerCount; ++i) {
        const Layer& layer = view->layers[static_cast<std::size_t>(i)];
        if (const DWORD error = checkDepth(layer, names.size())) return error;
        KeyId id = 0;
        const DWORD error = layer.db->lookup(layer.id, names, &id);
        // Absence in one layer is no error as long as another has the key. The handle keeps just
        // the layers that had it at this moment; one that gains the key later is not added.
        if (error == ERROR_FILE_NOT_FOUND) continue;
        if (error) return error;
        out->addLayer({layer.db, id, layer.depth + names.size()});
    }
    return out->layerCount ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// A key below HKEY_CLASSES_ROOT, looked up in each layer in one walk from the database's root: the same
// layers as resolving the root and opening from there, with half the lookups (a class is looked up on
// every object creation).
DWORD openClassesKey(const std::vector<std::string_view>& names, RegistryKeyHandle* out)
{
    // With names {"X"} both databases are searched for Software, Classes, X, and each layer found
    // gets depth 3, the same as openFrom computes from depth 2 plus one name.
    std::vector<std::string_view> path = kClassesPath;
    path.insert(path.end(), names.begin(), names.end());
    *out = RegistryKeyHandle{kHandleMagic, Root::Classes};
    for (const Kind kind : {Kind::User, Kind::Machine})
        if (const DWORD error = addLayerAt(kind, path, out)) return error;
    // addLayerAt passes over missing keys in silence, so absence from both databases shows only
    // here.
    return out->layerCount ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Where a write lands. Values go to the first layer, so the user's class data shadows the machine's;
// new keys below HKEY_CLASSES_ROOT go to the machine's class table unless the parent exists only for
// the user. Only the class table's root can have no layer yet; it is then made in the machine's database.
DWORD writeLayer(const RegistryKeyHandle& view, bool forKeys, Layer* target)
{
    // HKEY_USERS has no layer either, so this test must come first; otherwise a write to it would
    // fall through and create the class table.
    if (view.isUsersRoot) return ERROR_ACCESS_DENIED;
    // With the layers user and machine, a value goes to index 0 and a new key to index 1. With a
    // single layer both choices are index 0, whichever database that is.
    if (view.layerCount > 0) {
        *target = view.layers[static_cast<std::size_t>(forKeys ? view.layerCount - 1 : 0)];
        return ERROR_SUCCESS;
    }
    std::shared_ptr<Database> machine;
    if (const DWORD error = Database::get(Kind::Machine, &machine)) return error;
    KeyId id = 0;
    bool created = false;
    // Creates both path elements as needed and gives the id of "Classes". The view itself is not
    // changed; the next resolve of the root finds the new layer by its own lookup.
    if (const DWORD error = machine->create(kRootKeyId, kClassesPath, &id, &created)) return error;
    *target = {std::move(machine), id, kClassesPath.size()};
    return ERROR_SUCCESS;
}

// ERROR_ACCESS_DENIED unless values can be written through the handle's database.
DWORD checkWritable(const RegistryKeyHandle& handle)
{
    if (handle.isUsersRoot) return ERROR_ACCESS_DENIED;
    // Tests the layer that writeLayer picks for values. A class table without layers is tested
    // against the machine's database, because that is where writeLayer would create it.
    std::shared_ptr<Database> db = handle.layerCount ? handle.layers[0].db : nullptr;
    if (!db)
        if (const DWORD error = Database::get(Kind::Machine, &db)) return error;
    return db->isWritable() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Copies a name under the enumeration calls' size rule: the size counts the zero on input and when
// the buffer is too small, but not on success. For "abc" a size of 3 answers ERROR_MORE_DATA and
// 4, and a size of 4 copies four bytes and answers 3.
DWORD copyName(const std::string& text, char* name, DWORD* nameSize)
{
    const auto needed = static_cast<DWORD>(text.size() + 1);
    if (*nameSize < needed) {
        *nameSize = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, text.c_str(), needed);
    *nameSize = needed - 1;
    return ERROR_SUCCESS;
}

// Lists the subkey names of a view across its layers, each name once whatever its case. A view
// without layers gives an empty list, except HKEY_USERS, whose one name is made up here.
DWORD mergedSubkeys(const RegistryKeyHandle& view, std::vector<std::string>* names)
{
    names->clear();
    if (view.isUsersRoot) {
        names->push_back(kf::core::userSidText());
        return ERROR_SUCCESS;
    }
    // A single layer needs no merging, so the database's own list is passed on. Its order has to
    // agree with the fold order used below, or the order would depend on how many layers a key
    // has.
    if (view.layerCount == 1) return view.layers[0].db->children(view.layers[0].id, names);
    // Fold order is name order; the spelling of the first layer that has the name wins.
    std::map<std::string, std::string> byFold;
    std::vector<std::string> layerNames;
    for (int i = 0; i < view.layerCount; ++i) {
        const Layer& layer = view.layers[static_cast<std::size_t>(i)];
        if (const DWORD error = layer.db->children(layer.id, &layerNames)) return error;
        // std::move here is only a cast, and the string is not taken before emplace runs with the
        // folded key already computed. emplace keeps an existing entry, which is how the earlier
        // layer's spelling wins.
        for (auto& name : layerNames) byFold.emplace(kf::registry::foldName(name), std::move(name));
    }
    for (auto& entry : byFold) names->push_back(std::move(entry.second));
    return ERROR_SUCCESS;
}

// Merges values without sorting them: the first layer's come in their own order, followed by those
// of later layers that no earlier one has. User values A, B over machine values b, C give A, B, C,
// with B's data from the user. HKEY_USERS has no layers and so no values.
DWORD mergedValues(const RegistryKeyHandle& view, std::vector<Value>* values)
{
    values->clear();
    if (view.layerCount == 1) return view.layers[0].db->values(view.layers[0].id, values);
    std::set<std::string> seen;
    std::vector<Value> layerValues;
    for (int i = 0; i < view.layerCount; ++i) {
        const Layer& layer = view.layers[static_cast<std::size_t>(i)];
        if (const DWORD error = layer.db->values(layer.id, &layerValues)) return error;
        for (auto& value : layerValues)
            if (seen.insert(kf::registry::foldName(value.name)).second) values->push_back(std::move(value));
    }
    return ERROR_SUCCESS;
}

// Gives the subkeys together with their values, merged on two levels: subkeys by folded name, then
// the values inside each subkey. A class key that exists in both databases thus shows the
// machine's values which the user's key lacks.
DWORD mergedSubkeysWithValues(const RegistryKeyHandle& view, std::vector<Subkey>* subkeys)
{
    subkeys->clear();
    if (view.isUsersRoot) {
        // Its one subkey is HKEY_CURRENT_USER.
        Subkey user{kf::core::userSidText(), {}};
        // Goes through the public call so that the user's root is resolved afresh; the HKEY_USERS
        // view has no layer to read from.
        if (const DWORD error = kf::registry::listValues(HKEY_CURRENT_USER, &user.values)) return error;
        subkeys->push_back(std::move(user));
        return ERROR_SUCCESS;
    }
    if (view.layerCount == 1) return view.layers[0].db->subkeys(view.layers[0].id, subkeys);
    // Fold order is name order; as in mergedSubkeys and mergedValues, the first layer's spelling and
    // values win.
    struct Merged {
        // valueFolds remembers which value names this subkey already has, so a later layer can add
        // values but not replace any. It is dropped when the result is built.
        Subkey subkey;
        std::set<std::string> valueFolds;
    };
    std::map<std::string, Merged> byFold;
    std::vector<Subkey> layerSubkeys;
    for (int i = 0; i < view.layerCount; ++i) {
        const Layer& layer = view.layers[static_cast<std::size_t>(i)];
        if (const DWORD error = layer.db->subkeys(layer.id, &layerSubkeys)) return error;
        for (Subkey& subkey : layerSubkeys) {
            // try_emplace returns the existing entry when an earlier layer had the name; the
            // prepared empty one is then unused and the values below join that entry.
            Merged& merged = byFold.try_emplace(kf::registry::foldName(subkey.name), Merged{Subkey{subkey.name, {}}, {}})
                                 .first->second;
            for (Value& value : subkey.values)
                if (merged.valueFolds.insert(kf::registry::foldName(value.name)).second)
                    merged.subkey.values.push_back(std::move(value));
        }
    }
    for (auto& entry : byFold) subkeys->push_back(std::move(entry.second.subkey));
    return ERROR_SUCCESS;
}

// The entry of list whose name equals name, ignoring case.
template <typename List> auto findByName(List& list, const std::string& name)
{
    // A linear search that answers list.end() when nothing matches. Callers must test for that
    // before using the iterator.
    return std::find_if(list.begin(), list.end(),
                        [&](const auto& entry) { return kf::core::equalsNoCase(entry.name, name); });
}

// Lays top over base: top's values and subkeys replace those of the same name.
void overlay(TreeNode* base, TreeNode&& top)
{
    // A replaced value keeps its place in base but takes top's spelling, type and data; new ones
    // go to the end. Base A, B under top b, C gives A, b, C.
    for (Value& value : top.values) {
        if (auto it = findByName(base->values, value.name); it != base->values.end())
            *it = std::move(value);
        else
            base->values.push_back(std::move(value));
    }
    for (TreeNode& child : top.children) {
        // A child present on both sides is merged by recursion, not replaced, so what only base
        // has below it survives. The child keeps base's spelling, because overlay moves values and
        // children but never the node's own name.
        if (auto it = findByName(base->children, child.name); it != base->children.end())
            overlay(&*it, std::move(child));
        else
            base->children.push_back(std::move(child));
    }
}

// The whole tree below a key as its handle sees it: the machine's layer with the user's over it.
DWORD readMergedTree(const RegistryKeyHandle& view, TreeNode* tree)
{
    // Runs from the last layer to the first, the reverse of the reading loops, because overlay
    // lets the later tree win. The user's layer at index 0 must therefore be laid on last.
    for (int i = view.layerCount - 1; i >= 0; --i) {
        const Layer& layer = view.layers[static_cast<std::size_t>(i)];
        TreeNode layerTree;
        if (const DWORD error = layer.db->readTree(layer.id, &layerTree)) return error;
        overlay(tree, std::move(layerTree));
    }
    return ERROR_SUCCESS;
}

// The levels of subkeys below a tree's top.
std::size_t treeHeight(const TreeNode& tree)
{
    // A tree without subkeys has height 0, and one holding A\B has height 2. RegCopyTree adds this
    // to the destination's depth to find its deepest new key.
    std::size_t height = 0;
    for (const TreeNode& child : tree.children) height = std::max(height, 1 + treeHeight(child));
    return height;
}

// The databases that can hold keys of a root, chosen by the root alone, whether or not the key
// exists in them. changeCounter uses this instead of a handle's layers.
std::vector<Kind> kindsBehind(Root root)
{
    switch (root) {
    case Root::User:
    case Root::Users: return {Kind::User};
    case Root::Machine: return {Kind::Machine};
    case Root::Classes: return {Kind::User, Kind::Machine};
    }
    return {};
}

} // namespace

// The constants are plain addresses of the static handles, which lets callers compare an HKEY with
// them, as RegOpenKeyEx and readValueAt do for HKEY_CLASSES_ROOT.
const HKEY HKEY_CLASSES_ROOT = &g_classesRoot;
const HKEY HKEY_CURRENT_USER = &g_currentUser;
const HKEY HKEY_LOCAL_MACHINE = &g_localMachine;
const HKEY HKEY_USERS = &g_users;

// Builds the new handle in a unique_ptr and releases it to the caller only at the end, so an error
// return on the way frees it and leaves *result null. The caller owns the handle and gives it back
// with RegCloseKey.
LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD, DWORD access, HKEY* result)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string_view> names;
    if (const DWORD error = splitPath(subKey, &names)) return static_cast<LONG>(error);
    auto handle = std::make_unique<RegistryKeyHandle>();
    // The short way covers only the predefined root with a path below it. An empty path, or a
    // handle opened earlier on the class table, goes through resolve and openFrom.
    if (key == HKEY_CLASSES_ROOT && !names.empty()) {
        if (const DWORD error = openClassesKey(names, handle.get())) return static_cast<LONG>(error);
    } else {
        RegistryKeyHandle scratch;
        const RegistryKeyHandle* view = nullptr;
        if (const DWORD error = resolve(key, &scratch, &view)) return static_cast<LONG>(error);
        if (const DWORD error = openFrom(*view, names, handle.get())) return static_cast<LONG>(error);
    }
    // The write right depends on the access asked for here and on the database, not on the parent
    // handle. Without it canWrite stays false, and RegSetValueEx through this handle answers
    // ERROR_ACCESS_DENIED even if the database is writable.
    if (wantsWrite(access)) {
        if (const DWORD error = checkWritable(*handle)) return static_cast<LONG>(error);
        handle->canWrite = true;
    }
    *result = handle.release();
    return ERROR_SUCCESS;
}

// Tries to open first and creates only on ERROR_FILE_NOT_FOUND, so a key that exists in any layer
// is opened with all its layers and nothing is written.
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD, const char*, DWORD, DWORD access, const void*, HKEY* result,
                    DWORD* disposition)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    RegistryKeyHandle scratch, usersScratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return static_cast<LONG>(error);
    std::vector<std::string_view> names;
    if (const DWORD error = splitPath(subKey, &names)) return static_cast<LONG>(error);
    auto handle = std::make_unique<RegistryKeyHandle>();
    DWORD error = openFrom(*view, names, handle.get());
    bool created = false;
    if (error == ERROR_FILE_NOT_FOUND) {
        // The parent handle needs write access only when a key must really be made; an existing
        // one can be opened through a read-only parent.
        if (!view->canWrite) return ERROR_ACCESS_DENIED;
        // openFrom followed the path with a view of its own, so the step through HKEY_USERS is
        // repeated here for the write. Any name other than the user's identity text cannot be
        // created there, and absence becomes ERROR_ACCESS_DENIED.
        if (view->isUsersRoot) {
            error = enterUsersRoot(&view, &names, &usersScratch);
            if (error) return static_cast<LONG>(error == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : error);
        }
        Layer target;
        if ((error = writeLayer(*view, true, &target))) return static_cast<LONG>(error);
        // openFrom checks depth per layer, so a view without layers has not been checked yet. This
        // has to happen before create, which would store the keys.
        if ((error = checkDepth(target, names.size()))) return static_cast<LONG>(error);
        KeyId id = 0;
        // created comes from the database's answer, not from the failed open before it, and it
        // decides the disposition. The handle then gets this one layer, as the open found the key
        // in no other.
        if ((error = target.db->create(target.id, names, &id, &created))) return static_cast<LONG>(error);
        *handle = RegistryKeyHandle{kHandleMagic, view->root};
        handle->addLayer({std::move(target.db), id, target.depth + names.size()});
    } else if (error) {
        return static_cast<LONG>(error);
    }
    if (wantsWrite(access)) {
        if ((error = checkWritable(*handle))) return static_cast<LONG>(error);
        handle->canWrite = true;
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = handle.release();
    return ERROR_SUCCESS;
}

// Releases a handle that RegOpenKeyEx or RegCreateKeyEx gave out. Closing a predefined root
// succeeds and does nothing, so callers need not tell the two kinds apart.
LONG RegCloseKey(HKEY key)
{
    if (!key || key->magic != kHandleMagic) return ERROR_INVALID_HANDLE;
    if (key->isPredefined) return ERROR_SUCCESS;
    key->magic = 0;
    delete key;
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD*, DWORD* type, std::uint8_t* data, DWORD* size)
{
    // A data buffer without a size cannot be bounded. Null data with a size is a valid question
    // for the size alone.
    if (data && !size) return ERROR_INVALID_PARAMETER;
    if (const DWORD error = checkValueName(name)) return static_cast<LONG>(error);
    RegistryKeyHandle scratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return static_cast<LONG>(error);
    for (int i = 0; i < view->layerCount; ++i) {
        const Layer& layer = view->layers[static_cast<std::size_t>(i)];
        const DWORD error = layer.db->queryValue(layer.id, name ? name : "", type, data, size);
        // Only absence moves on to the next layer. ERROR_MORE_DATA from the user's value is final;
        // going on would answer with the machine's value, which the user's one shadows.
        if (error != ERROR_FILE_NOT_FOUND) return static_cast<LONG>(error);
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD, DWORD type, const std::uint8_t* data, DWORD size)
{
    // Null data is accepted with size 0, which stores an empty value.
    if (!data && size) return ERROR_INVALID_PARAMETER;
    if (const DWORD error = checkValueName(name)) return static_cast<LONG>(error);
    RegistryKeyHandle scratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return static_cast<LONG>(error);
    if (!view->canWrite) return ERROR_ACCESS_DENIED;
    Layer target;
    // Values go to the first layer, so setting one on a class key that the user also has changes
    // the user's copy and leaves the machine's as it is.
    if (const DWORD error = writeLayer(*view, false, &target)) return static_cast<LONG>(error);
    return static_cast<LONG>(target.db->setValue(target.id, name ? name : "", type, data, size));
}

LONG RegDeleteValue(HKEY key, const char* name)
{
    if (const DWORD error = checkValueName(name)) return static_cast<LONG>(error);
    RegistryKeyHandle scratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return static_cast<LONG>(error);
    if (!view->canWrite || view->isUsersRoot) return ERROR_ACCESS_DENIED;
    // The value is removed from each layer, because deleting just the user's copy would bring the
    // machine's into view. One deletion is enough for success, and ERROR_FILE_NOT_FOUND remains
    // only if no layer had it.
    DWORD result = ERROR_FILE_NOT_FOUND;
    for (int i = 0; i < view->layerCount; ++i) {
        const Layer& layer = view->layers[static_cast<std::size_t>(i)];
        const DWORD error = layer.db->deleteValue(layer.id, name ? name : "");
        if (error == ERROR_SUCCESS) result = ERROR_SUCCESS;
        else if (error != ERROR_FILE_NOT_FOUND) return static_cast<LONG>(error);
    }
    return static_cast<LONG>(result);
}

namespace {

// Deletes the key at subKey in every layer where it exists. The database's own rights bind, not the
// handle's: a key is deleted by name, as the system does it.
LONG deleteKeys(HKEY key, const char* subKey, bool needsWriteHandle, Database::DeleteMode mode)
{
    // Serves both RegDeleteKey and RegDeleteTree: mode tells the database whether to delete a
    // leaf, a whole tree or only the contents, and needsWriteHandle whether the handle's own right
    // counts too.
    RegistryKeyHandle scratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return static_cast<LONG>(error);
    if (needsWriteHandle && !view->canWrite) return ERROR_ACCESS_DENIED;
    std::vector<std::string_view> names;
    if (const DWORD error = splitPath(subKey, &names)) return static_cast<LONG>(error);
    if (names.empty() && mode != Database::DeleteMode::Contents && view->isPredefined) return ERROR_ACCESS_DENIED;
    RegistryKeyHandle target;
    if (const DWORD error = openFrom(*view, names, &target)) return static_cast<LONG>(error);
    // HKEY_USERS is not stored anywhere, so there is nothing to delete at its own level; the
    // user's key below it is reached with a path.
    if (target.isUsersRoot) return ERROR_ACCESS_DENIED;
    for (int i = 0; i < target.layerCount; ++i) {
        const Layer& layer = target.layers[static_cast<std::size_t>(i)];
        if (const DWORD error = layer.db->deleteKey(layer.id, mode)) return static_cast<LONG>(error);
    }
    return ERROR_SUCCESS;
}

} // namespace

LONG RegDeleteKey(HKEY key, const char* subKey)
{
    // Passes false for the handle's right, so a key opened for reading is enough as the parent.
    // Leaf mode is what makes a key with subkeys an error.
    return deleteKeys(key, subKey, false, Database::DeleteMode::Leaf);
}

LONG RegDeleteTree(HKEY key, const char* subKey)
{
    // An empty path means the key itself, which must stay; Contents mode removes what lies below
    // it. With a path, the named key goes as well.
    const bool whole = subKey && *subKey;
    return deleteKeys(key, subKey, true, whole ? Database::DeleteMode::Tree : Database::DeleteMode::Contents);
}

LONG RegCopyTree(HKEY src, const char* subKey, HKEY dest)
{
    // Source and destination each need a scratch of their own: both may be predefined roots, and a
    // shared one would make the two views the same.
    RegistryKeyHandle srcScratch, destScratch, source;
    const RegistryKeyHandle* srcView = nullptr;
    const RegistryKeyHandle* destView = nullptr;
    if (const DWORD error = resolve(src, &srcScratch, &srcView)) return static_cast<LONG>(error);
    if (const DWORD error = resolve(dest, &destScratch, &destView)) return static_cast<LONG>(error);
    std::vector<std::string_view> names;
    if (const DWORD error = splitPath(subKey, &names)) return static_cast<LONG>(error);
    if (const DWORD error = openFrom(*srcView, names, &source)) return static_cast<LONG>(error);
    if (source.isUsersRoot || !destView->canWrite) return ERROR_ACCESS_DENIED;
    // The source is read whole first, so a destination inside the source tree is no problem.
    TreeNode tree;
    if (const DWORD error = readMergedTree(source, &tree)) return static_cast<LONG>(error);
    Layer target;
    // Asks for the value layer, so the whole tree, new subkeys included, lands in the
    // destination's first layer. For a class key that the user has, that is the user's database.
    if (const DWORD error = writeLayer(*destView, false, &target)) return static_cast<LONG>(error);
    // Checked before mergeTree, so a copy that is too deep writes nothing. A tree of height 3
    // copied to a key at depth 510 would reach 513, past the limit of 512.
    if (const DWORD error = checkDepth(target, treeHeight(tree))) return static_cast<LONG>(error);
    return static_cast<LONG>(target.db->mergeTree(target.id, tree));
}

// Each call stands alone: index counts into the list as it is now, so keys added or removed
// between calls shift the positions. With several layers the merged list is built anew for each
// index; listSubkeys reads it once.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char* className, DWORD* classSize,
                  void*)
{
    if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
    RegistryKeyHandle scratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return static_cast<LONG>(error);
    std::string found;
    if (view->layerCount == 1) {
        if (const DWORD error = view->layers[0].db->childAt(view->layers[0].id, index, &found))
            return static_cast<LONG>(error);
    } else {
        std::vector<std::string> names;
        if (const DWORD error = mergedSubkeys(*view, &names)) return static_cast<LONG>(error);
        if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
        found = std::move(names[index]);
    }
    // No class names are kept, so the answer is an empty one. The buffer is touched only if it has
    // room for the zero.
    if (classSize) {
        if (className && *classSize) className[0] = '\0';
        *classSize = 0;
    }
    return static_cast<LONG>(copyName(found, name, nameSize));
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, DWORD* type, std::uint8_t* data,
                  DWORD* dataSize)
{
    if (!name || !nameSize || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    RegistryKeyHandle scratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return static_cast<LONG>(error);
    Value value;
    // The database finds the entry by index itself when there is one layer. Otherwise, including
    // for a view with no layers, the index applies to the merged list.
    if (view->layerCount == 1) {
        if (const DWORD error = view->layers[0].db->valueAt(view->layers[0].id, index, &value))
            return static_cast<LONG>(error);
    } else {
        std::vector<Value> values;
        if (const DWORD error = mergedValues(*view, &values)) return static_cast<LONG>(error);
        if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
        value = std::move(values[index]);
    }
    // The name goes first, and a name buffer that is too small ends the call before type and data
    // are written. If only the data does not fit, the name is already in place and *nameSize holds
    // its length.
    if (const DWORD error = copyName(value.name, name, nameSize)) return static_cast<LONG>(error);
    if (type) *type = value.type;
    return static_cast<LONG>(kf::registry::copyValueData(value.data.data(), value.data.size(), data, dataSize));
}

// With one layer the database does the counting; otherwise the merged lists are counted, so a name
// present in both layers counts once. Adding up the layers' own counts would give more entries
// than the enumeration calls return.
LONG RegQueryInfoKey(HKEY key, char* className, DWORD* classSize, DWORD*, DWORD* subKeys, DWORD* maxSubKeyLength,
                     DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                     DWORD* securityDescriptor, void*)
{
    RegistryKeyHandle scratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return static_cast<LONG>(error);
    kf::registry::KeyCounts counts;
    if (view->layerCount == 1) {
        if (const DWORD error = view->layers[0].db->counts(view->layers[0].id, &counts))
            return static_cast<LONG>(error);
    } else {
        std::vector<std::string> names;
        std::vector<Value> list;
        if (const DWORD error = mergedSubkeys(*view, &names)) return static_cast<LONG>(error);
        if (const DWORD error = mergedValues(*view, &list)) return static_cast<LONG>(error);
        counts.subKeys = static_cast<DWORD>(names.size());
        // The longest name is reported without its zero, so a buffer for RegEnumKeyEx needs one
        // more: a longest name of 10 needs a size of 11.
        for (const auto& n : names)
            counts.maxSubKeyLength = std::max(counts.maxSubKeyLength, static_cast<DWORD>(n.size()));
        counts.values = static_cast<DWORD>(list.size());
        for (const auto& v : list) {
            counts.maxValueNameLength = std::max(counts.maxValueNameLength, static_cast<DWORD>(v.name.size()));
            counts.maxValueLength = std::max(counts.maxValueLength, static_cast<DWORD>(v.data.size()));
        }
    }
    if (classSize) {
        if (className && *classSize) className[0] = '\0';
        *classSize = 0;
    }
    if (subKeys) *subKeys = counts.subKeys;
    if (maxSubKeyLength) *maxSubKeyLength = counts.maxSubKeyLength;
    // Constant answers, in line with the empty class name above; no security descriptor size is
    // reported either.
    if (maxClassLength) *maxClassLength = 0;
    if (values) *values = counts.values;
    if (maxValueNameLength) *maxValueNameLength = counts.maxValueNameLength;
    if (maxValueLength) *maxValueLength = counts.maxValueLength;
    if (securityDescriptor) *securityDescriptor = 0;
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key)
{
    RegistryKeyHandle scratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return static_cast<LONG>(error);
    // Flushes each database behind the key, not just the key's own data. A view without layers has
    // nothing to flush and succeeds.
    for (int i = 0; i < view->layerCount; ++i)
        if (const DWORD error = view->layers[static_cast<std::size_t>(i)].db->flush()) return static_cast<LONG>(error);
    return ERROR_SUCCESS;
}

namespace kf::registry {

// Reads all names in one call, where a loop over RegEnumKeyEx would resolve a root and merge its
// layers again for each index.
DWORD listSubkeys(HKEY key, std::vector<std::string>* names)
{
    RegistryKeyHandle scratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return error;
    return mergedSubkeys(*view, names);
}

// The view may point into scratch, so the merge must finish before this function returns. The same
// holds for the two listing functions beside it.
DWORD listValues(HKEY key, std::vector<Value>* values)
{
    RegistryKeyHandle scratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return error;
    return mergedValues(*view, values);
}

DWORD listSubkeysWithValues(HKEY key, std::vector<Subkey>* subkeys)
{
    RegistryKeyHandle scratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return error;
    return mergedSubkeysWithValues(*view, subkeys);
}

// Reads one value by path without allocating a handle. lookupValue takes path and value name
// together, and ERROR_FILE_NOT_FOUND stands for a missing key as well as a missing value, so a
// user's class key that lacks the value still lets the machine's through.
DWORD readValueAt(HKEY key, const char* subKey, std::string_view name, Value* value)
{
    if (const DWORD error = refuse(valueNameLengthFault(name))) return error;
    std::vector<std::string_view> names;
    if (const DWORD error = splitPath(subKey, &names)) return error;
    if (key == HKEY_CLASSES_ROOT) {
        // From each database's root, as openClassesKey walks: the user's class data first.
        std::vector<std::string_view> path = kClassesPath;
        // Class paths start at the database's root, so the two names of the class table count
        // towards the depth checked next.
        path.insert(path.end(), names.begin(), names.end());
        if (const DWORD error = checkDepth({}, path.size())) return error;
        for (const Kind kind : {Kind::User, Kind::Machine}) {
            std::shared_ptr<Database> db;
            if (const DWORD error = Database::get(kind, &db)) return error;
            const DWORD error = db->lookupValue(kRootKeyId, path, name, value);
            if (error != ERROR_FILE_NOT_FOUND) return error;
        }
        return ERROR_FILE_NOT_FOUND;
    }
    RegistryKeyHandle scratch, usersScratch;
    const RegistryKeyHandle* view = nullptr;
    if (const DWORD error = resolve(key, &scratch, &view)) return error;
    // Moves a path through HKEY_USERS to the user's root before the loop, since HKEY_USERS has no
    // layers to search. With an empty path it stays there, and the answer is ERROR_FILE_NOT_FOUND.
    if (const DWORD error = enterUsersRoot(&view, &names, &usersScratch)) return error;
    for (int i = 0; i < view->layerCount; ++i) {
        const Layer& layer = view->layers[static_cast<std::size_t>(i)];
        if (const DWORD error = checkDepth(layer, names.size())) return error;
        const DWORD error = layer.db->lookupValue(layer.id, names, name, value);
        if (error != ERROR_FILE_NOT_FOUND) return error;
    }
    return ERROR_FILE_NOT_FOUND;
}

// Only the handle's root matters: a handle deep in a tree gives the same number as its root, and a
// write elsewhere in that database changes it too. For HKEY_CLASSES_ROOT it is the sum of both
// databases' counters.
std::uint64_t changeCounter(HKEY root)
{
    // The return value is the counter itself and leaves no room for an error code, so failures are
    // thrown, unlike in the calls above.
    if (!root || root->magic != kHandleMagic) throw kf::core::HResultError(E_HANDLE, "changeCounter");
    std::uint64_t total = 0;
    for (const Kind kind : kindsBehind(root->root)) {
        std::shared_ptr<Database> db;
        std::uint64_t counter = 0;
        DWORD error = Database::get(kind, &db);
        // The counter is read only if the database could be had; either failure reaches the same
        // throw, which adds the thread's error text.
        if (!error) error = db->changeCounter(&counter);
        if (error) kf::core::throwWin32(error, "reading the registry's change counter: " + lastErrorText());
        total += counter;
    }
    return total;
}

} // namespace kf::registry
