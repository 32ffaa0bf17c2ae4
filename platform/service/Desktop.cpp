#include "platform/service/Desktop.h"

#include "platform/core/Log.h"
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
#include <vector>

extern char** environ;

namespace kf::service {
namespace {

constexpr std::array<const char*, 3> kDisplayNames = {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"};

bool hasOwnDisplay()
{
    for (const char* name : kDisplayNames) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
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
    // Environment changes are made by one caller at a time.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // A display name stays in the environment after the user logged out: the login manager's word on
    // the user's sessions comes first.
    if (userHasSession() == false) return false;
    if (hasOwnDisplay()) return true;
    std::istringstream lines(managerEnvironment());
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals + 1 == line.size()) continue;
        const std::string name = line.substr(0, equals);
        for (const char* display : kDisplayNames)
            if (name == display) {
                setenv(display, line.substr(equals + 1).c_str(), 1);
                found = true;
            }
    }
    if (found) kf::core::logInfo("the graphical session was found in the user manager's environment");
    return found;
}

} // namespace kf::service
