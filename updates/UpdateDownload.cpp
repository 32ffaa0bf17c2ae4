/*
 * Fetches one listed package into a private folder, hashes it as it arrives and keeps it only if
 * size, digest and control data match the list entry. start makes the folder and the file and
 * launches the worker; run drives the transfer, hands the result to check and deletes what did not
 * verify. The state lives in a shared Impl that the worker holds too, so it outlasts run. Events
 * travel back to the creating thread through post, and the last of them also joins the worker. The
 * transfer pointer is shared under a mutex, the abort and running flags as atomics.
 */
#include "updates/UpdateDownload.h"

#include "platform/core/SpecialFolders.h"
#include "platform/crypto/Digest.h"
#include "platform/msg/ThreadCalls.h"
#include "platform/net/HttpDownload.h"
#include "platform/shell/Run.h"
#include "updates/UpdateVersion.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kf::updates {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+' ||
           c == '~' || c == '-';
}

// "Name: value" of dpkg-deb -f's output.
std::string controlField(std::string_view output, std::string_view name)
{
    for (std::string_view rest = output; !rest.empty();) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The colon must follow the name directly, so "Package-Type: x" is not taken for Package.
        // A field without a value ends as "", just like a missing one.
        if (line.size() > name.size() + 1 && line.starts_with(name) && line[name.size()] == ':') {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            return std::string(value);
        }
    }
    return {};
}

} // namespace

std::string downloadFileName(std::string_view url)
{
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        const auto slash = path.find('/');
        // An address with a host but no path gives an empty segment, so the host name cannot
        // become the file name and "update.deb" is used.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    const std::string_view segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    std::string name;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        char c = segment[i];
        // "%2B" becomes '+', as 2 * 16 + 11 is 43. The decoded character still has to pass
        // isNameCharacter, so "%2F" cannot put a slash into the name; an incomplete escape keeps
        // its '%', which is refused there too.
        if (c == '%' && i + 2 < segment.size() && hexValue(segment[i + 1]) >= 0 && hexValue(segment[i + 2]) >= 0) {
            c = static_cast<char>(hexValue(segment[i + 1]) * 16 + hexValue(segment[i + 2]));
            i += 2;
        }
        if (!isNameCharacter(c)) return "update.deb";
        name += c;
    }
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return "update.deb";
    return name;
}

std::chrono::milliseconds packageDeadline(std::uint64_t bytes)
{
    constexpr std::uint64_t kBytesPerSecond = 64 * 1024;
    // 64 MiB add 1024 seconds, 1324 in all. The division rounds down, so below 64 KiB the five
    // minutes stand alone.
    return std::chrono::minutes(5) + std::chrono::seconds(bytes / kBytesPerSecond);
}

struct UpdateDownload::Impl : std::enable_shared_from_this<Impl> {
    UpdateEntry entry;
    std::filesystem::path caFile;
    std::chrono::milliseconds deadline{0};
    DownloadEvents events;
    DWORD ownerThread = 0;
    std::filesystem::path folder;
    std::filesystem::path file;
    int fd = -1;
    std::thread worker;
    std::atomic<bool> running{false};
    // Held wherever transfer is set, cleared or used: it points at a local variable of run, which
    // must not go away while abort is calling it.
    std::mutex transferMutex;
    kf::net::HttpDownload* transfer = nullptr; // while the worker fetches
    std::atomic<bool> aborted{false};
    // Set false when the owner is gone: calls already queued then do nothing.
    std::shared_ptr<bool> ownerAlive = std::make_shared<bool>(true);

    // Runs call on the owner's thread, unless the owner is gone by then.
    void post(std::function<void(Impl&)> call)
    {
        // Weak pointers keep a queued call from prolonging the life of Impl. Once locked, impl
        // holds it for the length of the call, even if an event handler destroys the
        // UpdateDownload. The flag is a plain bool because it is written and read on the owner's
        // thread.
        std::weak_ptr<Impl> self = weak_from_this();
        std::weak_ptr<bool> alive = ownerAlive;
        kf::msg::deliverCall(ownerThread, [self, alive, call = std::move(call)] {
            const auto owner = alive.lock();
            const auto impl = self.lock();
            if (owner && *owner && impl) call(*impl);
        }, [] {});
    }

    void removeFiles()
    {
        if (fd >= 0) ::close(fd), fd = -1;
        std::error_code ignored;
        // The error_code form reports a failed deletion without throwing, which matters on the
        // worker, where an escaping exception would end the process. The folder is empty when
        // start could not make one.
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }

    std::pair<DownloadEnd, std::string> check(std::uint64_t received, const std::string& digest);
    void run();
};

// Goes from cheap to costly: byte count, digest, then the control data. dpkg-deb therefore opens
// the archive only after its bytes have proved to be the listed ones. The hex digests are compared
// as text, so letter case counts; completeEntry admits lower case only.
std::pair<DownloadEnd, std::string> UpdateDownload::Impl::check(std::uint64_t received, const std::string& digest)
{
    if (received != entry.size)
        return {DownloadEnd::Refused, "the package has " + std::to_string(received) + " bytes, not " + std::to_string(entry.size)};
    if (kf::crypto::toHex(digest) != entry.sha256) return {DownloadEnd::Refused, "the package's SHA-256 is not the listed one"};
    kf::shell::RunResult control;
    if (FAILED(kf::shell::runAndCapture({"dpkg-deb", "-f", file.string(), "Package", "Version"}, &control)) || control.exitCode != 0)
        return {DownloadEnd::Refused, "the package is no Debian package"};
    const std::string package = controlField(control.output, "Package");
    const std::string version = controlField(control.output, "Version");
    if (package != entry.package) return {DownloadEnd::Refused, "the package is " + package + ", not " + entry.package};
    if (version != entry.version) return {DownloadEnd::Refused, "the package's version is " + version + ", not " + entry.version};
    const std::string installed = installedPackageVersion(package);
    // Nothing installed means that any version will do. Otherwise the same version is refused as
    // well, since the comparison is strict.
    if (!installed.empty() && !isNewerDebianVersion(version, installed))
        return {DownloadEnd::Refused, "the package's version " + version + " is not newer than the installed " + installed};
    return {DownloadEnd::Verified, {}};
}

void UpdateDownload::Impl::run()
{
    kf::crypto::Sha256 digest;
    std::uint64_t received = 0;
    int lastPercent = -1;
    bool writeFailed = false;
    kf::net::HttpDownloadHooks hooks;
    hooks.connecting = [this] { post([](Impl& impl) { if (impl.events.status) impl.events.status(1002); }); };
    hooks.firstByte = [this] { post([](Impl& impl) { if (impl.events.status) impl.events.status(1003); }); };
    hooks.data = [&](std::string_view bytes) {
        for (std::string_view rest = bytes; !rest.empty();) {
            // write may take fewer bytes than offered, so the loop goes on with the rest. The
            // piece is hashed and counted only after all of it is written.
            const ssize_t wrote = ::write(fd, rest.data(), rest.size());
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                writeFailed = true; // a full disk ends the transfer: a short package is never checked
                return false;
            }
            rest.remove_prefix(static_cast<std::size_t>(wrote));
        }
        digest.update(bytes);
        received += bytes.size();
        // With a listed size of 2000, a first piece of 50 bytes gives 2, and the loop below posts
        // 0, 1 and 2 because lastPercent starts at -1. The size must not be 0 here; completeEntry
        // refuses such an entry.
        const int percent = static_cast<int>(received * 100 / entry.size);
        // Every whole percentage is handed on once, in order, even when a piece spans several.
        while (lastPercent < percent) {
            const int next = ++lastPercent;
            post([next](Impl& impl) { if (impl.events.percent) impl.events.percent(next); });
        }
        return true;
    };
    kf::net::HttpDownloadOptions options{.caFile = caFile, .maxBytes = entry.size, .deadline = deadline};
    kf::net::HttpDownload download(options, std::move(hooks));
    {
        // Publishing the pointer and testing aborted under one lock closes the gap before the
        // transfer starts: an abort that came too early to find the pointer is carried out here.
        std::lock_guard lock(transferMutex);
        transfer = &download;
        if (aborted) download.abort();
    }
    const HRESULT hr = download.get(entry.url);
    {
        std::lock_guard lock(transferMutex);
        transfer = nullptr;
    }
    DownloadEnd end = DownloadEnd::Failed;
    std::string reason = download.lastErrorText();
    // An abort outranks the other results: even a transfer that completed is dropped if the flag
    // is set by now. An abort after this point no longer changes the end.
    if (hr == E_ABORT || aborted) end = DownloadEnd::Aborted;
    else if (FAILED(hr)) end = DownloadEnd::Failed;
    else if (received == 0) end = DownloadEnd::NoData;
    else if (::fsync(fd) != 0 || ::close(fd) != 0) {
        fd = -1;
        reason = "the package could not be written";
    } else {
        // The descriptor is closed by now. Forgetting its number keeps removeFiles from closing it
        // again, when it might already belong to another file.
        fd = -1;
        post([](Impl& impl) { if (impl.events.status) impl.events.status(1004); });
        std::tie(end, reason) = check(received, digest.finish());
    }
    if (writeFailed) reason = "the package could not be written";
    if (end != DownloadEnd::Verified) removeFiles();
    else if (fd >= 0) ::close(fd), fd = -1;
    // Cleared before the last call is posted, so isRunning is already false when finished is
    // called.
    running = false;
    post([end, reason](Impl& impl) {
        // The worker has nothing left to do after posting this call, so the owner's thread waits
        // only briefly.
        if (impl.worker.joinable()) impl.worker.join();
        if (impl.events.finished) impl.events.finished(end, reason);
    });
}

UpdateDownload::UpdateDownload(UpdateEntry entry, std::filesystem::path caFile, DownloadEvents events, std::chrono::milliseconds deadline)
    : m_impl(std::make_shared<Impl>())
{
    // Reads the size from the parameter, so it has to stand before the entry is moved away.
    m_impl->deadline = deadline > std::chrono::milliseconds::zero() ? deadline : packageDeadline(entry.size);
    m_impl->entry = std::move(entry);
    m_impl->caFile = std::move(caFile);
    m_impl->events = std::move(events);
    m_impl->ownerThread = kf::msg::currentThreadQueueId();
}

// The flag goes down first, so calls already queued do nothing; then the transfer is aborted, and
// the join waits until run has finished with the files.
UpdateDownload::~UpdateDownload()
{
    *m_impl->ownerAlive = false;
    abort();
    if (m_impl->worker.joinable()) m_impl->worker.join();
    // A package handed to the installer stays; anything else goes with its folder.
    if (m_impl->fd >= 0 || m_impl->running) m_impl->removeFiles();
}

HRESULT UpdateDownload::start()
{
    Impl& impl = *m_impl;
    if (impl.worker.joinable() || impl.running) return E_UNEXPECTED;
    try {
        // A fresh private folder per download: nothing of another user or an earlier download can be
        // in the way, and the name is claimed with O_EXCL inside it.
        std::string pattern = (kf::core::ensureFolder(kf::core::Folder::Temp) / "update-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards.
        if (!::mkdtemp(pattern.data())) return HRESULT_FROM_WIN32(ERROR_CANTWRITE);
        impl.folder = pattern;
        impl.file = impl.folder / downloadFileName(impl.entry.url);
        impl.fd = ::open(impl.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (impl.fd < 0) {
            impl.removeFiles();
            return HRESULT_FROM_WIN32(ERROR_CANTWRITE);
        }
    } catch (...) {
        impl.removeFiles();
        return kf::core::hresultFromCurrentException("UpdateDownload::start");
    }
    // Set before the thread exists; set afterwards, it could overwrite the false of a worker that
    // ended quickly.
    impl.running = true;
    impl.worker = std::thread([self = m_impl] { self->run(); });
    return S_OK;
}

void UpdateDownload::abort()
{
    Impl& impl = *m_impl;
    // Raised before the lock is taken: either run sees the flag when it publishes the transfer, or
    // the transfer is found here.
    impl.aborted = true;
    std::lock_guard lock(impl.transferMutex);
    if (impl.transfer) impl.transfer->abort();
}

const std::filesystem::path& UpdateDownload::file() const { return m_impl->file; }
bool UpdateDownload::isRunning() const { return m_impl->running; }

} // namespace kf::updates
