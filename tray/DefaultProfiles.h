#pragma once
// The steps of the default profile generation (CExeModule::GenerateDefaults): the link list read from the
// link cache, the OCR format mask of the conversion component, one scanner's defaults made from its
// templates or its events updated from them, and the fitting of new scan configurations to the machine.
//
// Every step works through the settings store (a store object per step) and the registry-text import;
// the caller holds the generation's locks. Failures are logged and answered as false (or nothing).
#include "platform/core/Types.h"
#include "settings/DeviceTemplate.h"
#include "settings/ProfileTemplate.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct IKeyfoldConfig;
struct IStream;

namespace kf::tray {

using LinkList = std::vector<kf::settings::TemplateLink>;

// The link signatures of the two pseudo links that follow the link cache's records.
inline constexpr const char* kStillImageLinkId = "KEYFOLD4_INTERNAL:STICLIENT";
inline constexpr const char* kUnknownLinkId = "KEYFOLD4_INTERNAL:UNKNOWN";

// Whether a template's file name (less its extension) may name a scanner's key: UTF-8 of 1 to 255 bytes,
// no "\", "[", "]" or control character, not "." or "..", and none of the product key's own subkeys.
bool isUsableHardwareName(std::string_view name);

// The records of a LINKS stream (396 bytes each) as link list entries, in stream order, followed by the
// still-image and the no-destination pseudo links. A record whose text is not terminated within its
// field or is not UTF-8 is skipped (logged); a short last piece ends the list.
LinkList readLinkRecords(IStream& links);
// The link list of the store's link cache (rebuilt first when refresh); empty, without pseudo links, when
// the cache or its LINKS stream cannot be had.
LinkList readLinkList(IKeyfoldConfig& store, bool refresh);

// The conversion component's format mask: 0 when the component cannot be created, nothing when it
// exists but its query fails.
std::optional<DWORD> GetOcrFormatMask();

// The template of scanners without one of their own, in the profiles folder.
inline constexpr const char* kDeviceTemplateFile = "Generic.kfg";

// One scanner's defaults from the generic template "Keyfold.kf4" and its own "<hardware>.kf" in
// profiles, or, for a scanner without its own and with a device description, the text that
// "Generic.kfg" makes for the device: expanded with the link list, then imported below root (updateOnly
// false) followed by the adjustments of the new configurations, or used to update the scanner's events
// (updateOnly true, for scanners with a template of their own). isMailClientInstalled answers whether an e-mail program is installed (asked when a
// template needs it). False when a template cannot be read or made, the expansion or the format query
// fails, or the import fails.
bool GenerateScannerDefaults(const std::filesystem::path& profiles, const std::string& root,
                             const std::string& linkProfiles, const std::string& hardware, const LinkList& links,
                             bool updateOnly, const std::function<bool()>& isMailClientInstalled,
                             const kf::settings::DeviceDescription* device = nullptr);
// The scanner's own template "<hardware>.kf" in profiles, its extension in any case; empty when there is
// none.
std::filesystem::path scannerTemplateFile(const std::filesystem::path& profiles, const std::string& hardware);

// Updates every event of hardware that the user never edited from its section of the expanded text: the
// Link and Transfer values given there replace the event's when either differs. False when the store or
// the events cannot be had.
bool UpdateDefaultEvents(std::string_view text, const std::string& hardware);

// On a metric locale, moves events that use a U.S. paper size to the best matching metric configuration.
// Records the locale's answer as the module's metric flag.
void AdaptDefaultsToMetricPaper(const std::string& hardware);

} // namespace kf::tray
