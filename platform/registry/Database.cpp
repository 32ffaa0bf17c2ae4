#include "platform/registry/Database.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <tuple>
#include <unistd.h>

namespace kf::registry {
namespace {

// Writers wait this long for each other; a registry write holds the lock for a few milliseconds at most.
constexpr int kBusyTimeoutMs = 30000;
// "KF4R" in the file header marks a registry database: any other SQLite file is refused, never changed.
constexpr std::int64_t kApplicationId = 0x4B463452;
constexpr const char* kFileName = "registry.db";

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
    switch (rc & 0xFF) {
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

struct CacheSlot {
    std::string path;
    pid_t pid = 0;
    std::shared_ptr<Database> db;
};

std::mutex g_cacheMutex;
CacheSlot g_cache[2];

// A connection inherited through fork belongs to the parent: the child keeps it alive and never closes
// it, since closing it there could disturb the parent's locks.
void abandon(std::shared_ptr<Database> db)
{
    static auto* inherited = new std::vector<std::shared_ptr<Database>>;
    inherited->push_back(std::move(db));
}

} // namespace

enum Database::Sql : int {
    kFindChild, kKeyExists, kInsertKey, kChildAt, kChildren, kKeyCounts,
    kGetValue, kValueAt, kValues, kSetValue, kDeleteValue, kValueCounts,
    kHasChildren, kDeleteTreeValues, kDeleteTreeKeys, kBumpCounter, kCounter,
    kBeginWrite, kBeginRead, kCommit, kSqlCount
};


// A cached statement borrowed for one use; reset when the borrower is done.
class Database::Statement {
public:
    Statement(Database& db, Sql sql) : m_stmt(db.statement(sql, &m_error)) {}
    ~Statement()
    {
        if (m_stmt) sqlite3_reset(m_stmt);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    DWORD error() const { return m_error; }
    explicit operator bool() const { return m_stmt != nullptr; }

    Statement& bind(int index, std::int64_t value)
    {
        sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    Statement& bind(int index, std::string_view text)
    {
        // A null pointer would bind SQL NULL; an empty name is an empty text.
        sqlite3_bind_text(m_stmt, index, text.data() ? text.data() : "", static_cast<int>(text.size()), SQLITE_STATIC);
        return *this;
    }
    Statement& bindBlob(int index, const std::uint8_t* data, DWORD size)
    {
        static const std::uint8_t kEmpty = 0;
        sqlite3_bind_blob64(m_stmt, index, size ? data : &kEmpty, size, SQLITE_STATIC);
        return *this;
    }
    int step() { return sqlite3_step(m_stmt); }
    std::int64_t integer(int column) { return sqlite3_column_int64(m_stmt, column); }
    std::string text(int column)
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string();
    }
    const std::uint8_t* blob(int column, std::size_t* size)
    {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, column));
        *size = static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column));
        return p;
    }
    Value value()
    {
        Value v;
        v.name = text(0);
        v.type = static_cast<DWORD>(integer(1));
        std::size_t size = 0;
        const std::uint8_t* p = blob(2, &size);
        if (size) v.data.assign(p, p + size);
        return v;
    }

private:
    DWORD m_error = ERROR_SUCCESS;
    sqlite3_stmt* m_stmt;
};

// BEGIN IMMEDIATE takes the write lock at once (waiting up to the busy timeout), so a write never fails
// half-way because another process wrote first. Rolled back unless committed; a commit also counts
// the change.
class Database::WriteTransaction {
public:
    explicit WriteTransaction(Database& db) : m_db(db)
    {
        m_error = db.m_writable ? db.run(kBeginWrite, "starting a write") : ERROR_ACCESS_DENIED;
        m_active = m_error == ERROR_SUCCESS;
    }
    ~WriteTransaction()
    {
        // SQLite may already have rolled back after an I/O or disk-full failure.
        if (m_active && !sqlite3_get_autocommit(m_db.m_db)) sqlite3_exec(m_db.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    DWORD error() const { return m_error; }
    DWORD commit()
    {
        if (DWORD error = m_db.run(kBumpCounter, "counting a change")) return error;
        if (DWORD error = m_db.run(kCommit, "committing a change")) return error;
        m_active = false;
        return ERROR_SUCCESS;
    }

private:
    Database& m_db;
    DWORD m_error = ERROR_SUCCESS;
    bool m_active = false;
};

std::string foldName(std::string_view name)
{
    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) return kf::core::toLower(kf::core::toUpper(name));
    std::string fold(name);
    for (char& c : fold)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return fold;
}

void setLastErrorText(std::string text) { t_lastErrorText = std::move(text); }
std::string lastErrorText() { return t_lastErrorText; }

void throwRegistryError(LONG error, std::string what)
{
    if (!t_lastErrorText.empty()) what += " (" + t_lastErrorText + ")";
    kf::core::throwWin32(static_cast<DWORD>(error), what);
}

DWORD copyValueData(const std::uint8_t* bytes, std::size_t count, std::uint8_t* data, DWORD* size)
{
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD available = *size;
    *size = static_cast<DWORD>(count);
    if (!data) return ERROR_SUCCESS;
    if (available < count) return ERROR_MORE_DATA;
    if (count) std::memcpy(data, bytes, count);
    return ERROR_SUCCESS;
}

std::string userDatabasePath() { return (kf::core::folderPath(kf::core::Folder::UserAppData) / kFileName).string(); }
std::string machineDatabasePath() { return (kf::core::folderPath(kf::core::Folder::CommonAppData) / kFileName).string(); }

void closeDatabases() { Database::closeAll(); }

DWORD Database::get(Kind kind, std::shared_ptr<Database>* out)
{
    const std::string path = kind == Kind::User ? userDatabasePath() : machineDatabasePath();
    const pid_t pid = ::getpid();
    std::lock_guard lock(g_cacheMutex);
    CacheSlot& slot = g_cache[static_cast<int>(kind)];
    if (slot.db && slot.pid == pid && slot.path == path) {
        *out = slot.db;
        return ERROR_SUCCESS;
    }
    if (slot.db && slot.pid != pid) abandon(std::move(slot.db));
    auto db = std::make_shared<Database>(kind, path);
    if (const DWORD error = db->open()) return error;
    slot = CacheSlot{path, pid, db};
    *out = std::move(db);
    return ERROR_SUCCESS;
}

void Database::closeAll()
{
    std::lock_guard lock(g_cacheMutex);
    for (CacheSlot& slot : g_cache) {
        if (slot.db && slot.pid != ::getpid()) abandon(std::move(slot.db));
        slot = CacheSlot{};
    }
}

Database::Database(Kind kind, std::string path) : m_kind(kind), m_path(std::move(path)) {}

Database::~Database() { closeConnection(); }

void Database::closeConnection()
{
    for (sqlite3_stmt*& s : m_statements) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    sqlite3_close(m_db);
    m_db = nullptr;
}

DWORD Database::open()
{
    namespace fs = std::filesystem;
    const fs::path file(m_path);
    const fs::path folder = file.parent_path();
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(file, ec));
    if (m_kind == Kind::User) {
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
    } else if (!exists) {
        try {
            kf::core::ensureFolder(kf::core::Folder::CommonAppData);
        } catch (const kf::core::HResultError&) {
        }
        if (::access(folder.c_str(), W_OK) != 0) {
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
    m_writable = sqlite3_db_readonly(m_db, "main") == 0 && ::access(folder.c_str(), W_OK) == 0;
    if (!m_writable) return isEmpty ? openInMemory() : ERROR_SUCCESS;

    // The user's database is shared by the user's processes: WAL lets readers go on while one writes.
    // The machine's database is read by users who may not write its folder; a rollback journal needs
    // nothing beside the file for reading, where WAL would need -wal and -shm files they cannot create.
    if (m_kind == Kind::User) {
        if (const DWORD error = execute("PRAGMA journal_mode=WAL", "choosing the journal")) return error;
        if (const DWORD error = execute("PRAGMA synchronous=NORMAL", "choosing the sync level")) return error;
    } else {
        if (const DWORD error = execute("PRAGMA journal_mode=DELETE", "choosing the journal")) return error;
    }
    return isEmpty ? createSchema() : ERROR_SUCCESS;
}

// An empty registry that cannot be written, for a machine database that does not exist and cannot be
// made by this user.
DWORD Database::openInMemory()
{
    closeConnection();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (const int rc = sqlite3_open_v2(":memory:", &m_db, flags, nullptr); rc != SQLITE_OK)
        return fail(rc, "cannot open an empty registry in memory");
    m_writable = true;
    const DWORD error = createSchema();
    m_writable = false;
    return error;
}

DWORD Database::checkFormat(bool* isEmpty)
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

DWORD Database::createSchema()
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

DWORD Database::execute(const char* sql, std::string_view what)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : fail(rc, what);
}

DWORD Database::queryInteger(const char* sql, std::int64_t* value)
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

sqlite3_stmt* Database::statement(Sql sql, DWORD* error)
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
    static_assert(kSqlCount <= std::tuple_size_v<decltype(m_statements)>);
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

DWORD Database::run(Sql sql, std::string_view what)
{
    Statement st(*this, sql);
    if (!st) return st.error();
    const int rc = st.step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? ERROR_SUCCESS : fail(rc, what);
}

DWORD Database::fail(int rc, std::string_view what)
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

DWORD Database::existsLocked(KeyId id)
{
    Statement st(*this, kKeyExists);
    if (!st) return st.error();
    const int rc = st.bind(1, id).step();
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : fail(rc, "looking up a key");
}

DWORD Database::keyExists(KeyId id)
{
    std::lock_guard lock(m_mutex);
    return existsLocked(id);
}

DWORD Database::findChild(KeyId parent, std::string_view fold, KeyId* id)
{
    Statement st(*this, kFindChild);
    if (!st) return st.error();
    const int rc = st.bind(1, parent).bind(2, fold).step();
    if (rc == SQLITE_ROW) {
        *id = st.integer(0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : fail(rc, "looking up a key");
}

DWORD Database::insertChild(KeyId parent, std::string_view name, KeyId* id)
{
    Statement st(*this, kInsertKey);
    if (!st) return st.error();
    const int rc = st.bind(1, parent).bind(2, name).bind(3, foldName(name)).step();
    if (rc != SQLITE_DONE) return fail(rc, "creating a key");
    *id = sqlite3_last_insert_rowid(m_db);
    return ERROR_SUCCESS;
}

DWORD Database::lookup(KeyId from, const std::vector<std::string_view>& names, KeyId* id)
{
    std::lock_guard lock(m_mutex);
    KeyId current = from;
    for (const auto name : names)
        if (const DWORD error = findChild(current, foldName(name), &current)) return error;
    *id = current;
    return ERROR_SUCCESS;
}

DWORD Database::create(KeyId from, const std::vector<std::string_view>& names, KeyId* id, bool* created)
{
    std::lock_guard lock(m_mutex);
    *created = false;
    // Most creates find the key in place and need no write lock.
    KeyId current = from;
    std::size_t found = 0;
    for (; found < names.size(); ++found) {
        const DWORD error = findChild(current, foldName(names[found]), &current);
        if (error == ERROR_FILE_NOT_FOUND) break;
        if (error) return error;
    }
    if (found == names.size()) {
        *id = current;
        return ERROR_SUCCESS;
    }
    WriteTransaction transaction(*this);
    if (transaction.error()) return transaction.error();
    // Walk again under the lock: another process may have made or deleted part of the path meanwhile.
    if (const DWORD error = existsLocked(from)) return error;
    current = from;
    for (const auto name : names) {
        DWORD error = findChild(current, foldName(name), &current);
        *created = error == ERROR_FILE_NOT_FOUND;
        if (*created) error = insertChild(current, name, &current);
        if (error) return error;
    }
    if (const DWORD error = transaction.commit()) return error;
    *id = current;
    return ERROR_SUCCESS;
}

DWORD Database::childAt(KeyId key, DWORD index, std::string* name)
{
    std::lock_guard lock(m_mutex);
    Statement st(*this, kChildAt);
    if (!st) return st.error();
    const int rc = st.bind(1, key).bind(2, static_cast<std::int64_t>(index)).step();
    if (rc == SQLITE_ROW) {
        *name = st.text(0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : fail(rc, "enumerating keys");
}

DWORD Database::children(KeyId key, std::vector<std::string>* names)
{
    std::lock_guard lock(m_mutex);
    names->clear();
    Statement st(*this, kChildren);
    if (!st) return st.error();
    st.bind(1, key);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) names->push_back(st.text(1));
    return rc == SQLITE_DONE ? ERROR_SUCCESS : fail(rc, "enumerating keys");
}

DWORD Database::counts(KeyId key, KeyCounts* counts)
{
    std::lock_guard lock(m_mutex);
    {
        Statement st(*this, kKeyCounts);
        if (!st) return st.error();
        const int rc = st.bind(1, key).step();
        if (rc != SQLITE_ROW) return fail(rc, "counting keys");
        counts->subKeys = static_cast<DWORD>(st.integer(0));
        counts->maxSubKeyLength = static_cast<DWORD>(st.integer(1));
    }
    Statement st(*this, kValueCounts);
    if (!st) return st.error();
    const int rc = st.bind(1, key).step();
    if (rc != SQLITE_ROW) return fail(rc, "counting values");
    counts->values = static_cast<DWORD>(st.integer(0));
    counts->maxValueNameLength = static_cast<DWORD>(st.integer(1));
    counts->maxValueLength = static_cast<DWORD>(st.integer(2));
    return ERROR_SUCCESS;
}

DWORD Database::queryValue(KeyId key, std::string_view name, DWORD* type, std::uint8_t* data, DWORD* size)
{
    const std::string fold = foldName(name);
    std::lock_guard lock(m_mutex);
    Statement st(*this, kGetValue);
    if (!st) return st.error();
    const int rc = st.bind(1, key).bind(2, fold).step();
    if (rc == SQLITE_DONE) {
        const DWORD error = existsLocked(key);
        return error ? error : ERROR_FILE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) return fail(rc, "reading a value");
    if (type) *type = static_cast<DWORD>(st.integer(0));
    std::size_t count = 0;
    const std::uint8_t* bytes = st.blob(1, &count);
    return copyValueData(bytes, count, data, size);
}

DWORD Database::valueAt(KeyId key, DWORD index, Value* value)
{
    std::lock_guard lock(m_mutex);
    Statement st(*this, kValueAt);
    if (!st) return st.error();
    const int rc = st.bind(1, key).bind(2, static_cast<std::int64_t>(index)).step();
    if (rc == SQLITE_ROW) {
        *value = st.value();
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : fail(rc, "enumerating values");
}

DWORD Database::valuesLocked(KeyId key, std::vector<Value>* values)
{
    values->clear();
    Statement st(*this, kValues);
    if (!st) return st.error();
    st.bind(1, key);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) values->push_back(st.value());
    return rc == SQLITE_DONE ? ERROR_SUCCESS : fail(rc, "enumerating values");
}

DWORD Database::values(KeyId key, std::vector<Value>* values)
{
    std::lock_guard lock(m_mutex);
    return valuesLocked(key, values);
}

DWORD Database::setValue(KeyId key, std::string_view name, DWORD type, const std::uint8_t* data, DWORD size)
{
    const std::string fold = foldName(name);
    std::lock_guard lock(m_mutex);
    WriteTransaction transaction(*this);
    if (transaction.error()) return transaction.error();
    if (const DWORD error = existsLocked(key)) return error;
    {
        Statement st(*this, kSetValue);
        if (!st) return st.error();
        const int rc = st.bind(1, key).bind(2, name).bind(3, fold).bind(4, std::int64_t{type}).bindBlob(5, data, size).step();
        if (rc != SQLITE_DONE) return fail(rc, "writing a value");
    }
    return transaction.commit();
}

DWORD Database::deleteValue(KeyId key, std::string_view name)
{
    const std::string fold = foldName(name);
    std::lock_guard lock(m_mutex);
    WriteTransaction transaction(*this);
    if (transaction.error()) return transaction.error();
    if (const DWORD error = existsLocked(key)) return error;
    {
        Statement st(*this, kDeleteValue);
        if (!st) return st.error();
        const int rc = st.bind(1, key).bind(2, fold).step();
        if (rc != SQLITE_DONE) return fail(rc, "deleting a value");
        if (sqlite3_changes(m_db) == 0) return ERROR_FILE_NOT_FOUND;
    }
    return transaction.commit();
}

DWORD Database::deleteKey(KeyId key, DeleteMode mode)
{
    if (key == kRootKeyId && mode != DeleteMode::Contents) return ERROR_ACCESS_DENIED;
    std::lock_guard lock(m_mutex);
    WriteTransaction transaction(*this);
    if (transaction.error()) return transaction.error();
    if (const DWORD error = existsLocked(key)) return error;
    if (mode == DeleteMode::Leaf) {
        Statement st(*this, kHasChildren);
        if (!st) return st.error();
        const int rc = st.bind(1, key).step();
        if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
        if (rc != SQLITE_DONE) return fail(rc, "looking for subkeys");
    }
    {
        Statement st(*this, kDeleteTreeValues);
        if (!st) return st.error();
        if (const int rc = st.bind(1, key).step(); rc != SQLITE_DONE) return fail(rc, "deleting values");
    }
    {
        Statement st(*this, kDeleteTreeKeys);
        if (!st) return st.error();
        const KeyId kept = mode == DeleteMode::Contents ? key : 0;
        if (const int rc = st.bind(1, key).bind(2, kept).step(); rc != SQLITE_DONE) return fail(rc, "deleting keys");
    }
    return transaction.commit();
}

DWORD Database::readTreeLocked(KeyId key, TreeNode* tree)
{
    if (const DWORD error = valuesLocked(key, &tree->values)) return error;
    std::vector<std::pair<KeyId, std::string>> children;
    {
        Statement st(*this, kChildren);
        if (!st) return st.error();
        st.bind(1, key);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) children.emplace_back(st.integer(0), st.text(1));
        if (rc != SQLITE_DONE) return fail(rc, "reading a key tree");
    }
    tree->children.resize(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        tree->children[i].name = std::move(children[i].second);
        if (const DWORD error = readTreeLocked(children[i].first, &tree->children[i])) return error;
    }
    return ERROR_SUCCESS;
}

DWORD Database::readTree(KeyId key, TreeNode* tree)
{
    std::lock_guard lock(m_mutex);
    // One read transaction: the copy is a consistent picture even while other processes write.
    if (const DWORD error = run(kBeginRead, "starting a read")) return error;
    DWORD error = existsLocked(key);
    if (!error) error = readTreeLocked(key, tree);
    if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    return error;
}

DWORD Database::mergeTreeLocked(KeyId key, const TreeNode& tree)
{
    for (const Value& value : tree.values) {
        Statement st(*this, kSetValue);
        if (!st) return st.error();
        const int rc = st.bind(1, key)
                           .bind(2, value.name)
                           .bind(3, foldName(value.name))
                           .bind(4, std::int64_t{value.type})
                           .bindBlob(5, value.data.data(), static_cast<DWORD>(value.data.size()))
                           .step();
        if (rc != SQLITE_DONE) return fail(rc, "copying a value");
    }
    for (const TreeNode& child : tree.children) {
        KeyId childId = 0;
        DWORD error = findChild(key, foldName(child.name), &childId);
        if (error == ERROR_FILE_NOT_FOUND) error = insertChild(key, child.name, &childId);
        if (error) return error;
        if ((error = mergeTreeLocked(childId, child))) return error;
    }
    return ERROR_SUCCESS;
}

DWORD Database::mergeTree(KeyId key, const TreeNode& tree)
{
    std::lock_guard lock(m_mutex);
    WriteTransaction transaction(*this);
    if (transaction.error()) return transaction.error();
    if (const DWORD error = existsLocked(key)) return error;
    if (const DWORD error = mergeTreeLocked(key, tree)) return error;
    return transaction.commit();
}

DWORD Database::changeCounter(std::uint64_t* counter)
{
    std::lock_guard lock(m_mutex);
    Statement st(*this, kCounter);
    if (!st) return st.error();
    const int rc = st.step();
    if (rc != SQLITE_ROW) return fail(rc, "reading the change counter");
    *counter = static_cast<std::uint64_t>(st.integer(0));
    return ERROR_SUCCESS;
}

DWORD Database::flush()
{
    if (m_kind != Kind::User || !m_writable) return ERROR_SUCCESS; // a rollback journal syncs every commit
    std::lock_guard lock(m_mutex);
    // A checkpoint syncs the write-ahead log first, which makes every commit in it durable. Another
    // process's checkpoint running at the same time does the same work, so "busy" is no failure.
    const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return rc == SQLITE_OK || (rc & 0xFF) == SQLITE_BUSY ? ERROR_SUCCESS : fail(rc, "flushing");
}

} // namespace kf::registry
