#pragma once
// The options tree of the folder link's pages: the layout choices (and, on the global page, the CD
// notice) kept as a list of option records, shown as a tree of pictures, and written into a key.
#include "platform/core/Types.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Controls.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::links::storage {

inline constexpr DWORD kOptionOn = 119;
inline constexpr DWORD kOptionOff = 153;
inline constexpr DWORD kOptionCheckBox = 1;
inline constexpr DWORD kOptionChoice = 2;

// The pictures of the tree (bitmap 204).
enum StorageOptionImage : int {
    kImageCheckOn = 0, kImageCheckOff = 1, kImageChoiceOn = 2, kImageChoiceOff = 3, kImageLayout = 4, kImageCd = 10,
};

struct StorageOption {
    DWORD Value = kOptionOff;
    DWORD Kind = kOptionChoice;
    std::string ValueName;
    std::string Text;
};

// The folder link's string ids the pages show.
enum StorageString : unsigned {
    IDS_LAYOUT_ROOT = 101, IDS_LAYOUT_WEEK = 102, IDS_LAYOUT_MONTH = 103, IDS_LAYOUT_TYPE = 107,
    IDS_HEADING_LAYOUT = 1003, IDS_BROWSE_TITLE = 1004, IDS_HEADING_CD = 1005, IDS_NOTICE_700MB = 1006,
    IDS_PROPERTIES_CAPTION = 1010, IDS_NO_FOLDER_CAPTION = 1011, IDS_NO_FOLDER_QUESTION = 1012,
    IDS_ERROR = 1014, IDS_ILLEGAL_LOCATION = 1015,
};
// A text of the folder link's string table.
std::string storageText(unsigned id);

inline constexpr const char* kSelectedLayoutValue = "kfStorage_SelectedLayout";
inline constexpr const char* kNoticeValue = "kfStorage_NotifyReadyToBurn5inch";
inline constexpr const char* kLocationValue = "kfStorage_Location";
inline constexpr const char* kOpenFolderValue = "kfStorage_OpenFolder";
// The longest location a page takes, in bytes.
inline constexpr std::size_t kMaxLocationBytes = 260;

class StorageOptions {
public:
    const std::vector<StorageOption>& options() const { return m_options; }
    bool empty() const { return m_options.empty(); }

    // Gives the tree its pictures and inserts a heading at the root.
    kf::ui::TreeItem addHeading(kf::ui::TreeView& tree, unsigned textId, int image, kf::ui::TreeItem after = kf::ui::TreeView::kLast);
    // The four layout choices under heading, the one the key's layout names on. A key without a layout
    // gets the default (by type) written at once.
    void addLayoutChoices(kf::ui::TreeView& tree, kf::ui::TreeItem heading, kf::registry::Key& key);
    // The CD notice check box under heading, from the key (on when missing).
    void addNotice(kf::ui::TreeView& tree, kf::ui::TreeItem heading, const kf::registry::Key& key);
    // A click at point (tree client coordinates): turns the option under it on (a choice, the others of
    // its level off) or over (a check box). True when an option changed.
    bool click(kf::ui::TreeView& tree, kf::ui::Point point);
    // The option index under a point of the tree, -1 for a heading or no item.
    int optionAt(const kf::ui::TreeView& tree, kf::ui::Point point) const;
    // The context-help topic of a point of the tree: 4704 + the index of one of the first five options, 0
    // beside the items; nothing on a heading or a later option, which have no topic of their own.
    std::optional<unsigned> helpTopicAt(const kf::ui::TreeView& tree, kf::ui::Point point) const;
    // Writes every option: a check box as a DWORD, the choice that is on as a text. Throws HResultError.
    void write(kf::registry::Key& key) const;

private:
    std::vector<StorageOption> m_options;
};

// A stored location as a page takes it: a REG_SZ of at most kMaxLocationBytes. Any other value (a DWORD,
// a longer text) is logged and read as missing; the value itself is left as it is.
std::optional<std::string> readLocation(const kf::registry::Key& key, std::string_view where);

// The broker's settings container for a destination signature: the broker the signature's first class
// id names is created and asked on a worker while the GUI thread goes on. Nothing when the signature
// names no class or the broker cannot start or answer (logged).
std::optional<std::string> brokerContainer(std::string_view signature);

// The location a page saves for the current one: completed (JoinFolderPath) and, when missing, made
// after the user agreed. Nothing when it cannot be had: No, or a failure, which a box owned by owner
// explains (string 1015 for a name the system refuses, else the system's reason).
std::optional<std::string> confirmStorageFolder(const kf::ui::Window& owner, const std::string& current);

// Writes values into the key at path below HKEY_CURRENT_USER as one change: when any write fails, the
// key is put back as it was (made anew: deleted) and the failure is answered. S_OK when all were written.
HRESULT writeKeyAsOne(const std::string& path, const std::function<void(kf::registry::Key&)>& write);

} // namespace kf::links::storage
