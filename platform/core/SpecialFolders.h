#pragma once
// The system's folders on Linux. With KEYFOLD_ROOT set, every folder a process writes lies below it
// (tests and demos never touch the real user's files).
#include <filesystem>
#include <string>

namespace kf::core {

enum class Folder {
    UserAppData,    // $XDG_DATA_HOME/Trevalon/Keyfold 4.0
    CommonAppData,  // /var/lib/keyfold4 (also the shared documents of all users)
    Temp,           // a private 0700 folder of this user below $TMPDIR or /tmp
    Logs,           // $XDG_STATE_HOME/keyfold4
    Documents,      // XDG_DOCUMENTS_DIR, else ~/Documents
    Pictures,       // XDG_PICTURES_DIR, else ~/Pictures
    InstallPrograms,// <prefix>/lib/keyfold4: programs and plug-in modules
    InstallData,    // <prefix>/share/keyfold4
    Profiles,       // <prefix>/share/keyfold4/Profiles
    Help,           // <prefix>/share/keyfold4/Help
    Runtime,        // $XDG_RUNTIME_DIR (else /run/user/<uid>): the user's sockets
    Home,           // the user's home folder: $HOME, else the password entry's
};

// The folder's path; it is not created.
std::filesystem::path folderPath(Folder folder);
// The folder's path, created (with its parents) if missing; Temp is created 0700. Throws HResultError.
std::filesystem::path ensureFolder(Folder folder);

// The KEYFOLD_ROOT in effect, or empty.
std::filesystem::path keyfoldRoot();
// The installation prefix: the folder above the program folder (<prefix>/lib/keyfold4) that holds the
// running program or this library, in an installation as in the build tree's stage; else the prefix the
// build was configured with.
std::filesystem::path installPrefix();

// The folder holding the running program, and the folder of the module that holds the given address.
std::filesystem::path programFolder();
std::filesystem::path moduleFolder(const void* addressInModule);
std::filesystem::path modulePath(const void* addressInModule);

} // namespace kf::core
