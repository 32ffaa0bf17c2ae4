#pragma once
// The VirtualReScan engine's scanner profiles: the names under which the engine and its profile files know
// a scanner model, and the installation of the profile the product delivers for a model ("<model>.xml" in
// the Profiles folder) into the engine's folder "Zezir/Vrs/Scanner Settings" of the common application
// data. The tray program (when a scanner becomes the default one) and the scan process (before a scan with
// the engine) both install through installVrsProfile.
#include "shared/VrsScannerAliases.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kf::shared {

// The model name of a device name: the text before " #" (the instance number), else the whole name.
std::string vrsModelName(std::string_view deviceName);

// The name the engine is told and the name of the model's profile files. Both are the model name, except
// for the aliased models: the engine knows them by their reported name, and where that name is the model
// name less the blank before its number, the profile files take it too.
struct VrsScannerNames {
    std::string engine;
    std::string profile;
};
VrsScannerNames vrsScannerNames(const std::string& model);

// The engine's folder of installed scanner profiles.
std::filesystem::path vrsScannerSettingsFolder();

enum class VrsProfileInstall {
    None,       // nothing to install, or the installed profile is kept
    Updated,    // the installed profile was replaced
    Installed,  // a missing profile was installed
};

// Installs or refreshes the engine's profile "<profileName>.xml" from productFolder. A product profile
// whose MajorMinor attribute (the engine version it is made for) is not older than engineVersion, compared
// as dotted versions, loses the attribute and replaces an installed profile; a missing profile is
// installed, as the product file stands when it carries no such attribute or an older one. A version that
// is no dotted version counts as older. Files are written through companion files.
// Throws HResultError on a profile name that is no plain file name and on file errors.
VrsProfileInstall installVrsProfile(const std::filesystem::path& productFolder, const std::string& profileName,
                                    const std::optional<std::string>& engineVersion);

} // namespace kf::shared
