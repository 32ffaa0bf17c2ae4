/*
 * Reads a secret key from its file, or creates the file when there is none. Both entry points
 * check the folder first and return a key through readKey, except when createKeyFile has just
 * placed its own. Ownership, type, mode and size are checked on each read, and a broken rule ends
 * in refuse, which logs and throws. Key buffers are wiped when a read or write breaks off.
 */
#include "platform/crypto/KeyFile.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/crypto/Random.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kf::crypto {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void refuse(const fs::path& file, std::string_view rule)
{
    // The name and the rule only: the bytes of a key never reach a log.
    const std::string text = "key file " + file.string() + " refused: " + std::string(rule);
    kf::core::logError(text);
    throw kf::core::HResultError(E_ACCESSDENIED, text);
}

// Sole owner of a file descriptor, closing it on every way out, exceptions included. Copying is
// barred because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The key folder, ours and closed to others; created when create is true and it is missing.
void checkFolder(const fs::path& folder, bool create)
{
    if (create) {
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);
        // The folder has no wider mode even for a moment. One that already exists is accepted here
        // because the checks below apply to it as well.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) kf::core::throwErrno(errno, "mkdir " + folder.string());
    }
    struct stat st{};
    // lstat does not follow a link, so a symbolic link to a folder fails the folder check.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no key folder " + folder.string());
        kf::core::throwErrno(errno, "stat " + folder.string());
    }
    if (!S_ISDIR(st.st_mode)) refuse(folder, "the key folder is not a folder");
    if (st.st_uid != ::geteuid()) refuse(folder, "the key folder belongs to another user");
    // The mask includes the setuid, setgid and sticky bits, so 02700 is refused just like 0750.
    if ((st.st_mode & 07777) != 0700) refuse(folder, "the key folder is open to others");
}

AesKey readKey(const fs::path& file)
{
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps the open from waiting
    // for a writer when the name is a FIFO.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no key file " + file.string());
        if (errno == ELOOP) refuse(file, "it is a symbolic link");
        kf::core::throwErrno(errno, "open " + file.string());
    }
    Descriptor descriptor(fd);
    struct stat st{};
    // Asks the open descriptor and not the name, so the checks hold for the very file that is
    // read, even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) kf::core::throwErrno(errno, "stat " + file.string());
    if (!S_ISREG(st.st_mode)) refuse(file, "it is not a regular file");
    if (st.st_uid != ::geteuid()) refuse(file, "it belongs to another user");
    if ((st.st_mode & 07777) != 0600) refuse(file, "its mode is not 0600");
    if (st.st_size != static_cast<off_t>(kAesKeyBytes)) refuse(file, "it does not hold exactly one key");
    AesKey key{};
    std::size_t done = 0;
    while (done < key.size()) {
        const ssize_t n = ::read(fd, key.data() + done, key.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early, for example because it shrank after its size was
        // checked.
        if (n <= 0) {
            cleanse(key.data(), key.size());
            refuse(file, "it could not be read whole");
        }
        done += static_cast<std::size_t>(n);
    }
    return key;
}

} // namespace

AesKey readKeyFile(const fs::path& file)
{
    checkFolder(file.parent_path(), false);
    return readKey(file);
}

AesKey createKeyFile(const fs::path& file)
{
    checkFolder(file.parent_path(), true);
    // Only a missing file leads to creation; any other error goes to readKey, which reports it. A
    // dangling link also looks missing here, but link() then fails with EEXIST and readKey refuses
    // it.
    if (::access(file.c_str(), F_OK) == 0 || errno != ENOENT) return readKey(file);

    // The new key is written whole under a claimed name of its own and then linked into place: link()
    // never replaces, so of several racing creators exactly one key lands and the others read it.
    const fs::path draft = kf::core::createUniqueFile("." + file.filename().string() + ".", ".new", file.parent_path());
    // Removes the draft name on success and failure alike. After link() the key file keeps its
    // content, as both names stand for the same file.
    struct DraftRemover {
        const fs::path& path;
        ~DraftRemover() { ::unlink(path.c_str()); }
    } remover{draft};
    AesKey key{};
    randomBytes(key);
    {
        const int fd = ::open(draft.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) kf::core::throwErrno(errno, "open " + draft.string());
        Descriptor descriptor(fd);
        // Sets the mode exactly, whatever the umask, because readKey accepts nothing but 0600.
        if (::fchmod(fd, 0600) != 0) kf::core::throwErrno(errno, "chmod " + draft.string());
        std::size_t done = 0;
        while (done < key.size()) {
            const ssize_t n = ::write(fd, key.data() + done, key.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                cleanse(key.data(), key.size());
                // A write of zero bytes sets no errno, so EIO stands in for it.
                kf::core::throwErrno(n < 0 ? errno : EIO, "write " + draft.string());
            }
            done += static_cast<std::size_t>(n);
        }
        // The content must reach the disk before the name exists, or a crash could leave a key
        // file without its key.
        if (::fsync(fd) != 0) kf::core::throwErrno(errno, "fsync " + draft.string());
    }
    if (::link(draft.c_str(), file.c_str()) != 0) {
        cleanse(key.data(), key.size());
        if (errno == EEXIST) return readKey(file);
        kf::core::throwErrno(errno, "link " + file.string());
    }
    // Flushes the new folder entry as well. A failure here is ignored, since the key is already in
    // place.
    if (const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return key;
}

} // namespace kf::crypto
