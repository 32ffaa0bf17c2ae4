// kfobj: lists, tests, signals and waits on named kernel objects from the command line, for users and
// for tests that act as another process (a test presses a virtual scanner's button with `kfobj set`).
// `kfobj hold` keeps a named mutex in existence after the command has ended, until `kfobj unhold`: the
// package manager's hooks mark a package run this way for the programs that wait for installers.
//
// Exit codes: 0 done (exists: it exists; wait: signalled), 1 no such object, 2 the wait timed out,
// 3 any other failure, 64 wrong usage.
#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/kobj/ObjectName.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int kDone = 0;
constexpr int kAbsent = 1;
constexpr int kTimedOut = 2;
constexpr int kFailed = 3;
constexpr int kUsage = 64;

int usage()
{
    std::fputs("usage: kfobj list\n"
               "       kfobj exists NAME\n"
               "       kfobj set NAME          (an event)\n"
               "       kfobj reset NAME        (an event)\n"
               "       kfobj release NAME [N]  (a semaphore, by N, default 1)\n"
               "       kfobj wait NAME [MS]    (any object; default without time-out)\n"
               "       kfobj hold NAME         (a mutex, kept by a process of its own until unhold)\n"
               "       kfobj unhold NAME       (ends one hold of the mutex)\n",
               stderr);
    return kUsage;
}

// Reports the last error about name and answers the exit code for it.
int failure(std::string_view what, std::string_view name)
{
    const DWORD error = GetLastError();
    std::fprintf(stderr, "kfobj: %.*s \"%.*s\": %s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(name.size()), name.data(), kf::core::messageForWin32(error).c_str());
    return error == ERROR_FILE_NOT_FOUND ? kAbsent : kFailed;
}

std::optional<DWORD> parseNumber(std::string_view text, long long minimum, long long maximum)
{
    const auto number = kf::core::parseInteger(text);
    if (!number || *number < minimum || *number > maximum) return std::nullopt;
    return static_cast<DWORD>(*number);
}

const char* kindName(kf::kobj::ObjectKind kind)
{
    switch (kind) {
    case kf::kobj::ObjectKind::Mutex: return "mutex";
    case kf::kobj::ObjectKind::Semaphore: return "semaphore";
    case kf::kobj::ObjectKind::Event: break;
    }
    return "event";
}

int list()
{
    for (const auto& object : kf::kobj::listObjects()) {
        std::string state;
        switch (object.kind) {
        case kf::kobj::ObjectKind::Event:
            state = std::string(object.manualReset ? "manual" : "auto") + (object.signalled ? ", set" : ", clear");
            break;
        case kf::kobj::ObjectKind::Semaphore:
            state = "count " + std::to_string(object.count) + " of " + std::to_string(object.maximum);
            break;
        case kf::kobj::ObjectKind::Mutex:
            state = object.ownerPid ? "owned by process " + std::to_string(object.ownerPid) : "free";
            break;
        }
        std::printf("%s\t%s\t%u holding\t%u waiting\t%s\n", kindName(object.kind), state.c_str(), object.holders,
                    object.waiters, object.name.c_str());
    }
    return kDone;
}

int exists(const std::string& name)
{
    const HANDLE object = kf::kobj::openAnyObject(name.c_str());
    if (!object) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return failure("cannot open", name);
        std::printf("%s does not exist\n", name.c_str());
        return kAbsent;
    }
    CloseHandle(object);
    std::printf("%s exists\n", name.c_str());
    return kDone;
}

int changeEvent(const std::string& name, bool set)
{
    const HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (!event) return failure("cannot open the event", name);
    const BOOL done = set ? SetEvent(event) : ResetEvent(event);
    const int code = done ? kDone : failure(set ? "cannot set" : "cannot reset", name);
    CloseHandle(event);
    return code;
}

int release(const std::string& name, DWORD count)
{
    const HANDLE semaphore = OpenSemaphore(SEMAPHORE_MODIFY_STATE, FALSE, name.c_str());
    if (!semaphore) return failure("cannot open the semaphore", name);
    LONG previous = 0;
    int code = kDone;
    if (ReleaseSemaphore(semaphore, static_cast<LONG>(count), &previous))
        std::printf("previous count %d\n", static_cast<int>(previous));
    else
        code = failure("cannot release", name);
    CloseHandle(semaphore);
    return code;
}

int wait(const std::string& name, DWORD timeoutMs)
{
    const HANDLE object = kf::kobj::openAnyObject(name.c_str());
    if (!object) return failure("cannot open", name);
    const DWORD result = WaitForSingleObject(object, timeoutMs);
    int code = kDone;
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) {
        std::puts(result == WAIT_OBJECT_0 ? "signalled" : "abandoned");
        // The tool only watches: a mutex it got is handed back at once, not left abandoned at exit.
        if (kf::kobj::objectKind(object) == kf::kobj::ObjectKind::Mutex) ReleaseMutex(object);
    } else if (result == WAIT_TIMEOUT) {
        std::puts("timed out");
        code = kTimedOut;
    } else {
        code = failure("cannot wait on", name);
    }
    CloseHandle(object);
    return code;
}

// The auto-reset event that ends one hold of the mutex name: it lives in the mutex's namespace and exists
// while any hold does. Nothing when name is no valid object name.
std::optional<std::string> holdEventName(const std::string& name)
{
    kf::kobj::ObjectName parsed;
    if (kf::kobj::parseObjectName(name, parsed) != ERROR_SUCCESS) return std::nullopt;
    parsed.name = "kfobj-hold:" + parsed.name;
    return parsed.displayName();
}

// Whether this program's file has been removed or replaced (the package that held it went): a hold
// then ends by itself, as no hook of that package will come to end it.
bool programFileGone()
{
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size() - 1);
    return length < 0 || std::string_view(target.data(), static_cast<std::size_t>(length)).ends_with(" (deleted)");
}

// The holding process: keeps its handle of the mutex until one unhold sets the hold event.
[[noreturn]] void keepHold(const std::string& name, const std::string& eventName, int ready)
{
    const HANDLE mutex = CreateMutex(nullptr, FALSE, name.c_str());
    DWORD error = mutex ? ERROR_SUCCESS : GetLastError();
    const HANDLE release = mutex ? CreateEvent(nullptr, FALSE, FALSE, eventName.c_str()) : HANDLE{0};
    if (mutex && !release) error = GetLastError();
    // The caller learns the outcome from the pipe: four bytes of the error code.
    const bool told = ::write(ready, &error, sizeof error) == static_cast<ssize_t>(sizeof error);
    ::close(ready);
    if (error == ERROR_SUCCESS && told) {
        constexpr DWORD kCheckMs = 2000;
        while (WaitForSingleObject(release, kCheckMs) == WAIT_TIMEOUT && !programFileGone()) {
        }
    }
    if (release) CloseHandle(release);
    if (mutex) CloseHandle(mutex);
    ::_exit(error == ERROR_SUCCESS ? kDone : kFailed);
}

int hold(const std::string& name)
{
    const auto eventName = holdEventName(name);
    if (!eventName) {
        SetLastError(ERROR_INVALID_NAME);
        return failure("cannot hold", name);
    }
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failure("cannot start a holder for", name);
    }
    std::fflush(nullptr);
    const pid_t holder = ::fork();
    if (holder < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failure("cannot start a holder for", name);
    }
    if (holder == 0) {
        // The holder outlives the command: it leaves the caller's session and output, so that a hook's
        // caller waiting for the command's output does not wait for the holder.
        // Nothing else the caller had open is kept either: a package manager reading its hooks' pipes
        // would otherwise wait for them.
        ::close(ready[0]);
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            for (const int fd : {0, 1, 2}) ::dup2(null, fd);
        }
        constexpr int kReadyFd = 3;
        if (::dup2(ready[1], kReadyFd) < 0) ::_exit(kFailed);
        ::close_range(kReadyFd + 1, ~0U, 0);
        keepHold(name, *eventName, kReadyFd);
    }
    ::close(ready[1]);
    DWORD error = ERROR_NOT_READY;
    const bool heard = ::read(ready[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error);
    ::close(ready[0]);
    if (!heard) error = ERROR_NOT_READY;  // the holder ended before it could tell
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return failure("cannot hold", name);
    }
    return kDone;
}

int unhold(const std::string& name)
{
    const auto eventName = holdEventName(name);
    if (!eventName) {
        SetLastError(ERROR_INVALID_NAME);
        return failure("cannot end a hold of", name);
    }
    const HANDLE release = OpenEvent(EVENT_MODIFY_STATE, FALSE, eventName->c_str());
    if (!release) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return failure("cannot end a hold of", name);
        std::fprintf(stderr, "kfobj: nothing holds \"%s\"\n", name.c_str());
        return kAbsent;
    }
    const int code = SetEvent(release) ? kDone : failure("cannot end a hold of", name);
    CloseHandle(release);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    if (command == "list") return argc == 2 ? list() : usage();
    if (argc < 3 || argc > 4) return usage();
    const std::string name = argv[2];
    const std::optional<std::string_view> extra = argc == 4 ? std::optional<std::string_view>(argv[3]) : std::nullopt;
    if (command == "exists" && !extra) return exists(name);
    if (command == "set" && !extra) return changeEvent(name, true);
    if (command == "reset" && !extra) return changeEvent(name, false);
    if (command == "hold" && !extra) return hold(name);
    if (command == "unhold" && !extra) return unhold(name);
    if (command == "release") {
        const auto count = extra ? parseNumber(*extra, 1, 0x7FFFFFFF) : std::optional<DWORD>(1);
        if (!count) {
            std::fprintf(stderr, "kfobj: the count must be a whole number from 1 to 2147483647, not \"%s\"\n", argv[3]);
            return kUsage;
        }
        return release(name, *count);
    }
    if (command == "wait") {
        const auto timeoutMs = extra ? parseNumber(*extra, 0, 0xFFFFFFFE) : std::optional<DWORD>(INFINITE);
        if (!timeoutMs) {
            std::fprintf(stderr, "kfobj: the time-out must be a number of milliseconds, not \"%s\"\n", argv[3]);
            return kUsage;
        }
        return wait(name, *timeoutMs);
    }
    return usage();
}
