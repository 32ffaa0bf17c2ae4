#pragma once
// The system's folders on Linux. With KEYFOLD_ROOT set, every folder a process writes lies below it
// (tests and demos never touch the real user's files).
#include <filesystem>
#include <string>

namespace kf::core {

enum class Folder {
    UserAppData,    // $XDG_DATA_HOME/Trevalon/Keyfold 4.0
    MachineData,    // /var/lib/keyfold4: the machine's store, written by root only
    CommonAppData,  // /var/lib/keyfold4/shared: common application data and the shared documents of all
                    // users (group scanner, sticky)
    Temp,           // the user's private 0700 folder: $XDG_RUNTIME_DIR/keyfold4; where the user has no
                    // runtime folder, a fresh folder below $TMPDIR or /tmp whose name is kept in the
                    // user's state folder, so that every program of the user finds the same one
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

// The folder's path; it is not created (but for Temp without a runtime folder, whose name is claimed and
// made on first use). Throws HResultError only then.
std::filesystem::path folderPath(Folder folder);
// The folder's path, created (with its parents) if missing; Temp is created 0700, MachineData and the
// folders made above it 0755. Throws HResultError.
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
