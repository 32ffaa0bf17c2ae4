#pragma once
// Files and folders that every user of a group may write: folders 3775 (setgid, so files made inside keep
// the group; sticky, so nobody renames or removes another user's entry), files 0664. Nothing is ever reached by path alone: each name is opened below a folder that
// was opened before, without following a symbolic link, and looked at through its descriptor. Only what
// this user owns is changed, and never its owner: a symbolic link, a hard-linked file, a FIFO or another
// user's file is left as it is and the reason is given back.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kf::core {

// A folder opened without following a symbolic link in its last step.
class OpenFolder {
public:
    OpenFolder() = default;
    OpenFolder(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    const std::filesystem::path& path() const { return m_path; }  // for messages only

private:
    int m_fd = -1;
    std::filesystem::path m_path;
};

// How sharing one name went.
enum class ShareResult {
    Shared,   // the name is ours and has the group's modes now
    Missing,  // there is no such name (and it was not to be made)
    Refused,  // left as it is; the reason says why
};

class GroupShare {
public:
    // The group named groupName when it exists and this user may give files to it (a member, or root);
    // otherwise the user's own group, and usesNamedGroup() answers false.
    explicit GroupShare(std::string_view groupName = "scanner");

    bool usesNamedGroup() const { return m_usesNamedGroup; }
    const std::string& groupName() const { return m_groupName; }  // the group actually used

    // Opens an absolute folder, creating it (and its parents, with the normal modes) when missing. Its
    // path is trusted: it is a folder of the installation. Throws HResultError.
    OpenFolder openBase(const std::filesystem::path& folder) const;
    // Opens the folder name inside parent, creating it 3775 when missing, and shares it when it is ours.
    // Answers a closed folder with the reason when it is refused.
    OpenFolder shareFolder(const OpenFolder& parent, std::string_view name, std::string& reason) const;
    // Opens each step of relative below parent without following a symbolic link and without changing
    // anything. A closed folder with the reason when a step is missing or refused; missing, when given,
    // tells which of the two.
    OpenFolder openFolder(const OpenFolder& parent, const std::filesystem::path& relative, std::string& reason,
                          bool* missing = nullptr) const;
    // Shares the file name inside parent (0664, the group). With createWhenMissing a missing file is made
    // empty (never over an existing one). Opening never blocks, even on a FIFO.
    ShareResult shareFile(const OpenFolder& parent, std::string_view name, bool createWhenMissing, std::string& reason) const;

private:
    unsigned m_groupId = 0;
    std::string m_groupName;
    bool m_usesNamedGroup = false;
};

} // namespace kf::core
