/*
 * Reads, writes, copies, moves and removes files through Linux system calls. Replacing a file's
 * contents goes through a companion beside the target, which is filled, closed and only then
 * renamed or linked to the final name; one left by a process that died is removed by a later sweep
 * of the folder. New names are claimed with calls that fail when the name exists, so check and
 * claim are one step. copyFile, moveFile and deleteFile answer Windows error codes, while the
 * classes throw when a file cannot be opened or committed.
 */
#include "platform/core/Files.h"

#include "platform/core/DescriptorReads.h"
#include "platform/core/HResult.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/detail/FileCopy.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
    // A forked child inherits the cached tag, so the pid is compared on each call and the tag is
    // rebuilt when it differs.
    if (taggedPid != pid) {
        taggedPid = pid;
        // An unknown start time becomes 0, which companionWriter refuses, so a sweep leaves such a
        // companion alone instead of guessing whether its writer still runs.
        tag = std::to_string(pid) + "." + std::to_string(processStartTime(pid).value_or(0));
    }
    return tag;
}

// Accepts text only when all of it is an unsigned decimal number: empty text, a sign, a space,
// trailing characters and a value beyond 64 bits give nothing.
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
    // For ".report.v2.pdf.4711.98765.3.part" the suffix goes first, then the loop cuts off 3,
    // 98765 and 4711 in that order and leaves ".report.v2.pdf" as the name.
    if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    std::string_view fields[3];  // n, start time, pid: read from the end, since the name may hold dots
    for (auto& field : fields) {
        const auto dot = name.rfind('.');
        // A dot at position 0 is the leading one of the hidden name, so there are too few fields
        // and the file is not a companion.
        if (dot == std::string_view::npos || dot == 0) return std::nullopt;
        field = name.substr(dot + 1);
        name = name.substr(0, dot);
    }
    const auto pid = decimal(fields[2]);
    const auto start = decimal(fields[1]);
    // The pid must fit a positive int, since it is cast to one below and then used to ask whether
    // that process is alive.
    if (!pid || !start || !decimal(fields[0]) || *pid == 0 || *pid > 0x7FFFFFFF || *start == 0) return std::nullopt;
    return std::pair{static_cast<int>(*pid), *start};
}

} // namespace

void detail::removeStaleCompanions(const fs::path& folder)
{
    std::error_code error;
    // A target given as a bare file name has an empty parent path, which stands for the current
    // folder. A folder that cannot be listed ends the sweep without an error.
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const auto writer = companionWriter(name);
        // Both pid and start time must match a running process for the companion to stay. A pid
        // that has since gone to another process therefore does not protect a dead writer's file,
        // and the companions this process is still writing are kept.
        if (!writer || isProcessAlive(writer->first, writer->second)) continue;
        // A folder move across file systems copies into a companion folder of the same name form.
        if (it->is_directory(error) && !it->is_symlink(error)) fs::remove_all(it->path(), error);
        else ::unlink(it->path().c_str());
        // Failure to remove one entry is dropped: the sweep is housekeeping and must not fail the
        // write or copy that started it.
        error.clear();
    }
}

namespace {

fs::path folderOrTemp(const fs::path& folder) { return folder.empty() ? ensureFolder(Folder::Temp) : folder; }

// Owns one descriptor and closes it when the scope ends, also when an exception passes through. A
// negative value, as a failed open gives, is allowed and is not closed, so callers check get()
// after construction.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { if (m_fd >= 0) ::close(m_fd); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Gives up ownership, so that a caller can close the descriptor itself and look at the result
    // without the destructor closing the same number again.
    int release() { return std::exchange(m_fd, -1); }
private:
    int m_fd;
};

// Writes at the descriptor's current position and moves it on. write may take only part of the
// bytes, so what it took is cut from the front and the rest is tried again; empty input makes no
// call.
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

// The same loop with pwrite, which leaves the descriptor's position where it was: a header patched
// at offset 0 does not change where the next writeAll goes on.
void writeAllAt(int fd, std::uint64_t offset, std::string_view bytes, const fs::path& path)
{
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "write " + path.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

} // namespace

// Documents (claimed names, new files) are made as cp makes a file: read and write for all, less the
// user's umask (0644 with the usual 022). Temporary files and records that may hold secrets stay 0600.
constexpr mode_t kDocumentMode = 0666;

// Leaves an empty file behind, readable and writable by its owner only, and answers its path; the
// caller fills and removes it. An empty folder argument means the temporary folder.
fs::path createUniqueFile(std::string_view prefix, std::string_view extension, const fs::path& folder)
{
    const fs::path base = folderOrTemp(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path path = base / (std::string(prefix) + randomSuffix() + std::string(extension));
        // O_EXCL makes the kernel refuse an existing name, so two processes that draw the same
        // suffix cannot both get the file. Only EEXIST leads to another attempt; other errors
        // would repeat each time.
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
        // mkdir itself fails on an existing name, so it needs no exclusive flag to claim one.
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) throwErrno(errno, "mkdir " + path.string());
    }
    throw HResultError(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), "no unique name left in " + base.string());
}

// Builds a hidden name in the target's own folder, so that the final rename stays within one file
// system. For "/data/a.txt", pid 4711, start time 98765 and a first call this is
// "/data/.a.txt.4711.98765.0.part". The counter keeps several companions of one process apart,
// even for the same target. companionWriter reads this form back, so the two must change together.
fs::path companionPath(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    return target.parent_path() / ("." + target.filename().string() + "." + writerTag() + "." +
                                   std::to_string(counter++) + ".part");
}

// Creates the companion at once, with the target untouched until a commit. The sweep runs first,
// so leftovers of dead writers in this folder go whenever a new file is written there.
CompanionFile::CompanionFile(fs::path target) : m_target(std::move(target)), m_path(companionPath(m_target))
{
    detail::removeStaleCompanions(m_target.parent_path());
    // Keep the target's mode when it exists; new files get the normal umask permissions.
    mode_t mode = 0666;
    struct stat st{};
    // Any failure of stat, not just a missing target, makes the companion count as a new file with
    // the umask permissions.
    const bool hasTarget = ::stat(m_target.c_str(), &st) == 0;
    if (hasTarget) mode = st.st_mode & 07777;
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (m_fd < 0) throwErrno(errno, "create " + m_path.string());
    // The umask would take group write away from a file shared with a group: the mode is set as it was.
    if (hasTarget && ::fchmod(m_fd, mode) != 0) {
        // The destructor does not run when a constructor throws, so the companion is closed and
        // removed here. The error is saved first because those calls can change errno.
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        ::unlink(m_path.c_str());
        throwErrno(error, "chmod " + m_path.string());
    }
}

// A descriptor still open means that no commit was begun: the companion is thrown away and the
// target keeps its old contents. Both commit paths set m_fd to -1 and clean up after themselves.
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

// Does not move the position that write and appendFrom continue from, so parts already written can
// be filled in later.
void CompanionFile::writeAt(std::uint64_t offset, std::string_view bytes)
{
    if (m_fd < 0) throw HResultError(E_UNEXPECTED, "write after commit: " + m_path.string());
    writeAllAt(m_fd, offset, bytes, m_path);
}

void CompanionFile::commit()
{
    commitFlushed(true);
}

// Skips the flush for files that can be made again: readers still see either the old or the new
// contents, but after a power loss the new contents may be missing.
void CompanionFile::commitWorkFile()
{
    commitFlushed(false);
}

// Runs flush, close and rename in this order. The data must be on disk before the name points to
// it, or a crash could leave the final name on an incomplete file. A failure at any step removes
// the companion and leaves the target as it was.
void CompanionFile::commitFlushed(bool flush)
{
    if (m_fd < 0) throw HResultError(E_UNEXPECTED, "commit twice: " + m_path.string());
    // Taking the descriptor out of m_fd first marks the object as committed: a second commit or a
    // late write throws, and the destructor does nothing.
    FileDescriptor fd(std::exchange(m_fd, -1));
    try {
        if (flush && ::fsync(fd.get()) != 0) throwErrno(errno, "fsync " + m_path.string());
        // close is checked because some file systems, NFS among them, report a failed write only
        // here.
        if (::close(fd.release()) != 0) throwErrno(errno, "close " + m_path.string());
        if (::rename(m_path.c_str(), m_target.c_str()) != 0) throwErrno(errno, "rename to " + m_target.string());
    } catch (...) {
        ::unlink(m_path.c_str());
        throw;
    }
}

// When write throws, the destructor of the local CompanionFile removes the partial companion, so
// the target is replaced as a whole or not at all.
void writeFileAtomically(const fs::path& target, std::string_view bytes)
{
    CompanionFile file(target);
    file.write(bytes);
    file.commit();
}

void writeWorkFileAtomically(const fs::path& target, std::string_view bytes)
{
    CompanionFile file(target);
    file.write(bytes);
    file.commitWorkFile();
}

void flushFile(const fs::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throwErrno(errno, "open " + file.string());
    // fdatasync covers the file's data whichever descriptor wrote it, so opening the file for
    // reading is enough.
    if (::fdatasync(fd.get()) != 0) throwErrno(errno, "fsync " + file.string());
}

// Creates the file empty and answers true, or false when anything already has the name, a dangling
// symbolic link included. Check and creation are one system call, so of several processes claiming
// one name a single one gets true.
bool claimFile(const fs::path& file)
{
    // A claimed name becomes a document the user keeps or hands on: it gets the modes cp would give it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDocumentMode);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST) return false;
    throwErrno(errno, "create " + file.string());
}

// Opens first and checks afterwards on the descriptor, so the type and owner tested belong to the
// very file that is read later, even if the name is changed in between. The device and inode noted
// here let removeIfSame recognise the file again.
OwnedInputFile::OwnedInputFile(const fs::path& file)
    : m_path(file), m_fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))
{
    if (m_fd < 0) {
        // O_NOFOLLOW refuses a link at the name with ELOOP.
        if (errno == ELOOP) throw HResultError(E_ACCESSDENIED, file.string() + " is a symbolic link");
        throwErrno(errno, "open " + file.string());
    }
    struct stat st{};
    if (::fstat(m_fd, &st) != 0) {
        const int error = errno;
        ::close(m_fd);
        throwErrno(error, "stat " + file.string());
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(m_fd);
        throw HResultError(E_ACCESSDENIED, file.string() + " is not a regular file of this user");
    }
    // Opened without blocking so that a FIFO could not hold the open; reads of a regular file block anyway.
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    // The size at the time of opening; it does not follow a file that grows or shrinks later.
    m_size = static_cast<std::uint64_t>(st.st_size);
    m_device = static_cast<std::uint64_t>(st.st_dev);
    m_inode = static_cast<std::uint64_t>(st.st_ino);
}

OwnedInputFile::~OwnedInputFile()
{
    ::close(m_fd);
}

// Matters only to code that reads through the descriptor's own position; readAt gives its offset
// with each call and neither uses nor moves that position.
void OwnedInputFile::rewind() const
{
    ::lseek(m_fd, 0, SEEK_SET);
}

// Goes on after short reads and interruptions. A read error is not thrown but ends the loop like
// the end of the file, so a caller must compare the count with size.
std::size_t OwnedInputFile::readAt(std::uint64_t offset, void* data, std::size_t size) const
{
    auto* bytes = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(m_fd, bytes + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Removes the name only while it still leads to the file that was opened: a different file put
// there since then stays, and the answer is false. The open descriptor keeps the inode in use, so
// its number cannot pass to a new file meanwhile. lstat is used so that a link now at the name is
// judged itself.
bool OwnedInputFile::removeIfSame() const
{
    struct stat st{};
    if (::lstat(m_path.c_str(), &st) != 0) return false;
    if (static_cast<std::uint64_t>(st.st_dev) != m_device || static_cast<std::uint64_t>(st.st_ino) != m_inode) return false;
    return ::unlink(m_path.c_str()) == 0;
}

InputFile::InputFile(const fs::path& file) : m_path(file), m_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC))
{
    if (m_fd < 0) throwErrno(errno, "open " + file.string());
}

InputFile::~InputFile()
{
    ::close(m_fd);
}

std::uint64_t InputFile::size() const { return detail::descriptorSize(m_fd, m_path); }

std::size_t InputFile::readAt(std::uint64_t offset, void* data, std::size_t size) const
{
    return detail::readFullyAt(m_fd, offset, data, size, m_path);
}

// Writes directly under the final name, unlike CompanionFile, so others can see the file while it
// is incomplete. In return the name is held from the start, and a taken one is reported before any
// work is done.
NewFile::NewFile(fs::path file) : m_path(std::move(file))
{
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kDocumentMode);
    if (m_fd < 0) {
        if (errno == EEXIST) throw HResultError(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), "the name is taken: " + m_path.string());
        throwErrno(errno, "create " + m_path.string());
    }
}

// Without a successful keep the file is removed, so an exception during writing leaves no partial
// file under the name.
NewFile::~NewFile()
{
    if (m_fd < 0) return;
    ::close(m_fd);
    ::unlink(m_path.c_str());
}

void NewFile::write(std::string_view bytes)
{
    if (m_fd < 0) throw HResultError(E_UNEXPECTED, "write after keep: " + m_path.string());
    writeAll(m_fd, bytes, m_path);
}

void NewFile::writeAt(std::uint64_t offset, std::string_view bytes)
{
    if (m_fd < 0) throw HResultError(E_UNEXPECTED, "write after keep: " + m_path.string());
    writeAllAt(m_fd, offset, bytes, m_path);
}

// Flushes and closes the file, after which the destructor leaves it in place. The name was claimed
// at construction, so no rename follows; if the flush or the close fails, the file is removed.
void NewFile::keep()
{
    if (m_fd < 0) throw HResultError(E_UNEXPECTED, "keep twice: " + m_path.string());
    FileDescriptor fd(std::exchange(m_fd, -1));
    try {
        if (::fsync(fd.get()) != 0) throwErrno(errno, "fsync " + m_path.string());
        if (::close(fd.release()) != 0) throwErrno(errno, "close " + m_path.string());
    } catch (...) {
        ::unlink(m_path.c_str());
        throw;
    }
}

// Reads until read answers 0 instead of asking for a size first, so entries under /proc, which
// report size 0, can be read too. There is no upper limit on the memory used; readRegularFile and
// readPrivateFile take one.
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

namespace {

// The whole of an open regular file whose status is st, refused when it holds more than maxBytes.
std::string readBounded(int fd, const fs::path& file, const struct stat& st, std::uint64_t maxBytes)
{
    const auto tooLarge = [&] {
        throw HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                           file.string() + " is larger than " + std::to_string(maxBytes) + " bytes");
    };
    // Refuses a large file before reading any of it. The limit itself is allowed: with maxBytes
    // 100, a file of 100 bytes passes and one of 101 throws. During the loop the text exceeds the
    // limit by at most one buffer before it is refused.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) tooLarge();
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "read " + file.string());
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // A file that grew after the check is held to the same bound.
        if (bytes.size() > maxBytes) tooLarge();
    }
    return bytes;
}

} // namespace

std::string readRegularFile(const fs::path& file, std::uint64_t maxBytes)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the type check
    // on the descriptor then refuses it. Symbolic links are followed here, in contrast to
    // readPrivateFile.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throwErrno(errno, "open " + file.string());
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throwErrno(errno, "stat " + file.string());
    if (!S_ISREG(st.st_mode)) throw HResultError(E_INVALIDARG, file.string() + " is not a regular file");
    return readBounded(fd.get(), file, st, maxBytes);
}

// For files whose contents only this user may have set: it refuses a link as the last name,
// anything but a regular file, another owner, and write permission for group or others. All but
// the link test look at the open descriptor, so they apply to the file that is then read.
std::string readPrivateFile(const fs::path& file, std::uint64_t maxBytes)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP) throw HResultError(E_ACCESSDENIED, file.string() + " is a symbolic link");
        throwErrno(errno, "open " + file.string());
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throwErrno(errno, "stat " + file.string());
    if (!S_ISREG(st.st_mode)) throw HResultError(E_ACCESSDENIED, file.string() + " is not a regular file");
    if (st.st_uid != ::geteuid()) throw HResultError(E_ACCESSDENIED, file.string() + " belongs to another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) throw HResultError(E_ACCESSDENIED, file.string() + " is writable by others");
    return readBounded(fd.get(), file, st, maxBytes);
}

// Space for a path that need not exist yet: the loop above the query climbs to the nearest
// existing parent. f_bavail counts the blocks open to ordinary users, so 1000 blocks of 4096 bytes
// give 4,096,000. The answer 0 also stands for failure, including a relative path of which no part
// exists.
std::uint64_t freeSpace(const fs::path& path)
{
    struct statvfs st{};
    fs::path probe = path;
    std::error_code ec;
    while (!probe.empty() && !fs::exists(probe, ec)) probe = probe.parent_path();
    if (probe.empty() || ::statvfs(probe.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool isOnOpticalDisc(const fs::path& path)
{
    constexpr long kIso9660Magic = 0x9660;
    constexpr long kUdfMagic = 0x15013346;
    struct statfs st{};
    // A path that is empty or cannot be queried, such as one not created yet, answers false.
    if (path.empty() || ::statfs(path.c_str(), &st) != 0) return false;
    const long type = static_cast<long>(st.f_type);
    return type == kIso9660Magic || type == kUdfMagic;
}

// Tells whether files at this path live in RAM and are gone after a restart. As above, the path
// must exist to get a true answer.
bool isInMemoryFileSystem(const fs::path& path)
{
    constexpr long kTmpfsMagic = 0x01021994;
    constexpr long kRamfsMagic = static_cast<long>(0x858458f6);
    struct statfs st{};
    if (path.empty() || ::statfs(path.c_str(), &st) != 0) return false;
    const long type = static_cast<long>(st.f_type);
    return type == kTmpfsMagic || type == kRamfsMagic;
}

namespace {

// Errors with which a file system refuses hard links (FAT, exFAT, many SMB mounts): the name is then
// claimed by a rename that refuses to replace.
bool refusesHardLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

// Gives the finished companion its final name without ever replacing a file: a hard link where the file
// system has them, else a no-replace rename; a file system that refuses both fails the claim. Answers 0 or
// the errno; the companion is gone either way.
int claimName(const fs::path& companion, const fs::path& to)
{
    const int error = detail::linkWithoutReplacing(companion, to);
    // On success linkWithoutReplacing has already taken the companion's name away; only a failed
    // claim leaves it to be removed here.
    if (error != 0) ::unlink(companion.c_str());
    return error;
}

constexpr std::size_t kCopyStep = 1 << 20;

// Copies the bytes of one regular file into a new file (O_EXCL) and flushes it to disk. Answers 0 or the
// errno; a failed copy leaves no file behind.
int copyBytesDurably(const fs::path& from, const fs::path& to)
{
    int error = 0;
    FileDescriptor out(detail::copyIntoNewFile(from, to, error));
    // The helper signals failure by a negative descriptor and leaves the cause in error.
    if (out.get() < 0) return error;
    // The data and the size reach the disk; timestamps need not before the name is claimed.
    if (::fdatasync(out.get()) != 0) error = errno;
    if (error == 0 && ::close(out.release()) != 0) error = errno;
    if (error != 0) ::unlink(to.c_str());
    return error;
}

// Copies a folder tree into a new folder (which must not exist): folders, regular files and symbolic
// links, every file and folder flushed to disk. Answers 0 or the errno of the first failure; the caller
// removes the partial tree.
int copyTreeDurably(const fs::path& from, const fs::path& to)
{
    struct stat st{};
    if (::stat(from.c_str(), &st) != 0) return errno;
    // Fails with EEXIST if the folder is already there, so a copy is never merged into an existing
    // tree.
    if (::mkdir(to.c_str(), st.st_mode & 07777) != 0) return errno;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / it->path().filename();
        // Looks at the entry itself, not at what a link leads to; otherwise a link to a parent
        // folder would make the recursion go round without end.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return ec.value();
        int error = 0;
        if (fs::is_symlink(status)) {
            const fs::path link = fs::read_symlink(it->path(), ec);
            if (ec) return ec.value();
            // The link's text is copied unchanged, so a relative link resolves from its new place.
            error = ::symlink(link.c_str(), target.c_str()) == 0 ? 0 : errno;
        } else if (fs::is_directory(status)) {
            error = copyTreeDurably(it->path(), target);
        } else if (fs::is_regular_file(status)) {
            error = copyBytesDurably(it->path(), target);
        } else {
            error = EOPNOTSUPP;   // devices, sockets and pipes do not travel with documents
        }
        if (error != 0) return error;
    }
    if (ec) return ec.value();
    // Flushed last, once all entries are in it, since the fsync of a file does not cover its name
    // in the folder. Subfolders have done the same in their own call.
    return detail::syncFolder(to);
}

// Moves a folder without replacing anything: a no-replace rename, across file systems a copy into a
// companion folder that is flushed, then claimed by a no-replace rename; the source goes last.
DWORD moveFolder(const fs::path& from, const fs::path& to, bool overwrite)
{
    // Without the flag, rename replaces a folder only when it is empty. A full one gives ENOTEMPTY
    // even with overwrite, which is answered as ERROR_ALREADY_EXISTS below.
    const unsigned flags = overwrite ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return ERROR_SUCCESS;
    if (errno != EXDEV) return errno == EEXIST || errno == ENOTEMPTY ? ERROR_ALREADY_EXISTS : win32FromErrno(errno);
    std::error_code ec;
    // Saves copying a whole tree for nothing. It does not decide the claim: a folder that appears
    // during the copy is still refused by the rename below.
    if (!overwrite && fs::exists(fs::symlink_status(to, ec))) return ERROR_ALREADY_EXISTS;
    detail::removeStaleCompanions(to.parent_path());
    const fs::path companion = companionPath(to);
    int error = copyTreeDurably(from, companion);
    if (error == 0 && ::renameat2(AT_FDCWD, companion.c_str(), AT_FDCWD, to.c_str(), flags) != 0) error = errno;
    if (error != 0) {
        fs::remove_all(companion, ec);
        return error == EEXIST || error == ENOTEMPTY ? ERROR_ALREADY_EXISTS : win32FromErrno(error);
    }
    // The new name must be on disk before the source is deleted, or a crash could lose both. If
    // this flush fails, the source stays.
    if (const int synced = detail::syncFolder(to.parent_path()); synced != 0) return win32FromErrno(synced);
    fs::remove_all(from, ec);
    // An error here means that parts of the source may remain, while the copy is already complete
    // under its final name.
    return ec ? win32FromErrno(ec.value()) : ERROR_SUCCESS;
}

} // namespace

// Makes names created, renamed or removed in the folder last through a crash. Answers 0 or the
// errno, which is read before the descriptor's destructor can change it.
int detail::syncFolder(const fs::path& folder)
{
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) return errno;
    return 0;
}

int detail::linkWithoutReplacing(const fs::path& from, const fs::path& to)
{
    // link fails with EEXIST instead of replacing, which makes it the claim. For a moment the file
    // has both names, so an interruption before the unlink leaves an extra name and loses nothing.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    int error = errno;
    if (refusesHardLinks(error)) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        error = errno;
    }
    // The errno goes back unchanged: callers tell a taken name by EEXIST, and moveFile turns to
    // copying on EXDEV.
    return error;
}

DWORD copyFile(const fs::path& from, const fs::path& to, bool overwrite)
{
    std::error_code ec;
    // A folder or device exists without an error code and is answered as ERROR_FILE_NOT_FOUND.
    if (!fs::is_regular_file(from, ec)) return ec ? win32FromErrno(ec.value()) : ERROR_FILE_NOT_FOUND;
    // Avoids a useless copy when the name is already taken; the binding check is claimName, which
    // also catches a file created meanwhile.
    if (!overwrite && fs::exists(to, ec)) return ERROR_FILE_EXISTS;
    // Copy to a companion, flushed to disk, and give it its name, so the destination never holds half a
    // file and a copy that reports success survives a crash.
    detail::removeStaleCompanions(to.parent_path());
    const fs::path companion = companionPath(to);
    if (const int error = copyBytesDurably(from, companion); error != 0) return win32FromErrno(error);
    if (!overwrite) {
        if (const int error = claimName(companion, to); error != 0)
            return error == EEXIST ? ERROR_FILE_EXISTS : win32FromErrno(error);
    } else if (::rename(companion.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(companion.c_str());
        return win32FromErrno(error);
    }
    // The file already has its final name here, so an error means only that the name may not
    // outlast a crash.
    if (const int error = detail::syncFolder(to.parent_path()); error != 0) return win32FromErrno(error);
    return ERROR_SUCCESS;
}

// Follows commitFlushed up to the close but ends in a claim that fails if the target exists by
// now. The companion is gone after a failure too, so the contents must be written again for
// another name.
void CompanionFile::commitNoReplace()
{
    if (m_fd < 0) throw HResultError(E_UNEXPECTED, "commit twice: " + m_path.string());
    FileDescriptor fd(std::exchange(m_fd, -1));
    try {
        if (::fsync(fd.get()) != 0) throwErrno(errno, "fsync " + m_path.string());
        if (::close(fd.release()) != 0) throwErrno(errno, "close " + m_path.string());
    } catch (...) {
        ::unlink(m_path.c_str());
        throw;
    }
    const int error = claimName(m_path, m_target);
    if (error == EEXIST) throw HResultError(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), "the name is taken: " + m_target.string());
    if (error != 0) throwErrno(error, "claim " + m_target.string());
}

void CompanionFile::appendFrom(int sourceDescriptor, const fs::path& sourceName, std::uint64_t offset,
                               std::uint64_t length)
{
    if (m_fd < 0) throw HResultError(E_UNEXPECTED, "write after commit: " + m_path.string());
    constexpr std::size_t kBufferSize = 64000;
    // Starts with copy_file_range, which copies inside the kernel and may share blocks on some
    // file systems. Once it proves unavailable, the rest of this call uses the buffer, which is
    // allocated only then.
    bool kernelCopy = true;
    std::unique_ptr<char[]> buffer;
    while (length > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(length, kernelCopy ? kCopyStep : kBufferSize));
        ssize_t n = -1;
        if (kernelCopy) {
            // A copy of the offset is passed, so the source descriptor's position stays put. The
            // null for the target makes the bytes go to its current position and move it, just as
            // write does.
            auto from = static_cast<off_t>(offset);
            n = ::copy_file_range(sourceDescriptor, &from, m_fd, nullptr, step, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                kernelCopy = false;   // not offered between these files: copy through a buffer
                // offset and length have not changed yet, so the same range is tried again through
                // the buffer, with no gap and no repetition.
                continue;
            }
        } else {
            if (!buffer) buffer = std::make_unique<char[]>(kBufferSize);
            n = ::pread(sourceDescriptor, buffer.get(), step, static_cast<off_t>(offset));
            if (n > 0) writeAll(m_fd, std::string_view(buffer.get(), static_cast<std::size_t>(n)), m_path);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, (kernelCopy ? "copy from " : "read ") + sourceName.string());
        }
        // The source ended before length bytes were copied. Throwing keeps a truncated copy from
        // being committed, and without it the loop would not end.
        if (n == 0) throw HResultError(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), "short source " + sourceName.string());
        // The disk starts writing each step at once, so that the flush at the commit waits for less.
        const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
        // Covers just the bytes of this step: at position 3 MiB after a 1 MiB step, the range runs
        // from 2 to 3 MiB. The result is ignored because this only starts the writing; the flush
        // in the commit is what counts.
        if (end >= n) ::sync_file_range(m_fd, end - n, n, SYNC_FILE_RANGE_WRITE);
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
}

// Creates a named file, opens it again and removes the name at once. The contents then live only
// through the descriptor, and the system frees them when it is closed, even if the process is
// killed.
ScratchFile::ScratchFile(std::string_view prefix, std::string_view extension)
    : m_path(createUniqueFile(prefix, extension))
{
    m_fd = ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    // Saved before the unlink, which runs whether or not the open worked and can change errno.
    const int error = errno;
    ::unlink(m_path.c_str());
    if (m_fd < 0) throwErrno(error, "open " + m_path.string());
}

ScratchFile::~ScratchFile() { ::close(m_fd); }

// Answers where the bytes begin, for reading them back later: appending 20 bytes to a file of 100
// gives 100. Taking the size and writing are two steps, so two threads must not append at the same
// time.
std::uint64_t ScratchFile::append(std::string_view bytes)
{
    const std::uint64_t offset = size();
    writeAll(m_fd, bytes, m_path);
    return offset;
}

std::uint64_t ScratchFile::size() const { return detail::descriptorSize(m_fd, m_path); }

// Tries to move within one file system first, where no bytes are copied, and copies only when the
// kernel answers EXDEV. Folders take their own path because they cannot be hard linked.
DWORD moveFile(const fs::path& from, const fs::path& to, bool overwrite)
{
    std::error_code ec;
    // Examines the name itself, so a symbolic link to a folder is not handled as a folder, and a
    // dangling link still counts as existing.
    const fs::file_status status = fs::symlink_status(from, ec);
    if (!fs::exists(status)) return ERROR_FILE_NOT_FOUND;
    if (fs::is_directory(status)) return moveFolder(from, to, overwrite);
    if (!overwrite) {
        // Same file system: a hard link claims the name atomically, then the source goes. Where hard links
        // are refused, a no-replace rename does the same in one step.
        const int error = detail::linkWithoutReplacing(from, to);
        if (error == 0) return ERROR_SUCCESS;
        if (error == EEXIST) return ERROR_FILE_EXISTS;
        if (error != EXDEV) return win32FromErrno(error);
    } else if (::rename(from.c_str(), to.c_str()) == 0) {
        return ERROR_SUCCESS;
    } else if (errno != EXDEV) {
        return win32FromErrno(errno);
    }
    // Across file systems: the copy is on disk under its final name before the source is removed.
    const DWORD copied = copyFile(from, to, overwrite);
    // A failed copy leaves the source in place.
    if (copied != ERROR_SUCCESS) return copied;
    // If the source cannot be removed, the error is answered although the copy is complete, and
    // the file then exists in both places.
    return ::unlink(from.c_str()) == 0 ? ERROR_SUCCESS : win32FromErrno(errno);
}

DWORD deleteFile(const fs::path& file)
{
    return ::unlink(file.c_str()) == 0 ? ERROR_SUCCESS : win32FromErrno(errno);
}

// Joins folder and name only if the result lies directly in folder: "notes.txt" passes, while
// "..", "a/b" and an empty name throw. A NUL is refused because system calls would end the path
// there and open a different name.
fs::path childPath(const fs::path& folder, std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        throw HResultError(E_INVALIDARG, "not a plain file name: " + std::string(name));
    return folder / fs::path(std::string(name));
}

std::optional<fs::path> copyFileIntoFolder(const fs::path& source, const fs::path& folder)
{
    // The source is opened once, before any target is created, so a missing source answers nothing
    // and leaves no empty file behind.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throwErrno(errno, "open " + source.string());
    }
    struct stat st{};
    if (::fstat(in.get(), &st) != 0) throwErrno(errno, "fstat " + source.string());
    if (!S_ISREG(st.st_mode)) throw HResultError(E_INVALIDARG, source.string() + " is not a regular file");
    const std::string name = source.filename().string();
    const std::string stem = source.stem().string();
    const std::string extension = source.extension().string();
    constexpr unsigned kMaxNumber = 10000;
    for (unsigned number = 1; number < kMaxNumber; ++number) {
        // The first try uses the plain name, later ones a number before the last extension:
        // "scan.pdf", "scan_2.pdf", "scan_3.pdf", and "archive.tar.gz" becomes "archive.tar_2.gz".
        // The last number tried is 9999.
        const fs::path target = folder / (number == 1 ? name : stem + "_" + std::to_string(number) + extension);
        // Only read and write permissions carry over, less the umask: a source with 0755 asks for
        // 0644. A taken name goes on to the next number before anything is read, so the source is
        // still at its start.
        FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0666));
        if (out.get() < 0) {
            if (errno == EEXIST) continue;
            throwErrno(errno, "create " + target.string());
        }
        int error = 0;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = errno;
                break;
            }
            if (n == 0) break;
            // write may take less than it was given; done counts what has gone out of this buffer,
            // and the loop ends at n or at the first error.
            for (ssize_t done = 0; error == 0 && done < n;) {
                const ssize_t written = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
                if (written < 0 && errno == EINTR) continue;
                if (written < 0) error = errno;
                else done += written;
            }
            if (error != 0) break;
        }
        if (error == 0 && ::close(out.release()) != 0) error = errno;
        // Reached for read, write and close errors alike: the partial target is removed before the
        // exception, which gives the name back.
        if (error != 0) {
            ::unlink(target.c_str());
            throwErrno(error, "copy " + source.string() + " to " + target.string());
        }
        return target;
    }
    throw HResultError(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), "no free name for " + name + " in " + folder.string());
}

bool appendToPrivateFile(const std::filesystem::path& file, std::string_view bytes)
{
    // O_APPEND puts each write at the end of the file as it is then, so writers do not overwrite
    // each other's bytes. O_NOFOLLOW refuses a link as the last name. The mode 0600 applies only
    // when the file is created here; an existing file keeps its own.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = true;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 also counts as failure, since trying again could loop forever. After an
        // answer of false, part of the bytes may already be in the file.
        if (n <= 0) {
            written = false;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return written;
}

} // namespace kf::core
