#pragma once
// Steps of the file layer shared by its copies and moves: the byte copy into a new file, the claim of a
// name that never replaces a file, the flush of a folder and the clean-up of companion files that their
// writers left behind.
#include <filesystem>

namespace kf::core::detail {

// Copies the bytes of the regular file from into the new file to (O_EXCL, from's modes): inside the kernel
// where the file systems allow it, else through a buffer, starting the write-back of every step at once so
// that a later flush waits for less. Answers the copy's open descriptor, which the caller flushes and
// closes; on failure -1 with error set to the errno, and no file is left behind.
int copyIntoNewFile(const std::filesystem::path& from, const std::filesystem::path& to, int& error);

// Gives from the name to without ever replacing a file: a hard link where the file system has them (then
// from goes), else a no-replace rename. Answers 0 or the errno (EEXIST for a taken name); on failure from
// stays.
int linkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries to disk. Answers 0 or the errno.
int syncFolder(const std::filesystem::path& folder);

// Removes the companion files in folder whose writer has ended: a writer killed while writing leaves
// its companion, and nothing else would ever remove it. One whose writer still runs is kept. A file that
// cannot be removed (another user's) is left alone.
void removeStaleCompanions(const std::filesystem::path& folder);

} // namespace kf::core::detail
