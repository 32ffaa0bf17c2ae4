#pragma once
// FolderMoveBatch: a job's files moved into one folder with one wait for the disk for all of them, not
// one a file. Files from another file system are copied into companion files of the folder first (the
// disk starts writing each as it is copied), then flushed together; only a flushed copy takes a name,
// never replacing anything, so the folder never shows half a file. The folder's entries are flushed
// once, and only then do the copies' sources go: no source is removed before its copy is on disk.
// Files on the folder's own file system move as moveFile moves them (a hard link; no byte is copied).
#include "platform/core/HResult.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kf::core {

class FolderMoveBatch {
public:
    explicit FolderMoveBatch(std::filesystem::path folder);
    ~FolderMoveBatch();   // removes the copies that took no name; every source not yet removed stays
    FolderMoveBatch(const FolderMoveBatch&) = delete;
    FolderMoveBatch& operator=(const FolderMoveBatch&) = delete;

    // Copies source into a companion of the folder when it is a regular file on another file system.
    // A source that cannot be copied now is left to move(), which moves it on its own.
    void stage(const std::filesystem::path& source);
    // Moves source to target, a name in the folder, without replacing anything: the staged copy takes the
    // name (once every staged copy is on disk; its source goes at finish()), any other source moves as
    // moveFile(source, target, false) moves it. ERROR_FILE_EXISTS when the name is taken; the source then
    // stays, and its copy waits for another name. ERROR_FILE_NOT_FOUND for a source moved already.
    DWORD move(const std::filesystem::path& source, const std::filesystem::path& target);
    // Whether move() gave source's copy a name (its source waits for finish()).
    bool hasMoved(const std::filesystem::path& source) const;
    // A source that stays because finish() could not remove it, with the Win32 error.
    struct KeptSource {
        std::filesystem::path source;
        DWORD error;
    };
    // Flushes the folder's entries, then removes the sources of the copies that took names. Answers the
    // sources that stay: every one of them when the folder cannot be flushed.
    std::vector<KeptSource> finish();

private:
    struct Copy {
        std::filesystem::path companion;
        int descriptor = -1;   // open until the copy is flushed
        bool named = false;
    };
    DWORD flushCopies();

    std::filesystem::path m_folder;
    std::map<std::filesystem::path, Copy> m_copies;   // by source
    int m_openCopies = 0;
    bool m_flushed = true;
};

} // namespace kf::core
