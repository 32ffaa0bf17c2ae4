/*
 * Sets and verifies the owner, group and mode that decide who may use an object file. applyAccess
 * is for the creator, checkAccess for whoever opens an existing file, and both rest on the same
 * two modes and the same group lookup, so a change to one side must be matched in the other.
 */
#include "platform/kobj/Access.h"

#include "platform/core/HResult.h"

#include <grp.h>
#include <optional>
#include <unistd.h>

namespace kf::kobj {
namespace {

std::optional<gid_t> scannerGroup()
{
    // Looked up once per process; a failed lookup is remembered as no group.
    static const std::optional<gid_t> scanner = []() -> std::optional<gid_t> {
        struct group entry{};
        struct group* found = nullptr;
        char buffer[16384];
        if (::getgrnam_r("scanner", &entry, buffer, sizeof buffer, &found) != 0 || !found) return std::nullopt;
        return found->gr_gid;
    }();
    return scanner;
}

constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kOwnerAndGroup = 0660;

bool isRoot() { return ::geteuid() == 0; }

} // namespace

void applyAccess(int fd, bool machineWide)
{
    // Set explicitly: the creating process's umask must not decide who may use an object.
    ::fchmod(fd, kOwnerOnly);
    const auto group = scannerGroup();
    // The mode is widened only after the group has changed, otherwise 0660 would open the file to
    // the creator's default group.
    if (machineWide && !isRoot() && group && ::fchown(fd, static_cast<uid_t>(-1), *group) == 0) ::fchmod(fd, kOwnerAndGroup);
}

DWORD checkAccess(const struct stat& status, bool machineWide)
{
    if (!S_ISREG(status.st_mode)) return ERROR_ACCESS_DENIED;
    // The mask keeps the set-id and sticky bits, so 01600 does not pass as 0600.
    const mode_t mode = status.st_mode & 07777;
    if (isRoot()) return status.st_uid == 0 && mode == kOwnerOnly ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    const auto group = scannerGroup();
    const bool groupShared = machineWide && group && status.st_gid == *group && mode == kOwnerAndGroup;
    if (status.st_uid == ::geteuid()) return mode == kOwnerOnly || groupShared ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    return groupShared ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

} // namespace kf::kobj
