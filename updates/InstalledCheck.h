#pragma once
// IsInstalled's checks: whether a file or a Debian package is present, and whether it is new enough.
#include <filesystem>
#include <string>
#include <string_view>

namespace kf::updates {

// Status codes of IsInstalled and DownloadandInstall (the names update pages print).
enum KFINSTALL : long {
    KFINSTALL_NOTFOUND = 1,
    KFINSTALL_FOUND = 2,
    KFINSTALL_FOUND_OLD = 3,
    KFINSTALL_NOTIMPL = 4,
    KFINSTALL_WRONGPARM = 5,
};

// The folders the template macros name and the installation the checks know.
struct InstallContext {
    std::filesystem::path root;          // "<root>": the folder of the Updates module
    std::filesystem::path sys = "/usr/lib";
    std::filesystem::path win = "/usr";
    std::filesystem::path installPrefix; // files below it carry projectVersion
    std::string projectVersion;
};

// The context of this installation: the module's folder, the install prefix and the build's version.
InstallContext installContext(const std::filesystem::path& moduleFolder);
// The template with "<root>", "<win>" and "<sys>" (in any letter case) replaced by the context's
// folders; the rest keeps its case.
std::string expandTemplate(std::string_view pathTemplate, const InstallContext& context);
// IsInstalled(type, progid, version): types 1 to 3 check a file template, type 4 a Debian package.
long isInstalled(long type, std::string_view progid, std::string_view version, const InstallContext& context);
// The version of a present regular file: the project's below the installation prefix, else the upstream
// version of the Debian package owning it; "" when neither is known.
std::string fileVersion(const std::filesystem::path& file, const InstallContext& context);

} // namespace kf::updates
