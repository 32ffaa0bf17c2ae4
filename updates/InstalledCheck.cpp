/*
 * Tells whether a component is installed and recent enough, answering with a KFINSTALL code.
 * isInstalled picks the way by type: a file found through a path template, or a Debian package by
 * name. For a file, the template's macros are filled from the InstallContext, the first match is
 * taken and its version is worked out from its place or its owning package. Both ways end in the
 * same comparison with the wanted version.
 */
#include "updates/InstalledCheck.h"

#include "platform/core/SpecialFolders.h"
#include "updates/UpdateVersion.h"

#include <glob.h>
#include <sys/stat.h>

#ifndef KF_PROJECT_VERSION
#define KF_PROJECT_VERSION ""
#endif

namespace kf::updates {
namespace {

// Changes ASCII letters only and keeps the length, so a position found in the result is valid in
// the original text.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The first regular file the pattern names (wildcards allowed), or "".
std::string findFile(const std::string& pattern)
{
    glob_t found{};
    std::string first;
    // Unsorted, so with several matches it is not defined which one comes first.
    if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            struct stat info{};
            // stat follows links, so a link to a regular file counts while a folder is passed
            // over.
            if (::stat(found.gl_pathv[i], &info) == 0 && S_ISREG(info.st_mode)) {
                first = found.gl_pathv[i];
                break;
            }
        }
    }
    ::globfree(&found);
    return first;
}

bool isBelow(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    if (folder.empty()) return false;
    std::error_code error;
    const auto real = std::filesystem::weakly_canonical(path, error);
    const auto base = std::filesystem::weakly_canonical(folder, error);
    if (error) return false;
    // Compares whole path components, and the base must be used up: /opt/kf2/a is not below
    // /opt/kf, as "kf2" differs from "kf". The folder itself counts as below.
    const auto [end, _] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    return end == base.end();
}

long compareResult(std::string_view present, std::string_view wanted)
{
    return compareDottedVersions(present, wanted) < 0 ? KFINSTALL_FOUND_OLD : KFINSTALL_FOUND;
}

} // namespace

InstallContext installContext(const std::filesystem::path& moduleFolder)
{
    InstallContext context;
    context.root = moduleFolder;
    context.installPrefix = kf::core::installPrefix();
    context.projectVersion = KF_PROJECT_VERSION;
    return context;
}

std::string expandTemplate(std::string_view pathTemplate, const InstallContext& context)
{
    // Only the macros are matched without regard to case: the rest of a Linux path is case-sensitive.
    const std::pair<std::string_view, std::string> macros[] = {
        {"<root>", context.root.string()}, {"<win>", context.win.string()}, {"<sys>", context.sys.string()}};
    std::string text(pathTemplate);
    for (const auto& [macro, folder] : macros) {
        for (std::size_t at = 0;;) {
            at = lower(text).find(macro, at);
            if (at == std::string::npos) break;
            text.replace(at, macro.size(), folder);
            // Skips the inserted folder, so a folder name that contains the macro can't make the
            // loop endless.
            at += folder.size();
        }
    }
    return text;
}

std::string fileVersion(const std::filesystem::path& file, const InstallContext& context)
{
    // Files under the install prefix take the project's version, with no package query.
    if (!context.projectVersion.empty() && isBelow(file, context.installPrefix)) return context.projectVersion;
    const auto package = owningPackage(file.string());
    if (!package) return {};
    return upstreamVersion(installedPackageVersion(*package));
}

long isInstalled(long type, std::string_view progid, std::string_view version, const InstallContext& context)
{
    switch (type) {
    case 1:
    case 2:
    case 3: {
        const std::string file = findFile(expandTemplate(progid, context));
        if (file.empty()) return KFINSTALL_NOTFOUND;
        if (type == 1) return KFINSTALL_FOUND;
        const std::string present = fileVersion(file, context);
        // A file without a readable version counts as not found, even though it exists; only type
        // 1 is content with existence.
        if (versionNumbers(present).empty()) return KFINSTALL_NOTFOUND;
        return compareResult(present, version);
    }
    case 4: {
        // Here progid is a package name, and it is checked before the package query sees it.
        if (!isDebianPackageName(progid)) return KFINSTALL_NOTFOUND;
        const std::string present = upstreamVersion(installedPackageVersion(progid));
        if (versionNumbers(present).empty()) return KFINSTALL_NOTFOUND;
        return compareResult(present, version);
    }
    default: return KFINSTALL_WRONGPARM;
    }
}

} // namespace kf::updates
