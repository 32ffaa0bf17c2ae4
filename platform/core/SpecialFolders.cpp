#include "platform/core/SpecialFolders.h"

#include "platform/core/HResult.h"
#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <optional>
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

fs::path runtimeFolder()
{
    const fs::path value = environment("XDG_RUNTIME_DIR");
    return value.is_absolute() ? value : fs::path("/run/user") / std::to_string(getuid());
}

// Whether path is a folder of this user that nobody else may enter; a symbolic link is not followed.
bool isPrivateFolder(const fs::path& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// The folder named by the record file, when the file holds an absolute path.
std::optional<fs::path> readRecordedFolder(const fs::path& record)
{
    std::string text;
    try {
        text = readFile(record);
    } catch (const HResultError&) {
        return std::nullopt;
    }
    const fs::path folder(std::string(trim(text)));
    if (!folder.is_absolute()) return std::nullopt;
    return folder;
}

// Without a runtime folder the private temp folder is a fresh mkdtemp name in the shared temp folder: a
// name another account made first can never be ours. The name is kept in the user's own state folder, so
// every program of the user finds the same folder; a record whose folder is gone (a cleared /tmp) or is no
// longer this user's private folder is replaced by a new one. The first program to record its folder wins.
fs::path recordedTempFolder()
{
    const fs::path stateFolder = xdgFolder("XDG_STATE_HOME", ".local/state") / "keyfold4";
    const fs::path record = stateFolder / "temp-folder";
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto recorded = readRecordedFolder(record);
        if (recorded && isPrivateFolder(*recorded)) return *recorded;
        std::error_code ec;
        fs::create_directories(stateFolder, ec);
        if (ec) throw HResultError(hresultFromErrno(ec.value()), "cannot create folder " + stateFolder.string());
        std::string made = (tempBase() / "keyfold4-XXXXXX").string();
        if (!::mkdtemp(made.data())) throwErrno(errno, "cannot create a temporary folder in " + tempBase().string());
        try {
            CompanionFile file(record);
            file.write(made + "\n");
            if (fs::exists(fs::symlink_status(record, ec))) file.commit();
            else file.commitNoReplace();
        } catch (const HResultError& error) {
            if (error.hresult() != HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) {
                ::rmdir(made.c_str());
                throw;
            }
        }
        if (readRecordedFolder(record) == fs::path(made)) return made;
        ::rmdir(made.c_str());   // another program recorded its folder first
    }
    throw HResultError(E_FAIL, "no private temporary folder could be recorded in " + record.string());
}

// Makes the missing folders of path with mode (less the umask), one step at a time.
void makeFolders(const fs::path& path, mode_t mode)
{
    fs::path step;
    for (const auto& part : path) {
        step /= part;
        if (::mkdir(step.c_str(), mode) != 0 && errno != EEXIST) throwErrno(errno, "cannot create folder " + step.string());
    }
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
    case Folder::MachineData:
        return rooted ? root / "var/lib/keyfold4" : fs::path("/var/lib/keyfold4");
    case Folder::CommonAppData:
        return folderPath(Folder::MachineData) / "shared";
    case Folder::Temp: {
        if (rooted) return root / "tmp" / "keyfold4";
        const fs::path runtime = runtimeFolder();
        return isPrivateFolder(runtime) ? runtime / "keyfold4" : recordedTempFolder();
    }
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
        return rooted ? root / "run" : runtimeFolder();
    }
    }
    return {};
}

fs::path ensureFolder(Folder folder)
{
    const fs::path path = folderPath(folder);
    if (folder == Folder::MachineData || folder == Folder::CommonAppData) {
        // Only its owner may write the machine's folder, whatever the umask.
        makeFolders(folderPath(Folder::MachineData), 0755);
        if (folder == Folder::MachineData) return path;
    }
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
