/*
 * Starts programs detached from the caller and builds percent-encoded addresses.
 * openWithDefaultProgram only puts together an argument vector for xdg-open and passes it to
 * startDetached, where a recorder, when set, takes the vector in place of the system. That
 * recorder is shared by the whole process and guarded by one mutex.
 */
#include "platform/shell/Launch.h"
#include "platform/shell/Run.h"

#include "platform/core/Log.h"
#include "platform/core/Process.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace kf::shell {

namespace {

// A static inside a function is built at its first use, so a recorder can be set even while other
// globals are still being initialised.
std::mutex& recorderMutex()
{
    static std::mutex mutex;
    return mutex;
}

LaunchRecorder& recorder()
{
    static LaunchRecorder r;
    return r;
}

} // namespace

void setLaunchRecorder(LaunchRecorder r)
{
    std::lock_guard lock(recorderMutex());
    recorder() = std::move(r);
}

HRESULT startDetached(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv.front().empty()) return E_INVALIDARG;
    {
        std::lock_guard lock(recorderMutex());
        if (recorder()) {
            // Runs with the mutex held, and the mutex is not recursive: a recorder must not call
            // startDetached or setLaunchRecorder itself. It sees argv as the caller gave it,
            // before any PATH lookup.
            recorder()(argv);
            return S_OK;
        }
    }
    // A name with a folder part is started as it is, so that the system tells why it cannot run: a file
    // without execute permission is access denied, not missing.
    const bool named = argv.front().find('/') != std::string::npos;
    const auto found = named ? std::optional<std::filesystem::path>(argv.front()) : findProgram(argv.front());
    if (!found) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const std::string program = found->string();

    int pid = 0;
    std::vector<std::string> resolved = argv;
    resolved.front() = program;
    const HRESULT hr = kf::core::spawnDetached(resolved, &pid, {.newSession = true, .pidAppendedTo = std::nullopt});
    if (FAILED(hr)) kf::core::logWarning("could not start " + program);
    return hr;
}

HRESULT openWithDefaultProgram(std::string_view target)
{
    if (target.empty() || target.front() == '-') return E_INVALIDARG;
    return startDetached({"xdg-open", std::string(target)});
}

std::string percentEncode(std::string_view text, std::string_view alsoKept)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned because a negative char would give a negative index into
    // kHex. 0xC3 splits into 12 and 3 and becomes "%C3".
    for (const unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                           c == '_' || c == '~' || alsoKept.find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string fileUrl(const std::filesystem::path& path) { return "file://" + percentEncode(path.string(), "/"); }

} // namespace kf::shell
