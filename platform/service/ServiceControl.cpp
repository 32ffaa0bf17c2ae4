/*
 * Drives systemctl --user in a child process, for the caller or, as root, for each logged-in user
 * in turn. The public methods all end in runAs, which prepares the account data, environment and
 * arguments, forks, and lets waitWithin collect the child. Users are handled one after another, so
 * the calls block for as long as the children take.
 */
#include "platform/service/ServiceControl.h"

#include "platform/core/Log.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>
#include <climits>

extern char** environ;

namespace kf::service {

namespace {

// Waits for pid at most timeoutMs; kills it when it takes longer. True when it ended with 0.
bool waitWithin(pid_t pid, int timeoutMs)
{
    using namespace std::chrono;
    // The steady clock keeps the limit right when the system time is changed.
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // WNOHANG gives 0 while the child runs, so the loop looks again every 10 ms until the
        // deadline.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return false;
        if (steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // The killed child is still reaped, otherwise it would remain as a zombie.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A child ended by a signal counts as failed, as do the exit codes 126 and 127 that runAs
    // uses.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

ServiceControl::ServiceControl(std::string unit, int timeoutMs) : m_unit(std::move(unit)), m_timeoutMs(timeoutMs) {}

bool ServiceControl::start() const { return runAs(getuid(), "start"); }
bool ServiceControl::stop() const { return runAs(getuid(), "stop"); }

std::vector<unsigned> ServiceControl::loggedInUsers()
{
    uid_t* uids = nullptr;
    const int count = sd_get_uids(&uids);
    if (count < 0) return {getuid()};
    std::vector<unsigned> users(uids, uids + count);
    // The library allocates the array with malloc and leaves it to the caller to free.
    std::free(uids);
    return users;
}

bool ServiceControl::restartForLoggedInUsers() const
{
    const bool isRoot = geteuid() == 0;
    bool allDone = true;
    for (const unsigned uid : loggedInUsers()) {
        if (!isRoot && uid != getuid()) continue;
        std::error_code error;
        if (isRoot && !std::filesystem::is_directory("/run/user/" + std::to_string(uid), error)) continue;
        const bool stopped = runAs(uid, "stop");
        // Start is tried even when stop failed. Each step has its own limit, so at 15000 ms one
        // user can take about 30 seconds.
        const bool started = runAs(uid, "start");
        allDone = allDone && stopped && started;
    }
    return allDone;
}

bool ServiceControl::runAs(unsigned uid, const char* verb) const
{
    // The child takes on the user before it runs systemctl, so that root never talks to (or writes for) a
    // user's manager under its own identity.
    const bool asOther = geteuid() == 0 && uid != 0;
    std::string home, runtime;
    gid_t gid = 0;
    std::string name;
    if (asOther) {
        const passwd* account = getpwuid(uid);
        if (!account) {
            kf::core::logWarning("no account for uid " + std::to_string(uid) + ": " + m_unit + " not " + verb + "ed");
            return false;
        }
        // getpwuid returns static storage that a later lookup may overwrite, hence the copies.
        name = account->pw_name;
        gid = account->pw_gid;
        home = account->pw_dir;
        runtime = "/run/user/" + std::to_string(uid);
    }
    // Everything the child needs is made before the fork: between fork and exec only plain system calls run.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = asOther && (text.starts_with("HOME=") || text.starts_with("USER=") ||
                                          text.starts_with("XDG_RUNTIME_DIR=") || text.starts_with("DBUS_SESSION_BUS_ADDRESS="));
        if (!replaced) environment.emplace_back(text);
    }
    if (asOther) {
        environment.push_back("HOME=" + home);
        environment.push_back("USER=" + name);
        environment.push_back("XDG_RUNTIME_DIR=" + runtime);
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
    std::vector<char*> envp;
    // These pointers lead into the strings of environment, which must not change from here until
    // the exec.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = "systemctl", user = "--user", action = verb, unit = m_unit;
    char* argv[] = {program.data(), user.data(), action.data(), unit.data(), nullptr};
    gid_t groups[NGROUPS_MAX];
    int groupCount = NGROUPS_MAX;
    // If the groups cannot be determined, the child runs with no supplementary groups and does not
    // keep root's.
    if (asOther && getgrouplist(name.c_str(), gid, groups, &groupCount) < 0) groupCount = 0;

    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The order matters: setuid comes last, because after it the process may no longer change
        // its groups. Any failure ends the child before systemctl runs.
        if (asOther && (setgroups(static_cast<std::size_t>(groupCount), groups) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(126);
        execvpe(argv[0], argv, envp.data());
        // Reached only when the exec failed; _exit skips the exit handlers and stream buffers
        // copied from the parent.
        _exit(127);
    }
    const bool done = waitWithin(pid, m_timeoutMs);
    if (!done) kf::core::logWarning(std::string("systemctl --user ") + verb + " " + m_unit + " failed for uid " + std::to_string(uid));
    return done;
}

} // namespace kf::service
