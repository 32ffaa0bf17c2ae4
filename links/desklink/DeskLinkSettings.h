#pragma once
// The desktop link's names in the registry: its key below the broker's container, the application
// record, and the values that the transfer and the link's pages share.
namespace kf::desklink {

constexpr const char* kRarevEzovLinkName = "Ridedi RarevEzov";
// Appended to the broker's settings container: the link key.
constexpr const char* kLinkKeySuffix = "\\RuriDidi Applications";

constexpr const char* kDefaultFolderValue = "DefaultFolder";
constexpr const char* kLocationValue = "Location";
constexpr const char* kScanToSelFolderValue = "ScanToSelFolder";
constexpr const char* kExecutablePathValue = "ExecutablePath";
constexpr const char* kSupportedFormatsValue = "SupportedFormats";
constexpr const char* kProfileDefaultFolderValue = "PP_DefaultFolder";
constexpr const char* kProfileScanToSelFolderValue = "PP_ScanToSelFolder";

// The folder made in the Documents folder when none is configured.
constexpr const char* kDefaultFolderName = "Keyfold Docs";
// DeskLink's named event, set once it has loaded.
constexpr const char* kLoadingEventName = "RarevEzovDoneLoadingEvent";

} // namespace kf::desklink
