#include "platform/ipc/Launcher.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/ipc/LaunchRecord.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kf::ipc::detail {

namespace {

// Writes value in decimal at out; answers the end. Only async-signal-safe steps: used after fork.
char* putDecimal(char* out, long value)
{
    char digits[24];
    int count = 0;
    do digits[count++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) > 0);
    while (count > 0) *out++ = digits[--count];
    *out = '\0';
    return out;
}

bool readAll(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

std::optional<Launched> launchServer(const ServerCommand& command, const std::string& programBusName)
{
    // Everything the new process needs is prepared before fork: after it only async-signal-safe calls run.
    std::string nameSwitch = std::string(kBusNameSwitch) + programBusName + ".p";
    const std::size_t pidAt = nameSwitch.size();
    nameSwitch.resize(pidAt + 24, '\0');
    std::vector<std::string> arguments{command.program};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    arguments.emplace_back("-Embedding");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nameSwitch.data());
    argv.push_back(nullptr);

    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return std::nullopt;
    }
    if (child == 0) {
        // The intermediate process: starts the server and ends at once, so that the server belongs to init.
        ::close(channel[0]);
        const pid_t server = ::fork();
        if (server == 0) {
            putDecimal(nameSwitch.data() + pidAt, static_cast<long>(::getpid()));
            ::execv(argv[0], argv.data());
            const int error = errno;  // only reached when exec failed; the pipe tells the caller why
            (void)!::write(channel[1], &error, sizeof error);
            ::_exit(127);
        }
        const int reported = static_cast<int>(server);
        (void)!::write(channel[1], &reported, sizeof reported);
        ::_exit(server < 0 ? 1 : 0);
    }
    ::close(channel[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    int server = -1;
    int execError = 0;
    const bool started = readAll(channel[0], &server, sizeof server) && server > 0;
    // The pipe closes on a successful exec; an errno arrives when exec failed.
    const bool execFailed = started && readAll(channel[0], &execError, sizeof execError);
    ::close(channel[0]);
    if (!started || execFailed) {
        kf::core::logError("cannot start " + command.program + ": " + (execFailed ? std::strerror(execError) : "fork failed"));
        return std::nullopt;
    }
    // The start time does not change at exec, so the pair names the server from now on.
    if (const auto startTime = kf::core::processStartTime(server)) {
        std::error_code error;
        const auto executable = std::filesystem::weakly_canonical(command.program, error);
        recordLaunchedServer({server, *startTime, error ? std::filesystem::path(command.program) : executable});
    }
    Launched launched;
    launched.pid = server;
    launched.busName = programBusName + ".p" + std::to_string(server);
    return launched;
}

} // namespace kf::ipc::detail
