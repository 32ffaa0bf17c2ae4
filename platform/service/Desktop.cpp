#include "platform/service/Desktop.h"

#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/service/SessionWatch.h"

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kf::service {
namespace {

constexpr std::array<const char*, 3> kDisplayNames = {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"};
// What the desktop's own helpers (xdg-email, xdg-open) read to find the desktop and reach the display.
constexpr std::array<const char*, 5> kDesktopNames = {"XAUTHORITY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
                                                      "XDG_SESSION_TYPE", "DESKTOP_SESSION"};

bool isSessionName(std::string_view name)
{
    for (const char* known : kDisplayNames)
        if (name == known) return true;
    for (const char* known : kDesktopNames)
        if (name == known) return true;
    return false;
}

bool isDisplayName(std::string_view name)
{
    for (const char* known : kDisplayNames)
        if (name == known) return true;
    return false;
}

// The session's record: "NAME=value" entries, each ended by a NUL (values may hold any other byte).
std::filesystem::path recordPath()
{
    return kf::core::folderPath(kf::core::Folder::Runtime) / "keyfold4-session.env";
}

// Hands the display and desktop names of "NAME=value" entries, separated by the separator, to the programs
// this process starts (its own environment stays as it is: other threads may read it); answers whether a
// display was among them.
bool adoptSessionNames(const std::string& entries, char separator)
{
    bool hasDisplay = false;
    std::istringstream lines(entries);
    for (std::string line; std::getline(lines, line, separator);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals + 1 == line.size()) continue;
        const std::string name = line.substr(0, equals);
        if (!isSessionName(name)) continue;
        kf::core::setChildVariable(name, line.substr(equals + 1));
        hasDisplay = hasDisplay || isDisplayName(name);
    }
    return hasDisplay;
}

std::string publishedRecord()
{
    std::error_code error;
    if (!std::filesystem::exists(recordPath(), error)) return {};
    try {
        return kf::core::readFile(recordPath());
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("the graphical session's record cannot be read: ") + e.what());
        return {};
    }
}

bool hasOwnDisplay()
{
    for (const char* name : kDisplayNames) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// Whether the programs this process starts reach a display: named in its own environment or handed on.
bool childrenHaveDisplay()
{
    for (const char* name : kDisplayNames) {
        const auto value = kf::core::childVariable(name);
        if (value && !value->empty()) return true;
    }
    return false;
}

// "NAME=value" lines of `systemctl --user show-environment`; empty without a user manager.
std::string managerEnvironment()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    if (!runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "systemd/private", error)) return {};
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    std::vector<std::string> arguments{"systemctl", "--user", "show-environment"};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    std::string text;
    if (spawned == 0) {
        char buffer[4096];
        for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    close(channel[0]);
    return text;
}

} // namespace

bool hasInteractiveDesktop()
{
    // The session is looked for by one caller at a time.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // A display name stays in the environment after the user logged out: the login manager's word on
    // the user's sessions comes first.
    if (userHasSession() == false) return false;
    if (childrenHaveDisplay()) return true;
    // The record of a program running in the session is fresher than the manager's environment, which may
    // still hold an earlier session's names.
    if (adoptSessionNames(publishedRecord(), '\0')) {
        kf::core::logInfo("the graphical session was found in the record of a program running in it");
        return true;
    }
    const bool found = adoptSessionNames(managerEnvironment(), '\n');
    if (found) kf::core::logInfo("the graphical session was found in the user manager's environment");
    return found;
}

bool publishSessionEnvironment()
{
    if (!hasOwnDisplay()) return false;
    std::string record;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (isSessionName(text.substr(0, text.find('=')))) record.append(text).push_back('\0');
    }
    try {
        kf::core::ensureFolder(kf::core::Folder::Runtime);
        kf::core::writeFileAtomically(recordPath(), record);
        return true;
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("the graphical session cannot be recorded for the device service: ") + e.what());
        return false;
    }
}

} // namespace kf::service
