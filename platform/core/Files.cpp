#include "platform/core/Files.h"

#include "platform/core/HResult.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"

#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <utility>
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kf::core {
namespace {

std::string randomSuffix()
{
    static constexpr char kDigits[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) throwErrno(errno, "getrandom");
    std::string text;
    for (unsigned char b : bytes) text += kDigits[b % (sizeof kDigits - 1)];
    return text;
}

// This process in companion names: "<pid>.<start time>", a pair that names one process for good (a
// forked child gets its own).
std::string writerTag()
{
    static std::mutex mutex;
    static int taggedPid = 0;
    static std::string tag;
    const int pid = ::getpid();
    std::lock_guard lock(mutex);
    if (taggedPid != pid) {
        taggedPid = pid;
        tag = std::to_string(pid) + "." + std::to_string(processStartTime(pid).value_or(0));
    }
    return tag;
}

std::optional<std::uint64_t> decimal(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The writer of a companion file named ".<name>.<pid>.<start time>.<n>.part", if the name has that form.
std::optional<std::pair<int, std::uint64_t>> companionWriter(std::string_view name)
{
    constexpr std::string_view kSuffix = ".part";
    if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    std::string_view fields[3];  // n, start time, pid: read from the end, since the name may hold dots
    for (auto& field : fields) {
        const auto dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0) return std::nullopt;
        field = name.substr(dot + 1);
        name = name.substr(0, dot);
    }
    const auto pid = decimal(fields[2]);
    const auto start = decimal(fields[1]);
    if (!pid || !start || !decimal(fields[0]) || *pid == 0 || *pid > 0x7FFFFFFF || *start == 0) return std::nullopt;
    return std::pair{static_cast<int>(*pid), *start};
}

// Removes the companion files in folder whose writer has ended: a writer killed while writing leaves
// its companion, and nothing else would ever remove it. One whose writer still runs is kept. A file that
// cannot be removed (another user's) is left alone.
void removeStaleCompanions(const fs::path& folder)
{
    std::error_code error;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const auto writer = companionWriter(name);
        if (writer && !isProcessAlive(writer->first, writer->second)) ::unlink(it->path().c_str());
    }
}

fs::path folderOrTemp(const fs::path& folder) { return folder.empty() ? ensureFolder(Folder::Temp) : folder; }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { if (m_fd >= 0) ::close(m_fd); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
private:
    int m_fd;
};

void writeAll(int fd, std::string_view bytes, const fs::path& path)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "write " + path.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

fs::path createUniqueFile(std::string_view prefix, std::string_view extension, const fs::path& folder)
{
    const fs::path base = folderOrTemp(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path path = base / (std::string(prefix) + randomSuffix() + std::string(extension));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) throwErrno(errno, "create " + path.string());
    }
    throw HResultError(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), "no unique name left in " + base.string());
}

fs::path createUniqueFolder(std::string_view prefix, const fs::path& folder)
{
    const fs::path base = folderOrTemp(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path path = base / (std::string(prefix) + randomSuffix());
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) throwErrno(errno, "mkdir " + path.string());
    }
    throw HResultError(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), "no unique name left in " + base.string());
}

fs::path companionPath(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    return target.parent_path() / ("." + target.filename().string() + "." + writerTag() + "." +
                                   std::to_string(counter++) + ".part");
}

CompanionFile::CompanionFile(fs::path target) : m_target(std::move(target)), m_path(companionPath(m_target))
{
    removeStaleCompanions(m_target.parent_path());
    // Keep the target's mode when it exists; new files get the normal umask permissions.
    mode_t mode = 0666;
    struct stat st{};
    if (::stat(m_target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (m_fd < 0) throwErrno(errno, "create " + m_path.string());
}

CompanionFile::~CompanionFile()
{
    if (m_fd < 0) return;
    ::close(m_fd);
    ::unlink(m_path.c_str());
}

void CompanionFile::write(std::string_view bytes)
{
    if (m_fd < 0) throw HResultError(E_UNEXPECTED, "write after commit: " + m_path.string());
    writeAll(m_fd, bytes, m_path);
}

void CompanionFile::commit()
{
    if (m_fd < 0) throw HResultError(E_UNEXPECTED, "commit twice: " + m_path.string());
    FileDescriptor fd(std::exchange(m_fd, -1));
    try {
        if (::fsync(fd.get()) != 0) throwErrno(errno, "fsync " + m_path.string());
        if (::close(fd.release()) != 0) throwErrno(errno, "close " + m_path.string());
        if (::rename(m_path.c_str(), m_target.c_str()) != 0) throwErrno(errno, "rename to " + m_target.string());
    } catch (...) {
        ::unlink(m_path.c_str());
        throw;
    }
}

void writeFileAtomically(const fs::path& target, std::string_view bytes)
{
    CompanionFile file(target);
    file.write(bytes);
    file.commit();
}

std::string readFile(const fs::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throwErrno(errno, "open " + file.string());
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "read " + file.string());
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::uint64_t freeSpace(const fs::path& path)
{
    struct statvfs st{};
    fs::path probe = path;
    std::error_code ec;
    while (!probe.empty() && !fs::exists(probe, ec)) probe = probe.parent_path();
    if (probe.empty() || ::statvfs(probe.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

DWORD copyFile(const fs::path& from, const fs::path& to, bool overwrite)
{
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return ec ? win32FromErrno(ec.value()) : ERROR_FILE_NOT_FOUND;
    if (!overwrite && fs::exists(to, ec)) return ERROR_FILE_EXISTS;
    // Copy to a companion and rename, so the destination never holds half a file.
    removeStaleCompanions(to.parent_path());
    const fs::path companion = companionPath(to);
    fs::copy_file(from, companion, fs::copy_options::none, ec);
    if (ec) {
        fs::remove(companion);
        return win32FromErrno(ec.value());
    }
    if (!overwrite) {
        // link() fails when the name was taken meanwhile; the name is claimed atomically.
        if (::link(companion.c_str(), to.c_str()) != 0) {
            const int error = errno;
            ::unlink(companion.c_str());
            return error == EEXIST ? ERROR_FILE_EXISTS : win32FromErrno(error);
        }
        ::unlink(companion.c_str());
        return ERROR_SUCCESS;
    }
    if (::rename(companion.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(companion.c_str());
        return win32FromErrno(error);
    }
    return ERROR_SUCCESS;
}

DWORD moveFile(const fs::path& from, const fs::path& to, bool overwrite)
{
    std::error_code ec;
    if (!fs::exists(from, ec)) return ERROR_FILE_NOT_FOUND;
    if (!overwrite) {
        // Same file system: a hard link claims the name atomically, then the source goes.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return ERROR_SUCCESS;
        }
        if (errno == EEXIST) return ERROR_FILE_EXISTS;
        if (errno != EXDEV && errno != EPERM) return win32FromErrno(errno);
    } else if (::rename(from.c_str(), to.c_str()) == 0) {
        return ERROR_SUCCESS;
    } else if (errno != EXDEV) {
        return win32FromErrno(errno);
    }
    const DWORD copied = copyFile(from, to, overwrite);
    if (copied != ERROR_SUCCESS) return copied;
    return ::unlink(from.c_str()) == 0 ? ERROR_SUCCESS : win32FromErrno(errno);
}

DWORD deleteFile(const fs::path& file)
{
    return ::unlink(file.c_str()) == 0 ? ERROR_SUCCESS : win32FromErrno(errno);
}

fs::path childPath(const fs::path& folder, std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        throw HResultError(E_INVALIDARG, "not a plain file name: " + std::string(name));
    return folder / fs::path(std::string(name));
}

} // namespace kf::core
