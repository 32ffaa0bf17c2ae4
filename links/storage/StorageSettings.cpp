/*
 * Turns registry values below HKEY_CURRENT_USER into the list of folder link destinations.
 * LoadStorageSettings builds the storage entry and, given a recorder, a CD entry copied from it,
 * then writes location and name back. ReadStorageSettings lays a profile's values over an entry,
 * while relocateDefaultArchive moves a stale default location to the current user's documents.
 * Registry exceptions caught here become log warnings, so one failing destination does not take
 * the other with it.
 */
#include "links/storage/StorageSettings.h"

#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "shared/Directories.h"
#include "shared/ResourceStrings.h"

#include <stdexcept>

namespace kf::links::storage {
namespace {

using kf::registry::Key;

// A location is read whole: cut to a fixed length it would name another folder.
std::optional<std::string> readLocation(const Key& key) { return key.readString("kfStorage_Location"); }

// Writes a text value only when it differs: every write makes the store back itself up.
void writeIfChanged(Key& key, std::string_view name, std::string_view text)
{
    // The type is compared too: a number stored under the same name counts as different and is
    // replaced by text, as is a missing value.
    const auto stored = key.readValue(name);
    if (stored && stored->type == REG_SZ && stored->text() == text) return;
    key.writeString(name, text);
}

std::string cdEntryName(const std::string& address)
{
    std::string name = kf::shared::LoadResourceString(1007) + address;
    // The prefix "Burn to CD-ROM  " takes 16 bytes, so an address of up to 31 bytes passes uncut;
    // a longer one goes through a 48-byte field that keeps room for the terminator.
    if (name.size() <= kMaxLinkNameBytes) return name;
    char field[kMaxLinkNameBytes + 1];
    kf::core::copyToFieldTruncated(field, sizeof field, name);
    return kf::core::fieldText(field);
}

} // namespace

std::string defaultArchiveFolder()
{
    // Creates the documents folder when needed but not the archive below it. Exceptions also end
    // as an empty string, which callers must test for.
    try {
        const std::filesystem::path documents = kf::core::folderPath(kf::core::Folder::Documents);
        if (documents.empty() || !kf::shared::CreateDirectoryPath(documents.string())) return {};
        return (documents / kDefaultArchiveName).string();
    } catch (...) {
        return {};
    }
}

std::vector<StorageLinkEntry> LoadStorageSettings(std::string_view container, const std::optional<CdRecorder>& recorder)
{
    std::vector<StorageLinkEntry> entries;
    std::optional<Key> storage;
    try {
        storage = Key::create(HKEY_CURRENT_USER, std::string(container) + "\\Storage");
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("Storage: no settings key, no destination: ") + e.what());
        return entries;
    }
    StorageLinkEntry entry;
    if (auto layout = storage->readString("kfStorage_SelectedLayout")) {
        if (layout->size() > 260) layout->resize(260);
        entry.Layout = layoutFromText(*layout, entry.Layout);
    }
    // An absent value compares unequal to kNoticeOff, so the notice stays on.
    if (storage->readDword("kfStorage_NotifyReadyToBurn5inch") == kNoticeOff) entry.NotifyReadyToBurn5inch = false;

    try {
        Key key = Key::create(storage->handle(), "Storage");
        StorageLinkEntry stored = entry;
        stored.Name = kf::shared::LoadResourceString(1008);
        stored.IconId = 201;
        // A stored location is taken as it is, without creating its folder; only the default
        // archive is created here.
        if (auto location = readLocation(key)) {
            stored.Location = *location;
        } else {
            stored.Location = defaultArchiveFolder();
            if (!stored.Location.empty()) kf::shared::CreateDirectoryPath(stored.Location);
        }
        stored.OpenFolder = key.readDword("kfStorage_OpenFolder") == 1u;
        entries.push_back(stored);
        writeIfChanged(key, "kfStorage_Location", stored.Location);
        writeIfChanged(key, "kfStorage_name", stored.Name);
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("Storage: storage destination left out: ") + e.what());
    }

    if (!recorder) return entries;
    try {
        Key key = Key::create(storage->handle(), "CDROM");
        // Checked before the entry is added, so a staging folder that cannot be created leaves no
        // CD destination in the list.
        if (!kf::shared::CreateDirectoryPath(recorder->stagingFolder))
            throw std::runtime_error("no CD staging folder " + recorder->stagingFolder);
        // The CD entry inherits layout, notice and open-folder switch from the storage entry, or
        // just the first two when that entry failed.
        StorageLinkEntry cd = entries.empty() ? entry : entries.front();
        cd.Name = cdEntryName(recorder->address);
        cd.IconId = 202;
        cd.Location = recorder->stagingFolder;
        cd.IsCdEntry = true;
        entries.push_back(cd);
        writeIfChanged(key, "kfStorage_Location", cd.Location);
        writeIfChanged(key, "kfStorage_name", cd.Name);
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("Storage: CD destination left out: ") + e.what());
    }
    return entries;
}

void ReadStorageSettings(StorageLinkEntry& entry, std::string_view profileKey)
{
    const auto key = Key::tryOpen(HKEY_CURRENT_USER, profileKey);
    if (!key) return;
    if (auto layout = key->readString("kfStorage_SelectedLayout")) entry.Layout = layoutFromText(*layout, entry.Layout);
    if (auto location = readLocation(*key)) entry.Location = *location;
    // Unlike layout and location, a missing switch does not keep the entry's earlier value: it
    // becomes false.
    entry.OpenFolder = key->readDword("kfStorage_OpenFolder") == 1u;
}

bool relocateDefaultArchive(StorageLinkEntry& entry)
{
    const std::string archive = defaultArchiveFolder();
    if (archive.empty()) return false;
    const std::string_view name = kDefaultArchiveName;
    const std::string& location = entry.Location;
    // The length test comes first because the subtraction would wrap for a shorter location; it
    // also rejects the bare 18-character name.
    if (location.size() <= name.size() || location.compare(location.size() - name.size(), name.size(), name) != 0)
        return false;
    // Two spellings are two folders here: the comparison keeps letter case.
    if (archive == location) return false;
    try {
        Key::create(HKEY_CURRENT_USER, kGlobalStorageKey).writeString("kfStorage_Location", archive);
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("Storage: relocated archive not recorded: ") + e.what());
    }
    // The entry moves even when the registry write failed, so this run still uses the new folder.
    entry.Location = archive;
    return true;
}

} // namespace kf::links::storage
