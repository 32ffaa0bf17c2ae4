/*
 * Each change is built in the registry below a StagingKey path, then copied to its place.
 * Constructing a StagingKey only picks a path; createChild makes the key, and mergeInto copies
 * what lies below the path, so the child's name becomes the name of the destination key under the
 * parent. The destructor deletes the staging tree on success and when an exception unwinds.
 * copyTreeAtomically needs this detour only when the destination is missing.
 */
#include "settings/TreeTransfer.h"

#include "platform/core/Guid.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "settings/ProductKey.h"

#include <string>

namespace kf::settings {
namespace {

using kf::registry::Key;

// A private key "<bookkeeping>\Staging\{guid}" for one change, removed with everything below it when the
// change is done or has failed.
class StagingKey {
public:
    // A fresh GUID for each object keeps simultaneous changes from mixing their values in one
    // staging key.
    StagingKey() : m_path(std::string(kStoreStateKey) + "\\Staging\\" + GUID::create().toString()) {}
    ~StagingKey()
    {
        // A failure is logged, not thrown, because an exception leaving a destructor ends the
        // program. ERROR_FILE_NOT_FOUND is normal here: no child was created, so the path never
        // existed.
        if (const LONG error = RegDeleteTree(HKEY_CURRENT_USER, m_path.c_str()); error && error != ERROR_FILE_NOT_FOUND)
            kf::core::logWarning("could not remove the staging key " + m_path + ": " + kf::core::messageForWin32(error));
    }
    StagingKey(const StagingKey&) = delete;
    StagingKey& operator=(const StagingKey&) = delete;

    const std::string& path() const { return m_path; }
    // The staging key's child that will become the destination key.
    Key createChild(std::string_view name) const { return Key::create(HKEY_CURRENT_USER, m_path + "\\" + std::string(name)); }
    // Merges the staged child into parent in one transaction.
    void mergeInto(const Key& parent) const { check(RegCopyTree(HKEY_CURRENT_USER, m_path.c_str(), parent.handle()), "merging a staged key"); }

    static void check(LONG error, std::string_view what)
    {
        if (error) kf::core::throwWin32(static_cast<DWORD>(error), what);
    }

private:
    std::string m_path;
};

} // namespace

void writeKeyAtomically(std::string_view parentPath, std::string_view name, const std::vector<kf::registry::Value>& values)
{
    const Key parent = Key::create(HKEY_CURRENT_USER, parentPath);
    const StagingKey staging;
    // Declared after staging, so it is destroyed before the staging tree is deleted.
    Key staged = staging.createChild(name);
    for (const auto& value : values)
        StagingKey::check(RegSetValueEx(staged.handle(), value.name.c_str(), 0, value.type, value.data.data(),
                                        static_cast<DWORD>(value.data.size())),
                          "staging registry value " + value.name);
    staging.mergeInto(parent);
}

bool copyTreeAtomically(std::string_view sourcePath, std::string_view destParentPath, std::string_view destName)
{
    const std::string source(sourcePath);
    const std::string destPath = std::string(destParentPath) + "\\" + std::string(destName);
    if (const auto dest = Key::tryOpen(HKEY_CURRENT_USER, destPath, KEY_ALL_ACCESS)) {
        const LONG error = RegCopyTree(HKEY_CURRENT_USER, source.c_str(), dest->handle());
        // ERROR_KEY_DELETED means another process removed the key between the open and the copy.
        // Any other error throws in check, and success returns true.
        if (error != ERROR_KEY_DELETED) {
            StagingKey::check(error, "copying " + source + " to " + destPath);
            return true;
        }
        // The destination vanished since it was opened: make it anew below.
    }
    const StagingKey staging;
    Key staged = staging.createChild(destName);
    StagingKey::check(RegCopyTree(HKEY_CURRENT_USER, source.c_str(), staged.handle()), "staging a copy of " + source);
    // The parent is created only once the staged copy has succeeded, so a missing source leaves no
    // empty parent behind.
    staging.mergeInto(Key::create(HKEY_CURRENT_USER, destParentPath));
    return false;
}

} // namespace kf::settings
