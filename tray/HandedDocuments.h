#pragma once
// Documents that a scan job handed to its button's link under their own names lie in the private temporary
// folder itself (the open-documents link opens them there with a desktop program), and no program takes
// them away afterwards. The tray program removes the old ones when it starts.
#include <chrono>
#include <filesystem>

namespace kf::tray {

// How old a handed document is before the tray's start removes it: the desktop program that opened it has
// long had its chance to save it elsewhere.
inline constexpr std::chrono::hours kHandedDocumentAge{72};

// Removes from folder itself (never below it) each regular file of this user whose name ends in a
// document's extension (".pdf", ".jpg", ".tif" ... in any case) and that was last written at least maxAge
// before now. Symbolic links are never followed or removed; other files (the programs' lock and record
// files), folders and other users' files stay. Answers how many files were removed; a file that cannot
// be removed is logged and stays. Never throws.
int removeOldHandedDocuments(const std::filesystem::path& folder, std::filesystem::file_time_type now,
                             std::chrono::hours maxAge);

// The same for the private temporary folder at kHandedDocumentAge, with a log line that says how many
// went. Never throws.
void removeOldHandedDocuments();

} // namespace kf::tray
