#pragma once
// The folder link's destinations and the settings they are built from: the global values below the
// broker's container and the per-configuration values of a link profile.
#include "links/storage/StorageLayout.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::links::storage {

// One destination of the folder link.
struct StorageLinkEntry {
    std::string NativeExtensions = "BMP,TIF,GIF,PNG,JPG,JP2,TXT,DOC,CSV,PDF,SPDF,IPDF,XLS,RTF,HTML";
    std::string Name;
    int IconId = 0;
    int AcceptAll = 1, AcceptStack = 1, Image_TIFF_G4 = 1, Image_JPEG = 1, Image_GIF = 1, Text_HTML = 1,
        Text_ASCII = 1, Text_RTL = 1;
    std::string Location;
    StorageLayout Layout = STORAGELAYOUT_TYPE;
    bool NotifyReadyToBurn5inch = true;
    bool IsCdEntry = false;
    bool OpenFolder = false;
};

// A CD recorder that the burner found, and the folder where files wait for it.
struct CdRecorder {
    std::string address;
    std::string stagingFolder;
};

inline constexpr unsigned long kFolderLinkIdBase = 0xB0000;
inline constexpr const char* kDefaultArchiveName = "My Keyfold Archive";
// The notice is on for every value but this one (the pages write it for off).
inline constexpr unsigned long kNoticeOff = 153;
// The capacity notice's "Burn to CD-ROM  " name plus the recorder's address fits the link cache's name.
inline constexpr std::size_t kMaxLinkNameBytes = 47;
// The global storage key, known by its fixed path.
inline constexpr std::string_view kGlobalStorageKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Storage\\Storage";

// My Documents joined with "My Keyfold Archive"; empty when My Documents cannot be had.
std::string defaultArchiveFolder();

// Builds the destinations from the settings below container (a path below HKEY_CURRENT_USER): the storage
// entry, then the CD entry when a recorder is given. Creates the keys it needs and the default archive
// folder; writes each entry's location and name back only when they changed. A key that cannot be
// created leaves its entry out.
std::vector<StorageLinkEntry> LoadStorageSettings(std::string_view container, const std::optional<CdRecorder>& recorder);

// The per-configuration overlay: layout, location and open-folder switch from the link profile key
// (below HKEY_CURRENT_USER); nothing changes when the key does not exist.
void ReadStorageSettings(StorageLinkEntry& entry, std::string_view profileKey);

// The relocation of the default archive: a location that ends in "My Keyfold Archive" (exact case) below
// a folder other than the user's My Documents becomes My Documents' "My Keyfold Archive", written into the
// global storage key. Answers whether the location changed.
bool relocateDefaultArchive(StorageLinkEntry& entry);

} // namespace kf::links::storage
