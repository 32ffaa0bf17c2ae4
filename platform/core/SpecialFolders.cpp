#include "platform/core/SpecialFolders.h"

#include "platform/core/HResult.h"
#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef KF_PROGRAMS_SUBDIR
#define KF_PROGRAMS_SUBDIR "lib/keyfold4"
#endif
#ifndef KF_DATA_SUBDIR
#define KF_DATA_SUBDIR "share/keyfold4"
#endif
#ifndef KF_INSTALL_PREFIX
#define KF_INSTALL_PREFIX "/usr"
#endif

namespace fs = std::filesystem;

namespace kf::core {
namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path homeFolder()
{
    if (auto home = environment("HOME"); !home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return "/";
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback below home.
fs::path xdgFolder(const char* variable, const char* fallback)
{
    const fs::path value = environment(variable);
    return value.is_absolute() ? value : homeFolder() / fallback;
}

// A user folder of the XDG user-dirs list (XDG_DOCUMENTS_DIR, XDG_PICTURES_DIR): the variable from the
// environment or from user-dirs.dirs, else the fallback below home.
fs::path userDirsFolder(std::string_view variable, const char* fallback)
{
    std::string value = environment(std::string(variable).c_str());
    if (value.empty()) {
        std::error_code ec;
        const fs::path dirs = xdgFolder("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs";
        if (fs::exists(dirs, ec)) {
            // The file is shell syntax without sections: KEY="value"
            const std::string text = [&] {
                try { return readFile(dirs); } catch (...) { return std::string(); }
            }();
            const std::string key = std::string(variable) + "=";
            for (const auto& line : split(text, '\n')) {
                const std::string_view l = trim(line);
                if (l.rfind(key, 0) != 0) continue;
                std::string_view v = l.substr(key.size());
                if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
                value = std::string(v);
                if (value.rfind("$HOME", 0) == 0) value = homeFolder().string() + value.substr(5);
            }
        }
    }
    return fs::path(value).is_absolute() ? fs::path(value) : homeFolder() / fallback;
}

// The prefix of an installation whose program folder is folder: folder less the program folder's relative
// path at its end; empty when folder does not end in it.
fs::path prefixOfProgramFolder(fs::path folder)
{
    const fs::path relative(KF_PROGRAMS_SUBDIR);
    std::vector<fs::path> steps(relative.begin(), relative.end());
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (folder.filename() != *step) return {};
        folder = folder.parent_path();
    }
    return folder;
}

fs::path tempBase()
{
    const fs::path value = environment("TMPDIR");
    return value.is_absolute() ? value : fs::path("/tmp");
}

} // namespace

fs::path keyfoldRoot()
{
    const fs::path root = environment("KEYFOLD_ROOT");
    return root.empty() ? fs::path() : fs::absolute(root);
}

fs::path installPrefix()
{
    // The program's and this library's files stay where they are while the process runs, so the prefix
    // is found once: every installation folder is resolved through it, some on each object creation.
    // The build tree's stage has the installation's layout, so both are found the same way.
    static const fs::path prefix = [] {
        if (fs::path found = prefixOfProgramFolder(programFolder()); !found.empty()) return found;
        const fs::path module = moduleFolder(reinterpret_cast<const void*>(&installPrefix));
        if (fs::path found = prefixOfProgramFolder(module); !found.empty()) return found;
        return fs::path(KF_INSTALL_PREFIX);
    }();
    return prefix;
}

fs::path folderPath(Folder folder)
{
    const fs::path root = keyfoldRoot();
    const bool rooted = !root.empty();
    switch (folder) {
    case Folder::UserAppData:
        return (rooted ? root / "home/.local/share" : xdgFolder("XDG_DATA_HOME", ".local/share")) / "Trevalon" / "Keyfold 4.0";
    case Folder::CommonAppData:
        return rooted ? root / "var/lib/keyfold4" : fs::path("/var/lib/keyfold4");
    case Folder::Temp:
        return (rooted ? root / "tmp" : tempBase()) / ("keyfold4-" + std::to_string(getuid()));
    case Folder::Logs:
        return (rooted ? root / "home/.local/state" : xdgFolder("XDG_STATE_HOME", ".local/state")) / "keyfold4";
    case Folder::Home:
        return rooted ? root / "home" : homeFolder();
    case Folder::Documents:
        return rooted ? root / "home/Documents" : userDirsFolder("XDG_DOCUMENTS_DIR", "Documents");
    case Folder::Pictures:
        return rooted ? root / "home/Pictures" : userDirsFolder("XDG_PICTURES_DIR", "Pictures");
    case Folder::InstallPrograms:
        return installPrefix() / KF_PROGRAMS_SUBDIR;
    case Folder::InstallData:
        return installPrefix() / KF_DATA_SUBDIR;
    case Folder::Profiles:
        return installPrefix() / KF_DATA_SUBDIR / "Profiles";
    case Folder::Help:
        return installPrefix() / KF_DATA_SUBDIR / "Help";
    case Folder::Runtime: {
        if (rooted) return root / "run";
        const fs::path value = environment("XDG_RUNTIME_DIR");
        return value.is_absolute() ? value : fs::path("/run/user") / std::to_string(getuid());
    }
    }
    return {};
}

fs::path ensureFolder(Folder folder)
{
    const fs::path path = folderPath(folder);
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw HResultError(hresultFromErrno(ec.value()), "cannot create folder " + path.string());
    if (folder == Folder::Temp) {
        // The private temp folder must be ours and closed to others: a folder planted by someone else
        // in a shared /tmp is refused rather than used.
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0) throwErrno(errno, "stat " + path.string());
        if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
            throw HResultError(E_ACCESSDENIED, "temporary folder is not owned by this user: " + path.string());
        if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0) throwErrno(errno, "chmod " + path.string());
    }
    return path;
}

fs::path programFolder()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

fs::path modulePath(const void* addressInModule)
{
    Dl_info info{};
    if (dladdr(addressInModule, &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    const fs::path path = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path(info.dli_fname) : path;
}

fs::path moduleFolder(const void* addressInModule) { return modulePath(addressInModule).parent_path(); }

} // namespace kf::core
