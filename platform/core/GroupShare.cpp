/*
 * Hands files and folders over to one group, working through open descriptors instead of full
 * paths. The constructor settles which group that is. openBase turns a path into the first
 * OpenFolder, and the other calls take such a folder and a name or relative path below it.
 * shareFolder and shareFile read owner and mode with fstat from the same descriptor that
 * applyShare then changes, so check and change meet the same object. These calls put their
 * refusals into reason, while openBase throws.
 */
#include "platform/core/GroupShare.h"

#include "platform/core/HResult.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace kf::core {

namespace {

// Setgid, so files made inside keep the group; sticky, so a member renames or removes only their own entries.
constexpr mode_t kFolderMode = 03775;
constexpr mode_t kFileMode = 0664;
// Opening never follows a symbolic link, never blocks (a FIFO opens at once) and is not inherited.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::string errorText(int error) { return std::strerror(error); }

// Why name inside the folder at could not be opened.
std::string openFailure(int at, const char* name, int error)
{
    // error is passed in by value because the fstatat below may set errno itself.
    struct stat st{};
    // A link met with O_NOFOLLOW answers ELOOP, or ENOTDIR when a folder was asked for.
    if ((error == ELOOP || error == ENOTDIR) && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (error == ENOTDIR) return "it is not a folder";
    if (error == EACCES) return "it cannot be read by this user";
    return errorText(error);
}

std::string kindText(mode_t mode)
{
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISDIR(mode)) return "a folder";
    return "not a regular file";
}

bool isMemberOf(gid_t group)
{
    // Root may give a file to any group. The effective group is tested separately because
    // getgroups need not list it.
    if (::geteuid() == 0 || ::getegid() == group) return true;
    // With size 0 getgroups only tells the count. If the list has grown by the second call, that
    // call answers -1, the loop does not run and the user counts as no member.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int filled = ::getgroups(count, groups.data());
    for (int i = 0; i < filled; ++i)
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    return false;
}

std::string groupNameOf(gid_t group)
{
    struct group entry{};
    struct group* found = nullptr;
    char buffer[16384];
    // gr_name points into buffer, so it is copied into the result before buffer goes. A group
    // without an entry, or with one too large for buffer, is shown by its number.
    if (::getgrgid_r(group, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->gr_name;
    return std::to_string(group);
}

// Gives what fd names the group and mode; the reason on failure.
bool applyShare(int fd, const struct stat& st, gid_t group, mode_t mode, std::string& reason)
{
    // The group goes first: for a user without privileges, fchmod drops the setgid bit when the
    // group is not one of theirs. The -1 leaves the owner alone.
    if (st.st_gid != group && ::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
        reason = "its group cannot be set: " + errorText(errno);
        return false;
    }
    // 07777 keeps the permission, setgid and sticky bits and drops the file type. A file made with
    // 0664 under umask 022 arrives as 0644, differs, and is set to 0664 here.
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
        reason = "its mode cannot be set: " + errorText(errno);
        return false;
    }
    return true;
}

} // namespace

OpenFolder::~OpenFolder()
{
    if (m_fd >= 0) ::close(m_fd);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) { other.m_fd = -1; }

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept
{
    // Without this test, moving a folder onto itself would close its own descriptor.
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

GroupShare::GroupShare(std::string_view groupName)
{
    struct group entry{};
    struct group* found = nullptr;
    char buffer[16384];
    const std::string name(groupName);
    // A group that exists but does not include this user is passed over like an unknown one, since
    // fchown to it would be refused later.
    if (::getgrnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found && isMemberOf(found->gr_gid)) {
        m_groupId = found->gr_gid;
        m_groupName = name;
        m_usesNamedGroup = true;
        return;
    }
    m_groupId = ::getegid();
    m_groupName = groupNameOf(m_groupId);
}

OpenFolder GroupShare::openBase(const fs::path& folder) const
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw HResultError(hresultFromErrno(error.value()), "cannot create folder " + folder.string());
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw HResultError(hresultFromErrno(errno), "cannot open folder " + folder.string());
    return OpenFolder(fd, folder);
}

OpenFolder GroupShare::shareFolder(const OpenFolder& parent, std::string_view name, std::string& reason) const
{
    reason.clear();
    const std::string entry(name);
    const fs::path path = parent.path() / entry;
    // EEXIST is accepted, whoever made the entry; the openat below finds out whether it is a real
    // folder.
    if (::mkdirat(parent.descriptor(), entry.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        reason = "it cannot be made: " + errorText(errno);
        return {};
    }
    const int fd = ::openat(parent.descriptor(), entry.c_str(), O_RDONLY | O_DIRECTORY | kOpenFlags);
    if (fd < 0) {
        reason = openFailure(parent.descriptor(), entry.c_str(), errno);
        return {};
    }
    OpenFolder folder(fd, path);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        reason = errorText(errno);
        return {};
    }
    // Another user's folder is used as it is: its files are looked at one by one.
    if (st.st_uid != ::geteuid()) reason = "it belongs to another user";
    else applyShare(fd, st, static_cast<gid_t>(m_groupId), kFolderMode, reason);
    // The folder can be open while reason is filled, when it belongs to another user or applyShare
    // failed, so isOpen() and not reason tells whether it can be used.
    return folder;
}

OpenFolder GroupShare::openFolder(const OpenFolder& parent, const fs::path& relative, std::string& reason, bool* missing) const
{
    reason.clear();
    if (missing) *missing = false;
    int at = parent.descriptor();
    OpenFolder current;
    fs::path path = parent.path();
    for (const auto& step : relative) {
        path /= step;
        const int fd = ::openat(at, step.c_str(), O_RDONLY | O_DIRECTORY | kOpenFlags);
        if (fd < 0) {
            // Saved now, because building the text may change errno.
            const int error = errno;
            reason = path.string() + ": " + (error == ENOENT ? std::string("it does not exist") : openFailure(at, step.c_str(), error));
            if (missing) *missing = error == ENOENT;
            return {};
        }
        // The assignment closes the folder before this one, which is no longer needed once fd is
        // open below it. For "a/b", a is opened below parent, b below a, and then a is closed;
        // parent keeps its own descriptor.
        current = OpenFolder(fd, path);
        at = fd;
    }
    return current;
}

ShareResult GroupShare::shareFile(const OpenFolder& parent, std::string_view name, bool createWhenMissing,
                                  std::string& reason) const
{
    reason.clear();
    const std::string entry(name);
    if (createWhenMissing) {
        // Made only when the name is free: an existing file, even one this user cannot read, keeps its content.
        const int fd = ::openat(parent.descriptor(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, kFileMode);
        if (fd >= 0) {
            struct stat st{};
            const bool shared = ::fstat(fd, &st) == 0 && applyShare(fd, st, static_cast<gid_t>(m_groupId), kFileMode, reason);
            ::close(fd);
            return shared ? ShareResult::Shared : ShareResult::Refused;
        }
        if (errno != EEXIST) {
            reason = "it cannot be made: " + errorText(errno);
            return ShareResult::Refused;
        }
    }
    // A read-only descriptor is enough, because fchown and fchmod ask for ownership and not for
    // write access.
    const int fd = ::openat(parent.descriptor(), entry.c_str(), O_RDONLY | kOpenFlags);
    if (fd < 0) {
        if (errno == ENOENT) {
            reason = "it does not exist";
            return ShareResult::Missing;
        }
        reason = openFailure(parent.descriptor(), entry.c_str(), errno);
        return ShareResult::Refused;
    }
    struct stat st{};
    ShareResult result = ShareResult::Refused;
    // The type is tested before the link count, as a folder often has several links and would get
    // a misleading reason. Mode and group belong to the file and not to the name, so changing a
    // file with two hard links would change it under its other name too.
    if (::fstat(fd, &st) != 0) reason = errorText(errno);
    else if (!S_ISREG(st.st_mode)) reason = "it is " + kindText(st.st_mode);
    else if (st.st_nlink != 1) reason = "it has " + std::to_string(st.st_nlink) + " hard links";
    else if (st.st_uid != ::geteuid()) reason = "it belongs to another user";
    else if (applyShare(fd, st, static_cast<gid_t>(m_groupId), kFileMode, reason)) result = ShareResult::Shared;
    ::close(fd);
    return result;
}

} // namespace kf::core
