#pragma once
// Structured storage: compound files ("docfiles") with storages and streams, read and written as real
// compound files. An open docfile lives in memory; it reaches the disk when the root storage is committed
// (and, in direct mode, when it is released), written beside the file and renamed over it, so a reader
// always sees a whole file. A transacted storage released without Commit leaves the file as it was.
// Sharing flags are accepted and not enforced: since a commit replaces the file in one step, readers and
// writers never see each other's half-done work (two writers: the later commit wins).
// Element names: at most 31 characters, none of "\ / : !", compared without regard to case.
#include "platform/com/Unknown.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <string>

// Access, sharing and creation flags of StgCreateDocfile, StgOpenStorage, CreateStream and OpenStream.
constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x40;
constexpr DWORD STGM_SHARE_DENY_READ = 0x30;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
constexpr DWORD STGM_DIRECT = 0x0;
constexpr DWORD STGM_TRANSACTED = 0x10000;
constexpr DWORD STGM_FAILIFTHERE = 0x0;
constexpr DWORD STGM_CREATE = 0x1000;

constexpr DWORD STGC_DEFAULT = 0;
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

// What Stat tells about a storage or stream.
struct STATSTG {
    std::string pwcsName; // empty with STATFLAG_NONAME
    DWORD type = 0;       // STGTY_STORAGE or STGTY_STREAM
    std::uint64_t cbSize = 0;
    DWORD grfMode = 0;
};

struct ISequentialStream : IUnknown {
    static constexpr IID iid = makeGuid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
    // Reads up to size bytes; *read (may be null) is 0 at the end of the stream. S_OK.
    virtual HRESULT Read(void* data, ULONG size, ULONG* read) = 0;
    // Writes size bytes at the position, growing the stream; STG_E_ACCESSDENIED when opened for reading.
    virtual HRESULT Write(const void* data, ULONG size, ULONG* written) = 0;
};

struct IStream : ISequentialStream {
    using BaseInterface = ISequentialStream;
    static constexpr IID iid = makeGuid("0000000C-0000-0000-C000-000000000046");
    // Moves the position; STG_E_INVALIDFUNCTION for a bad origin or a position before the start.
    virtual HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(std::uint64_t size) = 0;
    // A stream has no transaction of its own: its data goes with its storage's Commit.
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};

struct IStorage : IUnknown {
    static constexpr IID iid = makeGuid("0000000B-0000-0000-C000-000000000046");
    // A new stream (STG_E_FILEALREADYEXISTS when one of that name exists, unless mode has STGM_CREATE,
    // which replaces it). reserved1 and reserved2 must be 0.
    virtual HRESULT CreateStream(const char* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) = 0;
    // An existing stream; STG_E_FILENOTFOUND when there is none of that name.
    virtual HRESULT OpenStream(const char* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) = 0;
    virtual HRESULT CreateStorage(const char* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** storage) = 0;
    virtual HRESULT OpenStorage(const char* name, IStorage* priority, DWORD mode, void* exclude, DWORD reserved,
                                IStorage** storage) = 0;
    virtual HRESULT DestroyElement(const char* name) = 0;
    // On the root storage: writes the docfile. On a storage below it: S_OK (the root's Commit writes it).
    virtual HRESULT Commit(DWORD flags) = 0;
    // On a transacted root storage: back to the file as last committed.
    virtual HRESULT Revert() = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};

constexpr IID IID_IStream = IStream::iid;
constexpr IID IID_IStorage = IStorage::iid;

// Creates a docfile at path. mode must ask for write access; without STGM_CREATE an existing file answers
// STG_E_FILEALREADYEXISTS. The file appears (or is replaced) at the first Commit, in direct mode also at
// the final Release.
HRESULT StgCreateDocfile(const char* path, DWORD mode, DWORD reserved, IStorage** storage);
// Opens the docfile at path. STG_E_FILENOTFOUND when it does not exist, STG_E_FILEALREADYEXISTS when it is
// not a compound file. priority and exclude must be null.
HRESULT StgOpenStorage(const char* path, IStorage* priority, DWORD mode, void* exclude, DWORD reserved,
                       IStorage** storage);
