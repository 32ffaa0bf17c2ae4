#pragma once
// Held-page files: pixel memory of pages held in memory (PageMemory) that outlasts the process holding it.
// A page buffer made for a page of a job's folder is a shared mapping of a hidden file of that folder
// (".held.<pid>.<n>", created 0600 with O_EXCL, never through a link), so the pixels cost no copy, and no
// disk where the folder is a tmpfs. The file starts with a header that says which page it holds and how
// to decode it; the header is written only once the page is whole (holdPage) and is wiped before the page
// is let go or its pixels are reused, so a half-filled or stale page is never taken for a whole one.
// Should the process die, whoever recovers the folder reads the whole pages back (findHeldPages,
// readHeldPage). A file goes when its memory is freed; the folder's owner removes what a dead process left.
//
// Every function may be called from any thread.
#include "platform/image/Bitmap.h"

#include <filesystem>
#include <map>
#include <string>

namespace kf::image {

// While one lives on a thread, the pixel memory that thread's PixelBytes reserve is a new held-page file
// in folder; where no such file can be made (the folder is full, gone or refuses), memory as usual
// (logged). Scopes do not nest.
class HeldPageFolderScope {
public:
    explicit HeldPageFolderScope(const std::filesystem::path& folder);
    ~HeldPageFolderScope();
    HeldPageFolderScope(const HeldPageFolderScope&) = delete;
    HeldPageFolderScope& operator=(const HeldPageFolderScope&) = delete;

private:
    std::filesystem::path m_folder;
};

// The folder of the held-page file behind pixel memory starting at data; empty for other memory.
std::filesystem::path heldPageFolderOf(const void* data);
// Marks the held-page file behind page's pixels as holding the whole page under the name of file (its
// file name in the file's folder). Nothing for other memory or a file of another folder.
void markPageWhole(const std::filesystem::path& file, const Bitmap& page);
// Wipes the mark of the held-page file behind pixel memory starting at data: its pixels are about to be
// let go or reused. Nothing for other memory.
void markPageLetGo(const void* data);

// The held-page files of folder that hold a whole page, by the file name the page was held under (the
// last page marked, where a process died while replacing one). Reads only files of this user, never
// through a link. Meant for the folder of a process that has ended.
std::map<std::string, std::filesystem::path> findHeldPages(const std::filesystem::path& folder);
// The whole page a held-page file holds (from findHeldPages). Throws HResultError:
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when the file holds no whole page, or the read's error.
Bitmap readHeldPage(const std::filesystem::path& heldFile);

} // namespace kf::image
