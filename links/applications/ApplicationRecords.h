#pragma once
// The application records of the image application link: one registry key per application below the
// link's settings key, read into memory, the records detection adds for the applications it finds, and the
// link's two bitmap options kept in the same key.
#include "links/applications/KnownApplications.h"
#include "links/applications/PictureHandoff.h"
#include "platform/core/HResult.h"
#include "platform/core/Types.h"

#include <span>
#include <string>
#include <vector>

namespace kf::registry {
class Key;
}

namespace kf::applications {

// At most this many records are held; detection adds none past it.
constexpr std::size_t kMaxApplicationRecords = 50;
// The link's settings key below the link broker's container.
constexpr const char* kPictureSettingsSubkey = "\\Simple Images";
// The value that switches an option on; any other DWORD is off.
constexpr DWORD kOptionOn = 0x77;

// One application as the link holds it. A text longer than its field (in bytes) reads as empty, a missing
// value as 0 or empty; the DWORDs are read whatever their stored type.
struct ApplicationRecord {
    std::string ExecutablePath;    // at most 259: the program, or its desktop entry file
    std::string SupportedFormats;  // at most 129: "BMP,JPG,..."
    std::string Invokeparam2;      // at most 129: the DDE service and topic, or the rundll32 program
    std::string Invokeparam1;      // at most 129: the DDE command, or the rundll32 entry point
    LONG SupportStacks = 0;        // nonzero: all of a job's files in one start
    LONG PresentationID = 0;
    LONG SimpleInvoke = 0;         // 1: the files go on the program's command line
    LONG CustomLink = 0;           // 1: added by the user
    LONG DDEInvoke = 0;            // 1: the files go as DDE commands
    std::string Name;              // at most 63: the key's name, the link position's name
};

// The records below the open settings key, in key name order, at most kMaxApplicationRecords; a subkey
// that cannot be read is skipped.
std::vector<ApplicationRecord> readApplicationRecords(const kf::registry::Key& settingsKey);

// Adds a record for each found application that no loaded record names (names compare without regard to
// case, as the registry's key names do, so that a user's own record is never overwritten), until
// kMaxApplicationRecords are held. Only values that differ from the stored ones are written, so that a
// detection that finds nothing new leaves the store as it was. A record that cannot be written is skipped
// with a warning.
void CreateDefaultApplications(kf::registry::Key& settingsKey, const std::vector<ApplicationRecord>& loaded,
                               std::span<const FoundApplication> found);

// Reads the records of the settings key at settingsKeyPath (below HKEY_CURRENT_USER, created when
// missing) into records; with detect, first adds the installed known applications and then reads again.
// S_OK; when the key cannot be opened the records stay as they were.
HRESULT LoadApplications(const std::string& settingsKeyPath, bool detect, std::vector<ApplicationRecord>& records);

// Reads UseScreenDpi and ConvertToJpeg: on for a REG_DWORD 0x77, off for any other REG_DWORD; a missing
// value, one of another type or a key that cannot be opened leaves its option as it was.
void LoadLinkOptions(const std::string& settingsKeyPath, BitmapOptions& options);

} // namespace kf::applications
