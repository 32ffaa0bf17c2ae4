#include "settings/SettingsBackup.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "settings/TreeTransfer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kf::settings {
namespace {

using kf::registry::Key;

// The registry's change count right after the last completed backup was recorded.
constexpr std::string_view kBackupCountValue = "BackupChangeCount";

// A key path split at its last "\" into parent and name.
std::pair<std::string_view, std::string_view> splitLast(std::string_view path)
{
    const auto cut = path.rfind('\\');
    return {path.substr(0, cut), path.substr(cut + 1)};
}

std::optional<std::uint64_t> lastBackupCount()
{
    const auto state = Key::tryOpen(HKEY_CURRENT_USER, kStoreStateKey);
    if (!state) return std::nullopt;
    const auto text = state->readString(kBackupCountValue);
    if (!text) return std::nullopt;
    const auto count = kf::core::parseInteger(*text);
    if (!count || *count < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*count);
}

void flushUserRegistry()
{
    if (const LONG error = RegFlushKey(HKEY_CURRENT_USER)) kf::core::throwWin32(static_cast<DWORD>(error), "flushing the registry");
}

} // namespace

bool restoreProductKeyIfMissing()
{
    if (Key::tryOpen(HKEY_CURRENT_USER, kProductKey)) return false;
    if (!Key::tryOpen(HKEY_CURRENT_USER, kBackupKey)) return false;
    const auto [parent, name] = splitLast(kProductKey);
    copyTreeAtomically(kBackupKey, parent, name);
    flushUserRegistry();
    kf::core::logWarning("the settings key was missing and has been restored from its backup");
    return true;
}

bool backupProductKey()
{
    if (!Key::tryOpen(HKEY_CURRENT_USER, kProductKey)) return false;
    const std::uint64_t before = kf::registry::changeCounter(HKEY_CURRENT_USER);
    if (lastBackupCount() == before) return false; // nothing was written since: the backup is that tree already
    const auto [parent, name] = splitLast(kBackupKey);
    const bool oneStep = copyTreeAtomically(kProductKey, parent, name);
    // The copy matches the tree as it is now only when it was the single write since `before`; otherwise
    // no count is recorded and the next backup copies again. The recorded count is the one the record
    // itself will leave, so a write by anybody in between makes it stale.
    if (oneStep && kf::registry::changeCounter(HKEY_CURRENT_USER) == before + 1)
        Key::create(HKEY_CURRENT_USER, kStoreStateKey).writeString(kBackupCountValue, std::to_string(before + 2));
    flushUserRegistry();
    return true;
}

} // namespace kf::settings
