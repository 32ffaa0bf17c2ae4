#pragma once
// How the folder link sorts a job's files into subfolders of its location, and the names of those
// subfolders. Names follow C rules (English month names, Sunday-first week numbers) whatever the
// process locale.
#include "platform/core/Time.h"

#include <optional>
#include <string>
#include <string_view>

namespace kf::links::storage {

// Stored in the settings as its display text, never as its number. There is no code 3.
enum StorageLayout : int {
    STORAGELAYOUT_ROOT = 0,
    STORAGELAYOUT_WEEK = 1,
    STORAGELAYOUT_MONTH = 2,
    STORAGELAYOUT_TYPE = 4,
};

// The string id of a layout's display text (101, 102, 103, 107).
unsigned layoutTextId(StorageLayout layout);
// The layout whose display text equals text ignoring case, tried in the order 101, 103, 107, 102;
// current when none matches.
StorageLayout layoutFromText(std::string_view text, StorageLayout current);

// "Week %U %Y": the week of the year with Sunday as its first day (00 to 53) and the year.
std::string weekFolderName(const kf::core::LocalTime& day);
// "%B %Y": the English month name and the year.
std::string monthFolderName(const kf::core::LocalTime& day);
// "%s Documents" with the upper-cased extension of the first document's file name; nothing when the
// file name has no extension.
std::optional<std::string> typeFolderName(std::string_view firstDocument);

// The subfolder of a layout and the log line that announces it; nothing for the root layout, and for the
// type layout without a first document that has an extension.
struct LayoutFolder {
    std::string name;
    std::string logLine;
};
std::optional<LayoutFolder> layoutFolder(StorageLayout layout, const kf::core::LocalTime& today,
                                         std::string_view firstDocument);

} // namespace kf::links::storage
