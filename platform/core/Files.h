#pragma once
// File helpers that never lose data: unique names claimed with O_EXCL, atomic rewrites through a
// companion file, copy/move/delete that report their errors.
#include "platform/core/Types.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kf::core {

// Creates a new empty file "<prefix><random><extension>" in folder (the private temp folder when empty),
// claimed with O_EXCL; answers its path. Throws HResultError.
std::filesystem::path createUniqueFile(std::string_view prefix, std::string_view extension = ".tmp",
                                       const std::filesystem::path& folder = {});
// Creates a new folder "<prefix><random>" below folder (the private temp folder when empty), mode 0700.
std::filesystem::path createUniqueFolder(std::string_view prefix, const std::filesystem::path& folder = {});

// Writes bytes to a companion file beside target, flushes it and renames it over target. On failure the
// old target is untouched and no companion is left. Throws HResultError.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);
// The same for a working file of the private temporary folder, which no restart keeps: the file takes its
// name whole (a process that dies midway leaves the old one), without waiting for the disk. Whatever is
// made from it flushes once, when it is done. Throws HResultError.
void writeWorkFileAtomically(const std::filesystem::path& target, std::string_view bytes);
// Flushes a finished file's data and size to disk. Throws HResultError.
void flushFile(const std::filesystem::path& file);
// The companion name used for an atomic rewrite of target: same folder, hidden, naming its writer
// (".<name>.<pid>.<start time>.<n>.part"). Writing a companion first removes the companions in its folder
// whose writer has ended (killed while writing); those of running writers stay.
std::filesystem::path companionPath(const std::filesystem::path& target);

// A file written in steps under the companion name of target and renamed over target by commit(). It is
// created with target's mode when target exists, else with the normal umask permissions, and opened for
// reading and writing. Destroyed without commit, the companion is removed and target stays as it was.
class CompanionFile {
public:
    explicit CompanionFile(std::filesystem::path target);   // throws HResultError
    ~CompanionFile();
    CompanionFile(const CompanionFile&) = delete;
    CompanionFile& operator=(const CompanionFile&) = delete;

    int descriptor() const { return m_fd; }
    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& target() const { return m_target; }
    // Writes all bytes at the current position. Throws HResultError.
    void write(std::string_view bytes);
    // Writes all bytes at offset, leaving the current position where it was. Throws HResultError.
    void writeAt(std::uint64_t offset, std::string_view bytes);
    // Appends length bytes of the open file source, read from offset, at the current position: copied
    // inside the kernel where the file systems allow it, else through a buffer of at most 64,000 bytes.
    // A source that ends early throws HRESULT_FROM_WIN32(ERROR_HANDLE_EOF); nothing is held in memory.
    void appendFrom(int sourceDescriptor, const std::filesystem::path& sourceName, std::uint64_t offset,
                    std::uint64_t length);
    // Flushes to disk, closes and renames over target. Throws HResultError; the companion is then gone.
    void commit();
    // Closes and renames over target without waiting for the disk: for working files of the private
    // temporary folder only (see writeWorkFileAtomically). Throws HResultError; the companion is then gone.
    void commitWorkFile();
    // Flushes to disk, closes and gives the companion the target's name without ever replacing a file,
    // the claim moveFile makes without overwrite. Throws HResultError (HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)
    // when target exists); the companion is then gone and target stays as it was.
    void commitNoReplace();

private:
    void commitFlushed(bool flush);

    std::filesystem::path m_target;
    std::filesystem::path m_path;
    int m_fd = -1;
};

// A working file of this process: "<prefix><random><extension>" in the private temp folder, claimed with
// O_EXCL, opened for reading and appending, and unlinked at once: only the descriptor reaches it, and a
// process that dies (even killed) leaves nothing of it behind. path() is the name it had, for messages.
class ScratchFile {
public:
    ScratchFile(std::string_view prefix, std::string_view extension); // throws HResultError
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    int descriptor() const { return m_fd; }
    // Appends bytes at the end and answers the offset at which they begin. Throws HResultError.
    std::uint64_t append(std::string_view bytes);
    std::uint64_t size() const;

private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

// Creates file as a new empty file with O_EXCL: true when this call made it, false when the name is taken.
// The file gets the modes cp gives a new file (0666 less the umask). Throws HResultError for any other failure.
bool claimFile(const std::filesystem::path& file);

// A file opened for reading at any offset.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& file); // throws HResultError
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::uint64_t size() const;
    // Reads up to size bytes at offset; fewer only at the end of the file. Throws HResultError.
    std::size_t readAt(std::uint64_t offset, void* data, std::size_t size) const;

private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

// A regular file of this user, opened for reading once without following a symbolic link at its name.
// Readers use its descriptor; removeIfSame() deletes the name only while it still names this very file
// (same device and inode), so a file put in its place after the open is never deleted.
class OwnedInputFile {
public:
    // Throws HResultError: E_ACCESSDENIED for a symbolic link, a file that is not regular or belongs to
    // another user; the open's own error otherwise (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ...).
    explicit OwnedInputFile(const std::filesystem::path& file);
    ~OwnedInputFile();
    OwnedInputFile(const OwnedInputFile&) = delete;
    OwnedInputFile& operator=(const OwnedInputFile&) = delete;

    int descriptor() const { return m_fd; }
    std::uint64_t size() const { return m_size; }
    const std::filesystem::path& path() const { return m_path; }
    // Rewinds the descriptor to the start of the file.
    void rewind() const;
    // Reads up to size bytes from offset into data, without moving the descriptor; how many were read (fewer
    // at the file's end or on a read error).
    std::size_t readAt(std::uint64_t offset, void* data, std::size_t size) const;
    // Deletes the name when it still names the opened file; false when it names another file, is gone,
    // or cannot be deleted.
    bool removeIfSame() const;

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
};

// A new file claimed with O_EXCL (0666 less the umask, as cp makes it), written in steps. keep() flushes and
// closes it; destroyed before that, the file is removed, so a failure leaves nothing this writer made.
class NewFile {
public:
    // Throws HResultError: HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) when the name is taken.
    explicit NewFile(std::filesystem::path file);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    void write(std::string_view bytes);
    void writeAt(std::uint64_t offset, std::string_view bytes);
    // Flushes to disk and closes; the file stays. Throws HResultError (the file is then removed).
    void keep();

private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

// Appends bytes to file, creating it 0600 when missing, without following a symbolic link at its name (a
// shared log path cannot be pointed at another file). False when the file cannot be opened or written;
// the folder is never created.
bool appendToPrivateFile(const std::filesystem::path& file, std::string_view bytes);

// The whole file, or HResultError.
std::string readFile(const std::filesystem::path& file);

// The whole of a regular file named from outside, read with a bound. It is opened without blocking (a FIFO
// cannot hold the reader) and checked on the open descriptor; a symbolic link to a regular file is read.
// Throws HResultError: E_INVALIDARG when it is not a regular file (a FIFO, a device such as /dev/zero, a
// folder); HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when it holds more than maxBytes, also when it grows
// past them while being read; the open's own error otherwise (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ...).
std::string readRegularFile(const std::filesystem::path& file, std::uint64_t maxBytes);

// The whole of a file that another process handed over and that only this user may have written. It is
// opened without following a symbolic link and without blocking (a FIFO cannot hold the reader), then
// checked on the open descriptor. Throws HResultError: E_ACCESSDENIED when it is a link or not a regular
// file, belongs to another user, or is writable by its group or by others;
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when it holds more than maxBytes;
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is none.
std::string readPrivateFile(const std::filesystem::path& file, std::uint64_t maxBytes);

// Bytes available to this user on the file system holding path (0 when unknown).
std::uint64_t freeSpace(const std::filesystem::path& path);
// True when path lies on a CD or DVD file system (ISO 9660 or UDF), which cannot be written to as a
// folder; false also when the file system cannot be asked.
bool isOnOpticalDisc(const std::filesystem::path& path);
// True when path lies on a file system kept in memory only (tmpfs, ramfs): a file mapped there costs
// memory and nothing else, while the kernel writes a disk file's mapped pages out; false also when the
// file system cannot be asked.
bool isInMemoryFileSystem(const std::filesystem::path& path);

// Copy, move and delete answering a Win32 error code (ERROR_SUCCESS on success). copyFile refuses to
// overwrite unless asked and flushes the copy and its folder to disk before it answers. Without overwrite,
// moveFile never replaces anything: the name is claimed by a hard link or, where the file system refuses
// those, a no-replace rename; a file system that refuses both fails the move (ERROR_FILE_EXISTS when the
// target exists) and the source stays. Across file systems it copies (flushed) and then removes the
// source; the source stays when the copy fails. Folders move whole by a no-replace rename, across file
// systems by a copy into a companion folder that is then renamed into place (ERROR_ALREADY_EXISTS when
// the target exists).
DWORD copyFile(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite);
DWORD moveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite);
DWORD deleteFile(const std::filesystem::path& file);

// Copies the file source into folder under its own name, or "<stem>_2<ext>", "<stem>_3<ext>" ... when
// that is taken (each name claimed with O_EXCL). The source is opened without waiting (a FIFO cannot hold
// the caller) and must be a regular file; it is only read. Answers the copy's path, or nothing when source
// does not exist. Throws HResultError for any other failure (E_INVALIDARG for a source that is not a
// regular file), leaving no partial copy.
std::optional<std::filesystem::path> copyFileIntoFolder(const std::filesystem::path& source,
                                                        const std::filesystem::path& folder);

// Appends one path element made from outside text: refuses names that would leave folder ("..", "/",
// empty, NUL). Throws HResultError(E_INVALIDARG).
std::filesystem::path childPath(const std::filesystem::path& folder, std::string_view name);

} // namespace kf::core
