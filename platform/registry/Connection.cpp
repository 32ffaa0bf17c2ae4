#include "platform/registry/Connection.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/StoreTrust.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <unistd.h>

namespace kf::registry {
namespace {

// Writers wait this long for each other; a registry write holds the lock for a few milliseconds at most.
constexpr int kBusyTimeoutMs = 30000;
// What the write-ahead log keeps of its space between writes.
constexpr std::int64_t kKeptLogBytes = 1 << 20;
// "KF4R" in the file header marks a registry database: any other SQLite file is refused, never changed.
constexpr std::int64_t kApplicationId = 0x4B463452;

// Key ids are never reused (AUTOINCREMENT), so a handle to a deleted key can never reach a newer key.
// A value's creation order is its rowid order: an overwrite keeps the row, a new row always gets a
// rowid above every existing one.
constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    UNIQUE(parent, fold));
CREATE TABLE vals(
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, fold));
CREATE INDEX vals_by_key ON vals(key);
CREATE TABLE meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT INTO keys(id, parent, name, fold) VALUES(1, 0, '', '');
INSERT INTO meta(name, value) VALUES('changes', 0);
PRAGMA user_version = 1;
)sql";

thread_local std::string t_lastErrorText;

DWORD win32FromSqlite(int rc, int systemErrno)
{
    // SQLite reports a full disk as SQLITE_FULL only for some writes; others (the shared-memory index, a
    // journal file) come as I/O or open errors that carry the system's error.
    const int primary = rc & 0xFF;
    if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL) &&
        (systemErrno == ENOSPC || systemErrno == EDQUOT))
        return ERROR_DISK_FULL;
    switch (primary) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN: return systemErrno == EACCES || systemErrno == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_BADDB;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_TOOBIG: return ERROR_INVALID_PARAMETER;
    case SQLITE_IOERR:
        return rc == SQLITE_IOERR_READ || rc == SQLITE_IOERR_SHORT_READ ? ERROR_CANTREAD : ERROR_CANTWRITE;
    default: return ERROR_CANTWRITE;
    }
}

// Whether this process, with its effective ids, may write in path.
bool canWrite(const std::filesystem::path& path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Why the machine's store at file may not be read; empty when it may. A store that does not exist yet is
// judged by its folder. The journal files beside it are judged too: SQLite replays a journal it finds.
std::string whyMachineStoreIsNotTrusted(const std::filesystem::path& file, bool exists)
{
    const StoreTrust trust = machineStoreTrust();
    if (!exists) return whyStoreIsNotTrusted(file.parent_path(), trust);
    if (std::string why = whyStoreIsNotTrusted(file, trust); !why.empty()) return why;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::filesystem::path companion = file.string() + suffix;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(companion, ec))) continue;
        if (std::string why = whyStoreIsNotTrusted(companion, trust); !why.empty()) return why;
    }
    return {};
}

} // namespace

void setLastErrorText(std::string text) { t_lastErrorText = std::move(text); }
std::string lastErrorText() { return t_lastErrorText; }

void throwRegistryError(LONG error, std::string what)
{
    if (!t_lastErrorText.empty()) what += " (" + t_lastErrorText + ")";
    kf::core::throwWin32(static_cast<DWORD>(error), what);
}

Connection::Connection(DatabaseKind kind, std::string path) : m_kind(kind), m_path(std::move(path)) {}

Connection::~Connection() { close(); }

void Connection::close()
{
    for (sqlite3_stmt*& s : m_statements) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    sqlite3_close(m_db);
    m_db = nullptr;
}

DWORD Connection::open()
{
    namespace fs = std::filesystem;
    const fs::path file(m_path);
    const fs::path folder = file.parent_path();
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(file, ec));
    if (m_kind == DatabaseKind::User) {
        try {
            kf::core::ensureFolder(kf::core::Folder::UserAppData);
        } catch (const kf::core::HResultError& e) {
            setLastErrorText(std::string("registry database ") + m_path + ": " + e.what());
            kf::core::logError(t_lastErrorText);
            const DWORD error = win32FromHResult(e.hresult());
            return error ? error : ERROR_CANTOPEN;
        }
        // The user's settings are private: the file, and with it the -wal and -shm files that SQLite
        // gives the same mode, is created 0600.
        if (!exists) {
            const int fd = ::open(m_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) ::close(fd);
        }
    } else {
        if (!exists) {
            try {
                kf::core::ensureFolder(kf::core::Folder::MachineData);
            } catch (const kf::core::HResultError&) {
            }
        }
        // Every user's programs take class paths and addresses from the machine's store: a file, or a
        // folder on its path, that another account could have put there or may change is never read.
        // (A store whose folder is missing cannot be read or made; that is no refusal.)
        const bool hasFolder = exists || fs::is_directory(folder, ec);
        if (const std::string why = hasFolder ? whyMachineStoreIsNotTrusted(file, exists) : std::string(); !why.empty()) {
            setLastErrorText("machine registry database " + m_path + " refused: " + why +
                             "; HKEY_LOCAL_MACHINE reads as empty");
            kf::core::logError(t_lastErrorText);
            return openInMemory();
        }
        if (!exists && !canWrite(folder)) {
            kf::core::logInfo("machine registry database " + m_path +
                              " does not exist and this user cannot create it; HKEY_LOCAL_MACHINE reads as empty");
            return openInMemory();
        }
    }

    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (const int rc = sqlite3_open_v2(m_path.c_str(), &m_db, flags, nullptr); rc != SQLITE_OK)
        return fail(rc, "cannot open the file");
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);

    bool isEmpty = false;
    if (const DWORD error = checkFormat(&isEmpty)) return error;
    // The journal lives beside the file, so writing also needs the folder.
    m_writable = sqlite3_db_readonly(m_db, "main") == 0 && canWrite(folder);
    if (!m_writable) return isEmpty ? openInMemory() : ERROR_SUCCESS;

    // The user's database is shared by the user's processes: WAL lets readers go on while one writes.
    // The machine's database is read by users who may not write its folder; a rollback journal needs
    // nothing beside the file for reading, where WAL would need -wal and -shm files they cannot create.
    //
    // WAL readers need the shared-memory index (-shm) beside the file, and a process that has to create
    // it on a full disk could not even read its settings. So the -shm and -wal files are kept when the
    // last connection closes: once made, the index keeps its space. The kept log is cut back to
    // kKeptLogBytes after a checkpoint, so one large write does not hold its space for good.
    if (m_kind == DatabaseKind::User) {
        if (const DWORD error = execute("PRAGMA journal_mode=WAL", "choosing the journal")) return error;
        if (const DWORD error = execute("PRAGMA synchronous=NORMAL", "choosing the sync level")) return error;
        int keepLog = 1;
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &keepLog);
        const std::string limit = "PRAGMA journal_size_limit=" + std::to_string(kKeptLogBytes);
        if (const DWORD error = execute(limit.c_str(), "limiting the log")) return error;
    } else {
        if (const DWORD error = execute("PRAGMA journal_mode=DELETE", "choosing the journal")) return error;
    }
    return isEmpty ? createSchema() : ERROR_SUCCESS;
}

// An empty registry that cannot be written, for a machine database that does not exist and cannot be
// made by this user.
DWORD Connection::openInMemory()
{
    close();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (const int rc = sqlite3_open_v2(":memory:", &m_db, flags, nullptr); rc != SQLITE_OK)
        return fail(rc, "cannot open an empty registry in memory");
    m_writable = true;
    const DWORD error = createSchema();
    m_writable = false;
    return error;
}

DWORD Connection::checkFormat(bool* isEmpty)
{
    std::int64_t tables = 0;
    std::int64_t applicationId = 0;
    if (const DWORD error = queryInteger("SELECT count(*) FROM sqlite_master", &tables)) return error;
    if (const DWORD error = queryInteger("PRAGMA application_id", &applicationId)) return error;
    *isEmpty = tables == 0;
    if (!*isEmpty && applicationId != kApplicationId) {
        setLastErrorText("registry database " + m_path +
                         " is an SQLite file of another program, not a registry; the file is left unchanged");
        kf::core::logError(t_lastErrorText);
        return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
}

DWORD Connection::createSchema()
{
    WriteTransaction transaction(*this);
    if (transaction.error()) return transaction.error();
    // Another process may have made the schema while this one waited for the write lock.
    std::int64_t tables = 0;
    if (const DWORD error = queryInteger("SELECT count(*) FROM sqlite_master", &tables)) return error;
    if (tables > 0) return ERROR_SUCCESS;
    if (const DWORD error = execute(kSchema, "creating the registry")) return error;
    const std::string mark = "PRAGMA application_id = " + std::to_string(kApplicationId);
    if (const DWORD error = execute(mark.c_str(), "marking the file")) return error;
    return transaction.commit();
}

DWORD Connection::execute(const char* sql, std::string_view what)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : fail(rc, what);
}

DWORD Connection::queryInteger(const char* sql, std::int64_t* value)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            *value = sqlite3_column_int64(stmt, 0);
            rc = SQLITE_OK;
        }
    }
    const DWORD error = rc == SQLITE_OK ? ERROR_SUCCESS : fail(rc, "reading the file");
    sqlite3_finalize(stmt);
    return error;
}

sqlite3_stmt* Connection::statement(Sql sql, DWORD* error)
{
    static constexpr const char* kSqlText[] = {
        "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2",
        "SELECT 1 FROM keys WHERE id = ?1",
        "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)",
        "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2",
        "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY fold",
        "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) FROM keys WHERE parent = ?1",
        "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2",
        "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2",
        "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid",
        "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
        "DELETE FROM vals WHERE key = ?1 AND fold = ?2",
        "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), coalesce(max(length(data)), 0) "
        "FROM vals WHERE key = ?1",
        "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
        "DELETE FROM vals WHERE key IN tree",
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
        "DELETE FROM keys WHERE id IN tree AND id <> ?2",
        "UPDATE meta SET value = value + 1 WHERE name = 'changes'",
        "SELECT value FROM meta WHERE name = 'changes'",
        "BEGIN IMMEDIATE",
        "BEGIN",
        "COMMIT",
    };
    static_assert(std::size(kSqlText) == kSqlCount);
    sqlite3_stmt*& slot = m_statements[sql];
    *error = ERROR_SUCCESS;
    if (!slot) {
        const int rc = sqlite3_prepare_v3(m_db, kSqlText[sql], -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
        if (rc != SQLITE_OK) {
            *error = fail(rc, "preparing a statement");
            sqlite3_finalize(slot);
            slot = nullptr;
        }
    }
    return slot;
}

DWORD Connection::run(Sql sql, std::string_view what)
{
    Statement st(*this, sql);
    if (!st) return st.error();
    const int rc = st.step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? ERROR_SUCCESS : fail(rc, what);
}

DWORD Connection::fail(int rc, std::string_view what)
{
    const int systemErrno = m_db ? sqlite3_system_errno(m_db) : 0;
    const DWORD error = win32FromSqlite(rc, systemErrno);
    std::string text = "registry database " + m_path + ": " + std::string(what) + ": " +
                       (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
    if (error == ERROR_BADDB) text += " (the file is left unchanged)";
    kf::core::logError(text);
    setLastErrorText(std::move(text));
    return error;
}

DWORD Connection::flush()
{
    if (m_kind != DatabaseKind::User || !m_writable) return ERROR_SUCCESS; // a rollback journal syncs every commit
        // A commit not yet copied into the file lies in the write-ahead log, whoever made it; syncing the
    // log through SQLite's own file object makes all of them durable. (A checkpoint would skip the sync
    // while readers hold every frame.)
    sqlite3_file* log = nullptr;
    const int rc = sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    if (rc != SQLITE_OK) return fail(rc, "finding the write-ahead log");
    if (!log || !log->pMethods) return ERROR_SUCCESS;
    const int synced = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    return synced == SQLITE_OK ? ERROR_SUCCESS : fail(synced, "flushing");
}

} // namespace kf::registry
