/*
 * Writes, removes and looks up class registrations in the registry. Writers work on
 * "Software\Classes" of one chosen scope, while lookups go through HKEY_CLASSES_ROOT, where both
 * scopes appear merged. Registration checks the whole table, then writes each class and last the
 * AppID; unregistration follows the same order but compares each entry with what this server would
 * have written before deleting it, and clears empty folders at the end. The functions that answer
 * an HRESULT turn registry exceptions into one; the category queries let them through.
 */
#include "platform/com/ClassTable.h"

#include "platform/com/Activation.h"
#include "platform/core/Log.h"
#include "platform/registry/Registry.h"

#include <algorithm>

namespace fs = std::filesystem;
using kf::registry::Key;

namespace kf::com {
namespace {

std::string classKeyPath(const CLSID& clsid) { return "CLSID\\" + clsid.toString(); }

// A ProgID names one key below the classes root: a "\" would let it name a key anywhere else.
bool isValidProgId(std::string_view progId) { return !progId.empty() && progId.find('\\') == std::string_view::npos; }

// The default value of a key below HKEY_CLASSES_ROOT (user's entries over the machine's), read without
// opening the key: a class is looked up on every object creation.
std::optional<std::string> readClassesDefault(const std::string& path)
{
    const auto value = Key::tryReadValue(HKEY_CLASSES_ROOT, path, "");
    return value ? value->text() : std::nullopt;
}

// Reads below one given key instead of the merged view, so unregistering compares against the
// entry of its own scope and is not misled by the other scope's.
std::optional<std::string> readDefault(const Key& parent, const std::string& path)
{
    const auto key = Key::tryOpen(parent.handle(), path);
    return key ? key->readString("") : std::nullopt;
}

HKEY rootOf(RegistrationScope scope) { return scope == RegistrationScope::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

const char* serverKeyName(ServerKind kind) { return kind == ServerKind::InProcess ? "InprocServer32" : "LocalServer32"; }

void writeDefault(const Key& parent, const std::string& path, std::string_view text)
{
    Key::create(parent.handle(), path).writeString("", text);
}

// Runs before the first write or delete, so a bad ProgID leaves the registry untouched and no name
// with a "\" reaches deleteTree. A null ProgID is allowed, an empty one is not.
void checkTable(const ServerTable& table)
{
    for (const ClassEntry& entry : table.classes)
        for (const char* progId : {entry.progId, entry.versionIndependentProgId})
            if (progId && !isValidProgId(progId)) throw kf::core::HResultError(E_INVALIDARG, "bad ProgID in class table");
}

void writeClass(const Key& classes, const ServerTable& table, const ClassEntry& entry, const std::string& serverPath,
                ServerKind kind)
{
    const std::string id = entry.clsid.toString();
    Key classKey = Key::create(classes.handle(), classKeyPath(entry.clsid));
    // A string_view must not be built from a null pointer, so a missing description is written as
    // empty text.
    const std::string_view description = entry.description ? entry.description : "";
    classKey.writeString("", description);
    if (!table.appId.isNull()) classKey.writeString("AppID", table.appId.toString());

    Key server = Key::create(classKey.handle(), serverKeyName(kind));
    server.writeString("", serverPath);
    if (kind == ServerKind::InProcess && entry.threadingModel) server.writeString("ThreadingModel", entry.threadingModel);

    if (entry.progId) {
        writeDefault(classKey, "ProgID", entry.progId);
        writeDefault(classes, entry.progId, description);
        writeDefault(classes, std::string(entry.progId) + "\\CLSID", id);
    }
    // With "TrvKF4.Widget.1" and "TrvKF4.Widget", both names get a CLSID subkey, and
    // "TrvKF4.Widget\CurVer" holds "TrvKF4.Widget.1". CurVer is left out when there is no
    // versioned name to point to.
    if (entry.versionIndependentProgId) {
        writeDefault(classKey, "VersionIndependentProgID", entry.versionIndependentProgId);
        writeDefault(classes, entry.versionIndependentProgId, description);
        writeDefault(classes, std::string(entry.versionIndependentProgId) + "\\CLSID", id);
        if (entry.progId) writeDefault(classes, std::string(entry.versionIndependentProgId) + "\\CurVer", entry.progId);
    }
    if (entry.programmable) Key::create(classKey.handle(), "Programmable");
    for (const CATID& category : entry.categories)
        Key::create(classKey.handle(), "Implemented Categories\\" + category.toString());
}

void removeClass(Key& classes, const ClassEntry& entry, const std::string& serverPath, ServerKind kind)
{
    const std::string classPath = classKeyPath(entry.clsid);
    const auto registeredServer = readDefault(classes, classPath + "\\" + serverKeyName(kind));
    // Ownership is decided before anything is deleted, since the proof lies inside the class key.
    // Paths are compared as normalized text: "/opt/a/../b.so" matches "/opt/b.so", but symbolic
    // links are not resolved. On a mismatch the ProgIDs stay as well.
    if (!registeredServer || fs::path(*registeredServer).lexically_normal() != fs::path(serverPath).lexically_normal()) {
        if (registeredServer)
            kf::core::logWarning("class " + entry.clsid.toString() + " now belongs to " + *registeredServer + "; left registered");
        return;
    }
    // The whole key goes, including categories added separately through
    // registerClassImplCategories.
    classes.deleteTree(classPath);
    const std::string id = entry.clsid.toString();
    for (const char* progId : {entry.progId, entry.versionIndependentProgId}) {
        if (!progId) continue;
        const auto named = readDefault(classes, std::string(progId) + "\\CLSID");
        // The stored text is compared as a parsed id, and text that does not parse counts as
        // foreign. If "TrvKF4.Widget" has since been pointed at another class it stays, while
        // "TrvKF4.Widget.1" can still go.
        if (named && GUID::parse(*named) == entry.clsid) classes.deleteTree(progId);
    }
}

void writeAppId(const Key& classes, const ServerTable& table, const fs::path& serverPath, ServerKind kind)
{
    const std::string appId = table.appId.toString();
    writeDefault(classes, "AppID\\" + appId, table.appName ? table.appName : "");
    // Only the file name forms the key: a program at "/opt/app/widget" gets "AppID\widget",
    // whatever its directory.
    if (kind == ServerKind::LocalServer || table.appIdByFileName)
        Key::create(classes.handle(), "AppID\\" + serverPath.filename().string()).writeString("AppID", appId);
}

void removeAppId(Key& classes, const ServerTable& table, const fs::path& serverPath, ServerKind kind)
{
    const std::string appId = table.appId.toString();
    // A missing key reads as no value, which differs even from an empty name, so nothing is
    // deleted then.
    if (readDefault(classes, "AppID\\" + appId) == std::string(table.appName ? table.appName : ""))
        classes.deleteTree("AppID\\" + appId);
    // Mirrors the condition in writeAppId: a file name key that this server would not have written
    // is not touched.
    if (kind != ServerKind::LocalServer && !table.appIdByFileName) return;
    const std::string programKey = "AppID\\" + serverPath.filename().string();
    const auto key = Key::tryOpen(classes.handle(), programKey);
    if (key && key->readString("AppID") == appId) classes.deleteTree(programKey);
}

// Registration creates the "CLSID" and "AppID" folders when they are missing; they go again once empty.
void removeEmptyFolders(Key& classes)
{
    for (const char* folder : {"CLSID", "AppID"}) {
        const auto key = Key::tryOpen(classes.handle(), folder);
        // A folder that still has a subkey or a value of its own is in use by others and stays.
        if (key && key->subkeyNames().empty() && key->values().empty()) classes.deleteTree(folder);
    }
}

std::optional<std::string> registeredServer(const CLSID& clsid, ServerKind kind)
{
    return readClassesDefault(classKeyPath(clsid) + "\\" + serverKeyName(kind));
}

} // namespace

std::optional<std::string> localServerCommand(const CLSID& clsid) { return registeredServer(clsid, ServerKind::LocalServer); }

std::optional<std::string> inprocServerPath(const CLSID& clsid) { return registeredServer(clsid, ServerKind::InProcess); }

HRESULT registerServer(const ServerTable& table, const fs::path& serverPath, ServerKind kind,
                       RegistrationScope scope) noexcept
{
    try {
        checkTable(table);
        const Key classes = Key::create(rootOf(scope), "Software\\Classes");
        for (const ClassEntry& entry : table.classes) writeClass(classes, table, entry, serverPath.string(), kind);
        // writeClass tests the same null id, so a class refers to an AppID only when this step
        // writes it.
        if (!table.appId.isNull()) writeAppId(classes, table, serverPath, kind);
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("registering " + serverPath.string());
    }
}

HRESULT unregisterServer(const ServerTable& table, const fs::path& serverPath, ServerKind kind,
                         RegistrationScope scope) noexcept
{
    try {
        checkTable(table);
        // Opened, not created: without the classes root there is nothing to remove, which counts
        // as success.
        auto classes = Key::tryOpen(rootOf(scope), "Software\\Classes", KEY_ALL_ACCESS);
        if (!classes) return S_OK;
        for (const ClassEntry& entry : table.classes) removeClass(*classes, entry, serverPath.string(), kind);
        if (!table.appId.isNull()) removeAppId(*classes, table, serverPath, kind);
        // Must come last, because the folders can only become empty once the classes and the AppID
        // are gone.
        removeEmptyFolders(*classes);
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("unregistering " + serverPath.string());
    }
}

HRESULT registerClassImplCategories(const CLSID& clsid, std::span<const CATID> categories,
                                    RegistrationScope scope) noexcept
{
    try {
        // The class key is created when missing, so categories may be registered before the class
        // itself.
        Key classKey = Key::create(rootOf(scope), "Software\\Classes\\" + classKeyPath(clsid));
        for (const CATID& category : categories) Key::create(classKey.handle(), "Implemented Categories\\" + category.toString());
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("registering the categories of " + clsid.toString());
    }
}

HRESULT unregisterClassImplCategories(const CLSID& clsid, std::span<const CATID> categories,
                                      RegistrationScope scope) noexcept
{
    try {
        const std::string path = "Software\\Classes\\" + classKeyPath(clsid) + "\\Implemented Categories";
        auto implemented = Key::tryOpen(rootOf(scope), path, KEY_ALL_ACCESS);
        if (!implemented) return S_OK;
        for (const CATID& category : categories) implemented->deleteTree(category.toString());
        if (implemented->subkeyNames().empty()) {
            // Closes the handle to the folder before it is deleted through its parent, the class
            // key.
            implemented.reset();
            if (auto classKey = Key::tryOpen(rootOf(scope), "Software\\Classes\\" + classKeyPath(clsid), KEY_ALL_ACCESS))
                classKey->deleteTree("Implemented Categories");
        }
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("unregistering the categories of " + clsid.toString());
    }
}

std::vector<CLSID> classesImplementingCategory(const CATID& category)
{
    const auto classes = Key::tryOpen(HKEY_CLASSES_ROOT, "CLSID");
    if (!classes) return {};
    const std::string implemented = "\\Implemented Categories\\" + category.toString();
    std::vector<std::pair<std::string, CLSID>> found;
    for (const std::string& name : classes->subkeyNames()) {
        const auto clsid = GUID::parse(name);
        // Keys whose names are not class ids are skipped. The sort text comes from the parsed id,
        // not the key name, so the spelling in the registry does not affect the order.
        if (clsid && Key::tryOpen(classes->handle(), name + implemented)) found.emplace_back(clsid->toString(), *clsid);
    }
    std::sort(found.begin(), found.end());
    std::vector<CLSID> result;
    for (const auto& entry : found) result.push_back(entry.second);
    return result;
}

bool isClassOfCategory(const CLSID& clsid, const CATID& category)
{
    // The key's existence is the whole answer; an unregistered class simply gives false.
    return Key::tryOpen(HKEY_CLASSES_ROOT, classKeyPath(clsid) + "\\Implemented Categories\\" + category.toString()).has_value();
}

} // namespace kf::com

HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid)
{
    if (!clsid) return E_INVALIDARG;
    *clsid = GUID_NULL;
    // From here on a failure leaves the caller with GUID_NULL, never a stale id.
    if (!kf::com::isValidProgId(progId)) return CO_E_CLASSSTRING;
    try {
        const std::string name(progId);
        auto text = kf::com::readClassesDefault(name + "\\CLSID");
        if (!text) {
            // A version-independent ProgID registered with CurVer alone names its class through that version.
            const auto current = kf::com::readClassesDefault(name + "\\CurVer");
            // CurVer is followed one step only, and its text is checked like the caller's because
            // it also becomes part of a key path. If "TrvKF4.Widget" holds just CurVer
            // "TrvKF4.Widget.1", the id is read from "TrvKF4.Widget.1\CLSID".
            if (current && kf::com::isValidProgId(*current)) text = kf::com::readClassesDefault(*current + "\\CLSID");
        }
        const auto parsed = text ? GUID::parse(*text) : std::nullopt;
        // Text that is not a valid id gets the same answer as an unknown ProgID.
        if (!parsed) return CO_E_CLASSSTRING;
        *clsid = *parsed;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("CLSIDFromProgID " + std::string(progId));
    }
}

HRESULT ProgIDFromCLSID(const CLSID& clsid, std::string* progId)
{
    if (!progId) return E_INVALIDARG;
    progId->clear();
    try {
        const auto text = kf::com::readClassesDefault(kf::com::classKeyPath(clsid) + "\\ProgID");
        // An empty value counts as none. The version-independent name is not consulted, so a class
        // that has only that one also ends here.
        if (!text || text->empty()) return REGDB_E_CLASSNOTREG;
        *progId = *text;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("ProgIDFromCLSID " + clsid.toString());
    }
}
