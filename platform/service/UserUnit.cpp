/*
 * Installs and removes a systemd user unit by writing or deleting its file; systemctl is run only
 * to stop the unit. Both ways build the path through userUnitFolder(), so they meet the same file
 * only under the same root and environment variables. Failures with the file throw, while a failed
 * stop is only logged.
 */
#include "platform/service/UserUnit.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace kf::service {
namespace fs = std::filesystem;

namespace {

std::string environment(const char* name)
{
    // getenv gives null for an unset name, from which no string may be built; callers see unset
    // and empty alike.
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The user's service manager listens on $XDG_RUNTIME_DIR/systemd/private while it runs.
bool hasUserManager()
{
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    std::error_code error;
    // With the error code, a folder that cannot be examined counts as no manager instead of
    // throwing.
    return !runtime.empty() && fs::exists(fs::path(runtime) / "systemd" / "private", error);
}

void stopUnit(const std::string& name)
{
    std::vector<std::string> arguments{"systemctl", "--user", "stop", name};
    // The pointers lead into arguments, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        kf::core::logWarning("cannot run systemctl to stop " + name);
        return;
    }
    int status = 0;
    // A signal can interrupt the wait; without the retry, status would stay 0 and read as success.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) kf::core::logWarning("systemctl --user stop " + name + " failed");
}

} // namespace

fs::path userUnitFolder()
{
    const fs::path root = kf::core::keyfoldRoot();
    if (!root.empty()) return root / "home/.config/systemd/user";
    const std::string config = environment("XDG_CONFIG_HOME");
    // A relative $XDG_CONFIG_HOME is ignored, as the XDG rules ask.
    if (!config.empty() && fs::path(config).is_absolute()) return fs::path(config) / "systemd/user";
    return fs::path(environment("HOME")) / ".config/systemd/user";
}

bool installUserUnit(const UserUnit& unit)
{
    const fs::path file = userUnitFolder() / unit.name;
    std::error_code error;
    // An existing unit is kept even when its content differs from what unit asks for.
    if (fs::exists(file, error)) return false;
    fs::create_directories(file.parent_path(), error);
    if (error) throw kf::core::HResultError(E_FAIL, "cannot create " + file.parent_path().string() + ": " + error.message());
    // A path with blanks is quoted; systemd takes C-style escapes inside the quotes.
    std::string exec = unit.execStart;
    // For example, /opt/my app/d becomes "/opt/my app/d", and a quote or backslash inside gets a
    // backslash before it.
    if (exec.find_first_of(" \t\"\\") != std::string::npos) {
        std::string quoted = "\"";
        for (const char c : exec) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        exec = quoted + "\"";
    }
    const std::string text = "[Unit]\nDescription=" + unit.description +
                             "\n\n[Service]\nType=notify\nExecStart=" + exec +
                             "\nKillMode=process\n\n[Install]\nWantedBy=default.target\n";
    kf::core::writeFileAtomically(file, text);
    return true;
}

void removeUserUnit(const std::string& name)
{
    if (hasUserManager()) stopUnit(name);
    const fs::path file = userUnitFolder() / name;
    std::error_code error;
    // remove() sets no error for a missing file.
    fs::remove(file, error);
    if (error) throw kf::core::HResultError(E_FAIL, "cannot delete " + file.string() + ": " + error.message());
}

} // namespace kf::service
