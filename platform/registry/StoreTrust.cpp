/*
 * Decides whether accounts outside a given list could change a path, by walking it from "/" one
 * part at a time. Each part is opened relative to the descriptor of the folder before it, and its
 * owner, mode and kind are read from its own descriptor, so a folder swapped by name after its
 * check does not alter the walk. Links are resolved here and not by the kernel: the target's parts
 * go in front of those still to walk and meet the same checks. The first refusal ends the walk
 * with its reason in words; an empty string means that no step was refused.
 */
#include "platform/registry/StoreTrust.h"

#include "platform/core/SpecialFolders.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kf::registry {
namespace {

constexpr int kMostLinks = 40;

// A folder on the way, open for lookups only.
struct Step {
    int fd = -1;
    fs::path path;
};

// Owns the descriptors from "/" down to the folder the walk stands in; the destructor closes them,
// so an early return leaks none.
class StepStack {
public:
    ~StepStack() { clear(); }
    void push(int fd, fs::path path) { m_steps.push_back({fd, std::move(path)}); }
    // ".." goes back one folder that was checked before; at "/" it stays.
    void pop()
    {
        if (m_steps.size() <= 1) return;
        ::close(m_steps.back().fd);
        m_steps.pop_back();
    }
    void clear()
    {
        for (const Step& step : m_steps) ::close(step.fd);
        m_steps.clear();
    }
    const Step& top() const { return m_steps.back(); }

private:
    std::vector<Step> m_steps;
};

std::deque<std::string> partsOf(const fs::path& path)
{
    std::deque<std::string> parts;
    // "/a/b/" gives "a", "b" and an empty part, so "b" is not the last step there and must be a
    // folder.
    for (const auto& part : path.relative_path()) parts.push_back(part.string());
    return parts;
}

// Whether folder is a folder on the way to (and not) below.
bool isAbove(const fs::path& folder, const fs::path& below)
{
    if (below.empty()) return false;
    const fs::path relative = below.lexically_relative(folder);
    // For below "/tmp/x", the folder "/tmp" gives "x" and counts as above; "/tmp/x" gives "." and
    // "/tmp/x/y" gives "..", which do not.
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// Why st (of path) may be changed by someone the rule does not trust; empty when it may not.
std::string whyOwnerOrModeRefused(const struct stat& st, const fs::path& path, bool isLast, const StoreTrust& trust)
{
    const bool trustedOwner = std::find(trust.owners.begin(), trust.owners.end(), st.st_uid) != trust.owners.end();
    if (S_ISLNK(st.st_mode)) return trustedOwner ? std::string() : path.string() + " is a link of another account";
    if (!trustedOwner) return path.string() + " belongs to another account (uid " + std::to_string(st.st_uid) + ")";
    if (isLast && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return path.string() + " is not a regular file";
    if (!isLast && !S_ISDIR(st.st_mode)) return path.string() + " is not a folder";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
    // In a sticky folder an entry can be renamed or removed by its owner, the folder's owner or
    // root, and the owner of the next step is checked in its turn.
    if (!isLast && (st.st_mode & S_ISVTX) && st.st_uid == 0 && isAbove(path, trust.stickyPassedAbove)) return {};
    return path.string() + ((st.st_mode & S_IWOTH) ? " may be written by every account" : " may be written by its group");
}

} // namespace

StoreTrust machineStoreTrust()
{
    const fs::path root = kf::core::keyfoldRoot();
    // The empty second member makes isAbove answer false, so no folder that others may write is
    // passed.
    if (root.empty()) return StoreTrust{{0u}, {}};
    return StoreTrust{{0u, static_cast<unsigned>(::geteuid())}, root.lexically_normal()};
}

std::string whyStoreIsNotTrusted(const fs::path& path, const StoreTrust& trust)
{
    if (!path.is_absolute()) return path.string() + " is not an absolute path";
    StepStack steps;
    const int rootFd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return std::string("/ cannot be opened: ") + std::strerror(errno);
    steps.push(rootFd, "/");
    struct stat st{};
    if (::fstat(rootFd, &st) != 0) return std::string("/: ") + std::strerror(errno);
    std::deque<std::string> rest = partsOf(path);
    if (auto why = whyOwnerOrModeRefused(st, "/", rest.empty(), trust); !why.empty()) return why;

    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            steps.pop();
            continue;
        }
        const Step& at = steps.top();
        const fs::path shown = at.path / part;
        // O_PATH with O_NOFOLLOW yields a descriptor of a link itself, and does not wait when the
        // part is a FIFO.
        const int fd = ::openat(at.fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return shown.string() + ": " + std::strerror(errno);
        if (::fstat(fd, &st) != 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return shown.string() + ": " + std::strerror(error);
        }
        if (auto why = whyOwnerOrModeRefused(st, shown, rest.empty(), trust); !why.empty()) {
            ::close(fd);
            return why;
        }
        if (!S_ISLNK(st.st_mode)) {
            steps.push(fd, shown);
            continue;
        }
        // A trusted link in a trusted folder: its target is walked and checked the same way.
        ::close(fd);
        // The count runs over the whole walk, so links that point at each other end here.
        if (++links > kMostLinks) return shown.string() + ": too many links";
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(at.fd, part.c_str(), target.data(), target.size());
        if (length < 0) return shown.string() + ": " + std::strerror(errno);
        target.resize(static_cast<std::size_t>(length));
        const fs::path targetPath(target);
        std::deque<std::string> parts = partsOf(targetPath);
        // With "/a/l/c" and l pointing to "x/y", the parts left become x, y, c. A relative target
        // starts in the folder that holds the link, because the link itself was not pushed.
        rest.insert(rest.begin(), parts.begin(), parts.end());
        if (targetPath.is_absolute()) {
            // An absolute target starts over at "/"; from here on the reference at no longer names
            // a live step.
            steps.clear();
            const int fdRoot = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fdRoot < 0) return std::string("/ cannot be opened: ") + std::strerror(errno);
            steps.push(fdRoot, "/");
        }
    }
    return {};
}

} // namespace kf::registry
