/*
 * Keeps an open compound file as a tree of nodes in memory and hands out storage and stream
 * objects that point into it. The two Stg functions build the shared Docfile and its root object;
 * the objects below come from createElement and openElement, which check the arguments, find or
 * add a node and wrap it. Changes go straight into the shared nodes and mark the file dirty. Only
 * the root object writes the tree to disk or reads it back. One mutex per file guards the tree, so
 * code that touches a node takes it first, while Docfile's own methods expect it to be held
 * already.
 */
#include "platform/com/Storage.h"

#include "platform/com/ComObject.h"
#include "platform/com/CompoundFile.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace kf::com::detail {
namespace {

using kf::core::HResultError;

constexpr DWORD kAccessMask = 0x3;

// The two low bits hold a single access value, 0, 1 or 2, not a set of flags, so the value 3 is
// refused.
bool isValidAccess(DWORD mode) { return (mode & kAccessMask) != kAccessMask; }
bool asksWrite(DWORD mode) { return (mode & kAccessMask) != STGM_READ; }

// Element names of compound files: 1 to 31 characters, none of the separators the format reserves.
bool isValidElementName(const char* name)
{
    if (!name || !*name) return false;
    const std::string_view text(name);
    return text.size() <= 31 && text.find_first_of("\\/:!") == std::string_view::npos;
}

// One open compound file, shared by its root storage and every element opened below it.
struct Docfile {
    std::mutex mutex;
    fs::path path;
    bool writable = false;
    bool transacted = false;
    // Set by each change to the tree and cleared once the tree and the file agree again. A
    // direct-mode root looks at it on release to decide whether to write.
    bool dirty = false;
    std::shared_ptr<DocNode> root;

    // Writes the whole file beside the old one and renames it into place. Caller holds the mutex.
    void commit()
    {
        if (!writable) return;
        // A failed write throws before dirty is cleared, so the changes still count as unwritten
        // and a direct-mode root tries again on release.
        kf::core::writeFileAtomically(path, writeCompoundFile(*root));
        dirty = false;
    }
    // Back to the file as last committed (empty when it was never written). Caller holds the mutex.
    void revert()
    {
        // The new content is assigned into the existing root node, because the root object holds a
        // pointer to that very node. Reading comes before the assignment, so a file that cannot be
        // read or parsed throws and leaves the tree as it was. Elements opened earlier keep their
        // old nodes, which are no longer part of the tree.
        std::error_code ec;
        *root = fs::exists(path, ec) ? std::move(*readCompoundFile(kf::core::readFile(path))) : DocNode{};
        // The root has to count as a storage whichever of the two branches supplied it.
        root->isStorage = true;
        dirty = false;
    }
};

// A position and an access mode over a node that may be shared. Two streams opened on the same
// element see each other's data at once but move independently. The shared pointers keep the file
// and the node alive after the storage that opened the stream is released.
class StreamObject final : public ComObject<StreamObject, IStream> {
public:
    StreamObject(std::shared_ptr<Docfile> file, std::shared_ptr<DocNode> node, DWORD mode)
        : m_file(std::move(file)), m_node(std::move(node)), m_mode(mode)
    {
    }

    HRESULT Read(void* data, ULONG size, ULONG* read) override
    {
        if (read) *read = 0;
        if (!data && size) return STG_E_INVALIDPOINTER;
        std::lock_guard lock(m_file->mutex);
        const auto& bytes = m_node->data;
        // Seek may leave the position beyond the end, where the unsigned subtraction would wrap,
        // so that case counts as 0 bytes. With 10 bytes, position 8 and size 5, 2 bytes are
        // available, 2 are copied and the position becomes 10.
        const std::uint64_t available = m_position < bytes.size() ? bytes.size() - m_position : 0;
        const auto count = static_cast<ULONG>(std::min<std::uint64_t>(size, available));
        // data may be null when size is 0, so memcpy is skipped when there is nothing to copy.
        if (count) std::memcpy(data, bytes.data() + m_position, count);
        m_position += count;
        if (read) *read = count;
        return S_OK;
    }

    HRESULT Write(const void* data, ULONG size, ULONG* written) override
    {
        if (written) *written = 0;
        if (!asksWrite(m_mode)) return STG_E_ACCESSDENIED;
        if (!data && size) return STG_E_INVALIDPOINTER;
        std::lock_guard lock(m_file->mutex);
        try {
            auto& bytes = m_node->data;
            // Only grows, so overwriting the middle keeps the tail. A position beyond the end is
            // allowed: writing 5 bytes at position 20 of a 10-byte stream resizes it to 25.
            if (bytes.size() < m_position + size) bytes.resize(m_position + size);
            if (size) std::memcpy(bytes.data() + m_position, data, size);
        } catch (...) {
            return kf::core::hresultFromCurrentException("IStream::Write");
        }
        // Reached only when the copy succeeded; a failed resize leaves the position and *written
        // untouched by this call.
        m_position += size;
        m_file->dirty = true;
        if (written) *written = size;
        return S_OK;
    }

    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) override
    {
        std::lock_guard lock(m_file->mutex);
        std::int64_t base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<std::int64_t>(m_node->data.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        // Only positions before the start are refused. In a 10-byte stream, -4 from the end gives
        // 6, and +5 from the end gives 15 without growing the stream; the next Write does that. On
        // an error the position and *newPosition stay as they were.
        if (base + move < 0) return STG_E_INVALIDFUNCTION;
        m_position = static_cast<std::uint64_t>(base + move);
        if (newPosition) *newPosition = m_position;
        return S_OK;
    }

    HRESULT SetSize(std::uint64_t size) override
    {
        if (!asksWrite(m_mode)) return STG_E_ACCESSDENIED;
        std::lock_guard lock(m_file->mutex);
        try {
            // The position is not adjusted. If the stream shrinks below it, Read returns 0 bytes
            // until the caller seeks back.
            m_node->data.resize(size);
        } catch (...) {
            return kf::core::hresultFromCurrentException("IStream::SetSize");
        }
        m_file->dirty = true;
        return S_OK;
    }

    // Write and SetSize have already changed the shared node, so there is nothing to hand on here,
    // and Revert takes nothing back.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        if (!stat) return STG_E_INVALIDPOINTER;
        std::lock_guard lock(m_file->mutex);
        *stat = STATSTG{};
        if (!(flags & STATFLAG_NONAME)) stat->pwcsName = m_node->name;
        stat->type = STGTY_STREAM;
        stat->cbSize = m_node->data.size();
        stat->grfMode = m_mode;
        return S_OK;
    }

private:
    std::shared_ptr<Docfile> m_file;
    std::shared_ptr<DocNode> m_node;
    DWORD m_mode;
    std::uint64_t m_position = 0;
};

// Serves both the root and the storages below it; m_isRoot tells them apart. Only the root
// commits, reverts and writes on release, while the others just edit their node in the shared
// tree.
class StorageObject final : public ComObject<StorageObject, IStorage> {
public:
    StorageObject(std::shared_ptr<Docfile> file, std::shared_ptr<DocNode> node, DWORD mode, bool isRoot)
        : m_file(std::move(file)), m_node(std::move(node)), m_mode(mode), m_isRoot(isRoot)
    {
    }

    // A direct-mode root writes what is unwritten when it goes.
    ~StorageObject() override
    {
        // A transacted file drops its uncommitted changes here. Storages below the root leave the
        // writing to the root.
        if (!m_isRoot || m_file->transacted) return;
        std::lock_guard lock(m_file->mutex);
        if (!m_file->dirty) return;
        // An exception leaving a destructor would end the process, and Release has no way to
        // report the error, so it goes to the log.
        try {
            m_file->commit();
        } catch (const std::exception& e) {
            kf::core::logError(std::string("compound file not written on release: ") + e.what());
        }
    }

    HRESULT CreateStream(const char* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) override
    {
        // The cast to void** relies on wrap storing exactly the interface pointer that belongs to
        // the isStorage argument: false gives an IStream, true an IStorage.
        return createElement(name, mode, reserved1 || reserved2, false, reinterpret_cast<void**>(stream));
    }

    HRESULT OpenStream(const char* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) override
    {
        return openElement(name, mode, reserved1 || reserved2, false, reinterpret_cast<void**>(stream));
    }

    HRESULT CreateStorage(const char* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** storage) override
    {
        return createElement(name, mode, reserved1 || reserved2, true, reinterpret_cast<void**>(storage));
    }

    HRESULT OpenStorage(const char* name, IStorage* priority, DWORD mode, void* exclude, DWORD reserved,
                        IStorage** storage) override
    {
        return openElement(name, mode, priority || exclude || reserved, true, reinterpret_cast<void**>(storage));
    }

    HRESULT DestroyElement(const char* name) override
    {
        if (!isValidElementName(name)) return STG_E_INVALIDNAME;
        if (!asksWrite(m_mode)) return STG_E_ACCESSDENIED;
        std::lock_guard lock(m_file->mutex);
        // Removes the node from this storage's children only. An object still open on the element
        // keeps the node alive and usable, but it is no longer in the tree that gets written.
        if (!m_node->removeChild(name)) return STG_E_FILENOTFOUND;
        m_file->dirty = true;
        return S_OK;
    }

    HRESULT Commit(DWORD) override
    {
        if (!m_isRoot) return S_OK;
        std::lock_guard lock(m_file->mutex);
        try {
            // dirty is not consulted, so an explicit Commit rewrites a writable file even when
            // nothing changed. For a file opened for reading, commit() returns at once and the
            // answer is S_OK.
            m_file->commit();
            return S_OK;
        } catch (...) {
            return kf::core::hresultFromCurrentException("IStorage::Commit " + m_file->path.string());
        }
    }

    HRESULT Revert() override
    {
        // In direct mode this answers S_OK and keeps the changes.
        if (!m_isRoot || !m_file->transacted) return S_OK;
        std::lock_guard lock(m_file->mutex);
        try {
            m_file->revert();
            return S_OK;
        } catch (...) {
            return kf::core::hresultFromCurrentException("IStorage::Revert " + m_file->path.string());
        }
    }

    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        if (!stat) return STG_E_INVALIDPOINTER;
        std::lock_guard lock(m_file->mutex);
        *stat = STATSTG{};
        // The root reports the path of its file, an element the name stored in its node.
        if (!(flags & STATFLAG_NONAME)) stat->pwcsName = m_isRoot ? m_file->path.string() : m_node->name;
        stat->type = STGTY_STORAGE;
        stat->grfMode = m_mode;
        return S_OK;
    }

private:
    // Shared by create and open, and run before the lock is taken. *object is cleared before the
    // other checks, so a caller that ignores the error finds null. Once this succeeds, name is
    // known not to be null, which the callers' error texts rely on. A child cannot ask for more
    // than its parent has: STGM_READWRITE under a storage opened with STGM_READ gives
    // STG_E_ACCESSDENIED.
    HRESULT checkElementArguments(const char* name, DWORD mode, bool reservedUsed, void** object) const
    {
        if (!object) return STG_E_INVALIDPOINTER;
        *object = nullptr;
        if (reservedUsed || !isValidAccess(mode)) return STG_E_INVALIDFLAG;
        if (!isValidElementName(name)) return STG_E_INVALIDNAME;
        if (asksWrite(mode) && !asksWrite(m_mode)) return STG_E_ACCESSDENIED;
        return S_OK;
    }

    HRESULT createElement(const char* name, DWORD mode, bool reservedUsed, bool isStorage, void** object)
    {
        if (const HRESULT hr = checkElementArguments(name, mode, reservedUsed, object); FAILED(hr)) return hr;
        // Creating changes the tree, so the new element must itself be opened for writing.
        if (!asksWrite(mode)) return STG_E_INVALIDFLAG;
        std::lock_guard lock(m_file->mutex);
        try {
            // The lookup ignores the kind, so a new stream also collides with a storage of the
            // same name. With STGM_CREATE the old node is taken out first, which keeps names
            // unique within a storage; objects open on it go on with the detached node.
            if (m_node->child(name)) {
                if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
                m_node->removeChild(name);
            }
            auto element = std::make_shared<DocNode>();
            element->name = name;
            element->isStorage = isStorage;
            m_node->children.push_back(element);
            m_file->dirty = true;
            *object = wrap(std::move(element), mode);
            return S_OK;
        } catch (...) {
            return kf::core::hresultFromCurrentException("IStorage::Create " + std::string(name));
        }
    }

    HRESULT openElement(const char* name, DWORD mode, bool reservedUsed, bool isStorage, void** object)
    {
        if (const HRESULT hr = checkElementArguments(name, mode, reservedUsed, object); FAILED(hr)) return hr;
        std::lock_guard lock(m_file->mutex);
        auto element = m_node->child(name);
        // An element of the other kind counts as missing: OpenStream on the name of a storage
        // gives STG_E_FILENOTFOUND.
        if (!element || element->isStorage != isStorage) return STG_E_FILENOTFOUND;
        try {
            *object = wrap(std::move(element), mode);
            return S_OK;
        } catch (...) {
            return kf::core::hresultFromCurrentException("IStorage::Open " + std::string(name));
        }
    }

    // A new object for an element, handed out with its reference.
    void* wrap(std::shared_ptr<DocNode> element, DWORD mode) const
    {
        // The cast to the interface must come before the conversion to void*, since the caller
        // reads the pointer back as that interface and another base could have a different
        // address. detach() passes the reference on to the caller, who has to Release it. False
        // for isRoot keeps these objects from writing the file when they go.
        if (element->isStorage)
            return static_cast<IStorage*>(StorageObject::make(m_file, std::move(element), mode, false).detach());
        return static_cast<IStream*>(StreamObject::make(m_file, std::move(element), mode).detach());
    }

    std::shared_ptr<Docfile> m_file;
    std::shared_ptr<DocNode> m_node;
    DWORD m_mode;
    bool m_isRoot;
};

} // namespace
} // namespace kf::com::detail

using kf::com::detail::Docfile;
using kf::com::detail::DocNode;
using kf::com::detail::StorageObject;

// Builds an empty tree in memory and leaves the disk alone, even with STGM_CREATE over an existing
// file. The folder is checked now so that a wrong path fails here and not at the first write.
HRESULT StgCreateDocfile(const char* path, DWORD mode, DWORD reserved, IStorage** storage)
{
    if (!storage) return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    if (!path || !*path) return STG_E_INVALIDNAME;
    if (reserved || !kf::com::detail::isValidAccess(mode) || !kf::com::detail::asksWrite(mode)) return STG_E_INVALIDFLAG;
    try {
        const fs::path file(path);
        std::error_code ec;
        // A bare file name has an empty parent path, which is_directory would not accept, so the
        // current folder stands in for it.
        const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
        if (!fs::is_directory(folder, ec)) return STG_E_PATHNOTFOUND;
        if (!(mode & STGM_CREATE) && fs::exists(file, ec)) return STG_E_FILEALREADYEXISTS;
        auto docfile = std::make_shared<Docfile>();
        docfile->path = file;
        docfile->writable = true;
        docfile->transacted = (mode & STGM_TRANSACTED) != 0;
        docfile->dirty = true; // a new file is written even when nothing is added to it
        docfile->root = std::make_shared<DocNode>();
        docfile->root->isStorage = true;
        *storage = StorageObject::make(docfile, docfile->root, mode, true).detach();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException(std::string("StgCreateDocfile ") + path);
    }
}

// Reads the whole file and parses it into the tree, so later reads of elements do not go back to
// the disk. Reading has its own try block because only its errors are translated into storage
// codes; parse errors pass through the second block. dirty stays false, so a direct-mode file that
// is opened and not changed is not rewritten on release.
HRESULT StgOpenStorage(const char* path, IStorage* priority, DWORD mode, void* exclude, DWORD reserved,
                       IStorage** storage)
{
    if (!storage) return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    if (!path || !*path) return STG_E_INVALIDNAME;
    if (priority || exclude || reserved || !kf::com::detail::isValidAccess(mode)) return STG_E_INVALIDFLAG;
    std::string bytes;
    try {
        bytes = kf::core::readFile(path);
    } catch (const kf::core::HResultError& e) {
        // Missing files, missing folders and denied access get the codes that callers of storage
        // functions test for; other failures keep their own HRESULT.
        const DWORD error = win32FromHResult(e.hresult());
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return STG_E_FILENOTFOUND;
        if (error == ERROR_ACCESS_DENIED) return STG_E_ACCESSDENIED;
        return e.hresult();
    } catch (...) {
        return kf::core::hresultFromCurrentException(std::string("StgOpenStorage ") + path);
    }
    try {
        auto docfile = std::make_shared<Docfile>();
        docfile->path = path;
        docfile->writable = kf::com::detail::asksWrite(mode);
        docfile->transacted = (mode & STGM_TRANSACTED) != 0;
        docfile->root = kf::com::detail::readCompoundFile(bytes);
        *storage = StorageObject::make(docfile, docfile->root, mode, true).detach();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException(std::string("StgOpenStorage ") + path);
    }
}
