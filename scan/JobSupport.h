#pragma once
// Small routines of the scan process that several job steps share: the temp-folder space check, the
// paper-size lookup, the scanner's current gamma, a gamma table out of registry-export text, the driver
// version check; and the job utilities: USB ids, test mode, the page-file tokens.
#include "interfaces/IKFTDevice.h"
#include "interfaces/ScanInfo.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Time.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::scan {

// Free bytes for the user on the file system of a folder; nothing when it cannot be asked.
using FreeSpaceSource = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
// The file system's answer for the folder.
FreeSpaceSource systemFreeSpace();

// S_OK, or E_OUTOFMEMORY when the temporary folder's file system has no free bytes or fewer than five
// times the record's page bytes. A failing query passes.
HRESULT CheckTempSpace(const _KFSCANINFO* record, const FreeSpaceSource& freeSpace = systemFreeSpace());

struct PaperLimits {
    bool checkMinimum = false;
    bool idCards = false;
    LONG minimumWidth = 0, minimumHeight = 0;
    LONG maximumWidth = 0, maximumHeight = 0;
    LONG width = 0, height = 0; // the page, thousandths of an inch
};
// The name of the paper the page matches ("Custom" when none) and whether it is a metric size.
void FindPaperSize(const PaperLimits& limits, std::string& name, bool& metric);

// The scanner's stored current gamma; 0 when none.
DWORD ReadCurrentGamma(std::string_view hardwareName);
// Stores the gamma under the device's name text and frees the record's tone table (the task-memory block
// in addresses.Value), whether or not the store worked.
void WriteCurrentGamma(IKFTDevice* device, KFSCANADDRESSES& addresses, DWORD gamma);

// The bytes of the "Gamma - <gamma>" value line of registry-export text; nothing when there is none.
std::optional<std::vector<std::uint8_t>> ReadGammaFromRegText(std::string_view text, int gamma);

// The one partner model whose driver must be recent enough before a job takes the device's compressed
// pages directly, and the file name of its driver library in the folder "<program folder>/<model>".
struct PartnerDriver {
    std::string_view model;
    std::string_view library;
};
inline constexpr PartnerDriver kPartnerDriver{"Trevalon Velkin QM 640", "libtrvqm640.so"};

// Whether the device's driver is newer than version. Every device but the partner model passes. The
// partner's driver library carries its version in its real name, the link's target
// ("libtrvqm640.so.4.0.9.912"); a library that is missing or names no version fails the check (logged).
bool DriverVersionAtLeast(IKFTDevice* device, std::string_view version,
                          const std::filesystem::path& programFolder = kf::core::programFolder());
// Whether version is newer than than: dotted versions compared as numbers field by field, with ", " and
// "," read as "." (file versions are written "4, 0, 9, 912"). False when either is no version.
bool VersionNewer(std::string_view version, std::string_view than);

// "VVVV:PPPP" of the imaging device whose name starts with the model text; empty when unknown.
std::string GetVidPid(std::string_view model);

struct TestMode {
    DWORD mode = 0;
    DWORD feedCount = 0;
};
// "TestMode" and "FeedCount" under the scanner's hardware name.
TestMode ReadTestMode(std::string_view hardwareName);
// Writes "Status" under the friendly name's key when the test mode is on and the key exists.
void WriteTestStatus(DWORD testMode, std::string_view friendlyName, std::string_view text);

// Ends the OCR programs (OCR applications' automation servers, the OCR engine's host) that this job's
// process started and that keep the page worker waiting: SIGTERM, then SIGKILL after a grace of two
// seconds. Answers whether one was ended. Never throws.
bool EndStrayOcrProgram();

// The date and time tokens' text: the moment (seconds since the epoch) as local time in the user's time
// locale; empty for a missing format, an unconvertible time or a text over 127 characters.
inline std::string FormatTime(std::int64_t timeValue, const char* format) { return kf::core::formatTime(timeValue, format); }

// Replaces "{Mode}" and "{Size}" in the name template from the BMP page file's headers.
void ExpandPageFileTokens(const std::filesystem::path& pageFile, const PaperLimits& deviceLimits, std::string& nameTemplate);

} // namespace kf::scan
