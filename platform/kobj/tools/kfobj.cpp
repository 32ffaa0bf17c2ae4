// kfobj: lists, tests, signals and waits on named kernel objects from the command line, for users and
// for tests that act as another process (a test presses a virtual scanner's button with `kfobj set`, and
// plays a stopped or hostile process of its account with `kfobj hold`).
//
// Exit codes: 0 done (exists: it exists; wait: signalled; hold: held for its time or until SIGTERM or
// SIGINT), 1 no such object, 2 the wait timed out, 3 any other failure (hold: the lock was not had within
// its bound), 64 wrong usage.
#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/kobj/HandleTable.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/kobj/SharedObject.h"

#include <cerrno>
#include <chrono>
#include <csignal>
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
// A hold is a test's tool: it never outlasts an hour.
constexpr long long kMaxHoldSeconds = 3600;

int usage()
{
    std::fputs("usage: kfobj list\n"
               "       kfobj exists NAME\n"
               "       kfobj set NAME          (an event)\n"
               "       kfobj reset NAME        (an event)\n"
               "       kfobj release NAME [N]  (a semaphore, by N, default 1)\n"
               "       kfobj wait NAME [MS]    (any object; default without time-out)\n"
               "       kfobj hold NAME SECONDS (keeps the object's lock, 1 to 3600 s; makes an event when\n"
               "                                there is none; prints \"holding\" once it has the lock)\n",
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

// Sleeps until the time is over or SIGTERM or SIGINT comes (blocked by the caller, so none is lost).
void sleepUnlessEnded(const sigset_t& endSignals, std::chrono::seconds time)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
        if (::sigtimedwait(&endSignals, nullptr, &wait) >= 0 || errno != EINTR) return;
    }
}

// Keeps the lock inside the object, as a stopped or hostile process of this account would: every other
// call on the object waits out its bound meanwhile. Taking the lock is bounded as for any caller.
int hold(const std::string& name, std::chrono::seconds time)
{
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    ::sigprocmask(SIG_BLOCK, &endSignals, nullptr);
    HANDLE object = kf::kobj::openAnyObject(name.c_str());
    if (!object && GetLastError() == ERROR_FILE_NOT_FOUND) object = CreateEvent(nullptr, FALSE, FALSE, name.c_str());
    if (!object) return failure("cannot open", name);
    int code = kDone;
    try {
        const kf::kobj::ObjectPtr held = kf::kobj::findHandle(object);
        const kf::kobj::ObjectLock lock(*held->object);
        std::puts("holding");
        std::fflush(stdout);
        sleepUnlessEnded(endSignals, time);
    } catch (const kf::core::HResultError& e) {
        std::fprintf(stderr, "kfobj: cannot hold \"%s\": %s\n", name.c_str(), e.what());
        code = kFailed;
    }
    CloseHandle(object);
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
    if (command == "hold" && extra) {
        const auto seconds = parseNumber(*extra, 1, kMaxHoldSeconds);
        if (!seconds) {
            std::fprintf(stderr, "kfobj: the time must be a whole number of seconds from 1 to %lld, not \"%s\"\n",
                         kMaxHoldSeconds, argv[3]);
            return kUsage;
        }
        return hold(name, std::chrono::seconds(*seconds));
    }
    return usage();
}
