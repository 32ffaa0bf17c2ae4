/*
 * Keeps a registry tree in an SQLite file, addressing keys by id and matching names through their
 * folded form. Database::get hands out a cached object per kind of root; the methods that query or
 * change the file first take lockForThisThread, then run statements and turn SQLite results into
 * Win32 codes. Writes run in a WriteTransaction and commit as their last step, while tree reads
 * and path walks share one ReadTransaction. A batch stretches over several calls: beginBatch
 * records the owning thread, and other threads wait in lockForThisThread until commitBatch or
 * rollbackBatch ends it.
 */
#include "platform/registry/Database.h"

#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/registry/Connection.h"

#include <cstring>
#include <optional>
#include <unistd.h>

namespace kf::registry {
namespace {

using Statement = Connection::Statement;
using WriteTransaction = Connection::WriteTransaction;

constexpr const char* kFileName = "registry.db";

// An open database with the two facts that decide whether it may be reused: the path it was opened
// at and the process that opened it. A null db marks an empty slot.
struct CacheSlot {
    std::string path;
    pid_t pid = 0;
    std::shared_ptr<Database> db;
};

// Guards both slots, and is also held while get opens a database, so two threads asking at once
// cannot open the same file twice.
std::mutex g_cacheMutex;
// Indexed by the numeric value of DatabaseKind (User 0, Machine 1), so a new kind needs another
// slot here.
CacheSlot g_cache[2];

// A connection inherited through fork belongs to the parent: the child keeps it alive and never closes
// it, since closing it there could disturb the parent's locks.
void abandon(std::shared_ptr<Database> db)
{
    // Allocated with new and never freed, so no static destructor closes the inherited connections
    // when the child exits. Both callers hold g_cacheMutex, which also protects this list.
    static auto* inherited = new std::vector<std::shared_ptr<Database>>;
    inherited->push_back(std::move(db));
}

} // namespace

// Plain ASCII names take the short path: "Run" and "RUN" both become "run". A single byte of 0x80
// or above sends the whole name through the text library. Folds are stored with the rows, so
// changing this mapping would leave existing keys and values unfindable.
std::string foldName(std::string_view name)
{
    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Raising first brings together letters that share one upper case form, which lowering alone
    // could leave apart.
    if (!ascii) return kf::core::toLower(kf::core::toUpper(name));
    std::string fold(name);
    for (char& c : fold)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return fold;
}

// With a 6 byte value and a 4 byte buffer, *size becomes 6, nothing is copied and ERROR_MORE_DATA
// is returned. A null size is accepted only together with null data.
DWORD copyValueData(const std::uint8_t* bytes, std::size_t count, std::uint8_t* data, DWORD* size)
{
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    // The caller's capacity has to be saved before *size is overwritten with the size of the
    // value.
    const DWORD available = *size;
    *size = static_cast<DWORD>(count);
    if (!data) return ERROR_SUCCESS;
    if (available < count) return ERROR_MORE_DATA;
    // An empty value may come with a null source pointer, which memcpy must not be given even for
    // zero bytes.
    if (count) std::memcpy(data, bytes, count);
    return ERROR_SUCCESS;
}

std::string userDatabasePath()
{
    return (kf::core::folderPath(kf::core::Folder::UserAppData) / kFileName).string();
}

std::string machineDatabasePath()
{
    return (kf::core::folderPath(kf::core::Folder::MachineData) / kFileName).string();
}

void closeDatabases() { Database::closeAll(); }

// The path is worked out anew on each call, so a changed folder leads to a new database instead of
// the cached one. *out is set only on success.
DWORD Database::get(Kind kind, std::shared_ptr<Database>* out)
{
    std::string path;
    // Finding the folder can throw, while callers expect an error code, so the exception becomes
    // ERROR_PATH_NOT_FOUND and its text is kept for the thread.
    try {
        path = kind == Kind::User ? userDatabasePath() : machineDatabasePath();
    } catch (const std::exception& e) {
        setLastErrorText(std::string("no folder for the registry database: ") + e.what());
        return ERROR_PATH_NOT_FOUND;
    }
    const pid_t pid = ::getpid();
    std::lock_guard lock(g_cacheMutex);
    CacheSlot& slot = g_cache[static_cast<int>(kind)];
    if (slot.db && slot.pid == pid && slot.path == path) {
        *out = slot.db;
        return ERROR_SUCCESS;
    }
    // After a fork the slot still holds the parent's object. Moving it away first leaves the slot
    // empty, so the assignment below cannot release the parent's connection.
    if (slot.db && slot.pid != pid) abandon(std::move(slot.db));
    auto db = std::make_shared<Database>(kind, path);
    // The slot is filled only after a successful open, so a failure is not cached and the next
    // call tries again.
    if (const DWORD error = db->open()) return error;
    slot = CacheSlot{path, pid, db};
    *out = std::move(db);
    return ERROR_SUCCESS;
}

// Drops only the cache's references. A database still held through another shared_ptr stays open
// until that holder lets go, and a later get opens a fresh one.
void Database::closeAll()
{
    std::lock_guard lock(g_cacheMutex);
    for (CacheSlot& slot : g_cache) {
        if (slot.db && slot.pid != ::getpid()) abandon(std::move(slot.db));
        slot = CacheSlot{};
    }
}

// Only builds the Connection object; the file is opened by open(), which get calls so that it can
// return the error.
Database::Database(Kind kind, std::string path) : m_connection(std::make_unique<Connection>(kind, std::move(path))) {}

// Defined here because unique_ptr needs the complete Connection type to destroy it, and the header
// only declares that class.
Database::~Database() = default;

DWORD Database::open() { return m_connection->open(); }

const std::string& Database::path() const { return m_connection->path(); }

bool Database::isWritable() const { return m_connection->isWritable(); }

// Key ids outlive the rows they name, so a handle may refer to a key deleted since. That case is
// ERROR_KEY_DELETED, kept apart from a real SQLite failure. The caller holds the lock.
DWORD Database::existsLocked(KeyId id)
{
    Statement st(*m_connection, kKeyExists);
    if (!st) return st.error();
    const int rc = st.bind(1, id).step();
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : m_connection->fail(rc, "looking up a key");
}

// Expects a name already passed through foldName. *id is left untouched when the child is absent;
// create relies on this to keep the parent's id for insertChild.
DWORD Database::findChild(KeyId parent, std::string_view fold, KeyId* id)
{
    Statement st(*m_connection, kFindChild);
    if (!st) return st.error();
    const int rc = st.bind(1, parent).bind(2, fold).step();
    if (rc == SQLITE_ROW) {
        *id = st.integer(0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : m_connection->fail(rc, "looking up a key");
}

// Stores the name as spelled next to its fold, so listings can show the original case while
// lookups ignore it. Callers run this inside a write transaction, after findChild reported the
// name absent.
DWORD Database::insertChild(KeyId parent, std::string_view name, KeyId* id)
{
    Statement st(*m_connection, kInsertKey);
    if (!st) return st.error();
    const int rc = st.bind(1, parent).bind(2, name).bind(3, foldName(name)).step();
    if (rc != SQLITE_DONE) return m_connection->fail(rc, "creating a key");
    *id = sqlite3_last_insert_rowid(m_connection->handle());
    return ERROR_SUCCESS;
}

// Each step feeds the id it found into the next one as parent. An empty list of names answers from
// itself, without asking the database whether that key still exists.
DWORD Database::lookup(KeyId from, const std::vector<std::string_view>& names, KeyId* id)
{
    const auto lock = lockForThisThread();
    // One read transaction for the whole walk: each step outside one would take and drop the file's
    // shared locks on its own, and the walk sees one picture of the tree even while others write.
    std::optional<Connection::ReadTransaction> transaction;
    // A single name takes one statement, which sees a consistent state without an explicit
    // transaction.
    if (names.size() > 1) {
        transaction.emplace(*m_connection);
        if (transaction->error()) return transaction->error();
    }
    KeyId current = from;
    for (const auto name : names)
        if (const DWORD error = findChild(current, foldName(name), &current)) return error;
    *id = current;
    return ERROR_SUCCESS;
}

DWORD Database::create(KeyId from, const std::vector<std::string_view>& names, KeyId* id, bool* created)
{
    const auto lock = lockForThisThread();
    *created = false;
    // Most creates find the key in place and need no write lock.
    KeyId current = from;
    // Counts the path elements already present; reaching names.size() means that nothing has to be
    // created.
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
    WriteTransaction transaction(*m_connection);
    if (transaction.error()) return transaction.error();
    // Walk again under the lock: another process may have made or deleted part of the path meanwhile.
    if (const DWORD error = existsLocked(from)) return error;
    // Restart at the top, since the ids gathered before the write lock may be out of date.
    current = from;
    for (const auto name : names) {
        // On ERROR_FILE_NOT_FOUND current still holds the parent, so the insert below goes under
        // the right key. *created is overwritten for each element and ends up describing the last
        // one: for A\B\C with A and B present, only C is inserted and it ends as true.
        DWORD error = findChild(current, foldName(name), &current);
        *created = error == ERROR_FILE_NOT_FOUND;
        if (*created) error = insertChild(current, name, &current);
        if (error) return error;
    }
    if (const DWORD error = transaction.commit()) return error;
    *id = current;
    return ERROR_SUCCESS;
}

// Each call runs its own query by position, so positions can shift if subkeys are added or removed
// between calls. An index past the end gives ERROR_NO_MORE_ITEMS, which ends an enumeration.
DWORD Database::childAt(KeyId key, DWORD index, std::string* name)
{
    const auto lock = lockForThisThread();
    Statement st(*m_connection, kChildAt);
    if (!st) return st.error();
    const int rc = st.bind(1, key).bind(2, static_cast<std::int64_t>(index)).step();
    if (rc == SQLITE_ROW) {
        *name = st.text(0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : m_connection->fail(rc, "enumerating keys");
}

DWORD Database::children(KeyId key, std::vector<std::string>* names)
{
    const auto lock = lockForThisThread();
    names->clear();
    Statement st(*m_connection, kChildren);
    if (!st) return st.error();
    st.bind(1, key);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) names->push_back(st.text(1));
    return rc == SQLITE_DONE ? ERROR_SUCCESS : m_connection->fail(rc, "enumerating keys");
}

DWORD Database::subkeys(KeyId key, std::vector<Subkey>* subkeys)
{
    const auto lock = lockForThisThread();
    subkeys->clear();
    // One read transaction: the names and every subkey's values come from the same picture of the file.
    const Connection::ReadTransaction transaction(*m_connection);
    if (transaction.error()) return transaction.error();
    // Parallel to subkeys: ids[i] is the key whose values go into (*subkeys)[i]. After an error
    // the output may be partly filled.
    std::vector<KeyId> ids;
    {
        Statement st(*m_connection, kChildren);
        if (!st) return st.error();
        st.bind(1, key);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            ids.push_back(st.integer(0));
            subkeys->push_back(Subkey{st.text(1), {}});
        }
        if (rc != SQLITE_DONE) return m_connection->fail(rc, "enumerating keys");
    }
    // Runs after the block above has ended the listing statement, so no listing is left open while
    // the values are read.
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (const DWORD error = valuesLocked(ids[i], &(*subkeys)[i].values)) return error;
    return ERROR_SUCCESS;
}

DWORD Database::counts(KeyId key, KeyCounts* counts)
{
    const auto lock = lockForThisThread();
    {
        Statement st(*m_connection, kKeyCounts);
        if (!st) return st.error();
        const int rc = st.bind(1, key).step();
        // A count is expected to give a row even when the key is empty, so the lack of one is
        // treated as a failure as well.
        if (rc != SQLITE_ROW) return m_connection->fail(rc, "counting keys");
        counts->subKeys = static_cast<DWORD>(st.integer(0));
        counts->maxSubKeyLength = static_cast<DWORD>(st.integer(1));
    }
    Statement st(*m_connection, kValueCounts);
    if (!st) return st.error();
    const int rc = st.bind(1, key).step();
    if (rc != SQLITE_ROW) return m_connection->fail(rc, "counting values");
    counts->values = static_cast<DWORD>(st.integer(0));
    counts->maxValueNameLength = static_cast<DWORD>(st.integer(1));
    counts->maxValueLength = static_cast<DWORD>(st.integer(2));
    return ERROR_SUCCESS;
}

DWORD Database::queryValue(KeyId key, std::string_view name, DWORD* type, std::uint8_t* data, DWORD* size)
{
    const std::string fold = foldName(name);
    const auto lock = lockForThisThread();
    Statement st(*m_connection, kGetValue);
    if (!st) return st.error();
    const int rc = st.bind(1, key).bind(2, fold).step();
    // No row can mean a missing value or a missing key. The second query tells them apart, so a
    // stale handle gets ERROR_KEY_DELETED rather than ERROR_FILE_NOT_FOUND.
    if (rc == SQLITE_DONE) {
        const DWORD error = existsLocked(key);
        return error ? error : ERROR_FILE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) return m_connection->fail(rc, "reading a value");
    // Set before the size check, so the caller learns the type even when the answer is
    // ERROR_MORE_DATA.
    if (type) *type = static_cast<DWORD>(st.integer(0));
    std::size_t count = 0;
    const std::uint8_t* bytes = st.blob(1, &count);
    return copyValueData(bytes, count, data, size);
}

DWORD Database::lookupValue(KeyId from, const std::vector<std::string_view>& names, std::string_view name,
                            Value* value)
{
    const std::string fold = foldName(name);
    const auto lock = lockForThisThread();
    const Connection::ReadTransaction transaction(*m_connection);
    if (transaction.error()) return transaction.error();
    KeyId key = from;
    for (const auto part : names)
        if (const DWORD error = findChild(key, foldName(part), &key)) return error;
    Statement st(*m_connection, kGetValue);
    if (!st) return st.error();
    const int rc = st.bind(1, key).bind(2, fold).step();
    // The walk and this read see the same state of the file, so no row here means that the value
    // is absent.
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return m_connection->fail(rc, "reading a value");
    // The result carries the name as the caller spelled it, not the spelling stored in the
    // database.
    value->name = std::string(name);
    value->type = static_cast<DWORD>(st.integer(0));
    std::size_t count = 0;
    const std::uint8_t* bytes = st.blob(1, &count);
    value->data.assign(bytes, bytes + count);
    return ERROR_SUCCESS;
}

DWORD Database::valueAt(KeyId key, DWORD index, Value* value)
{
    const auto lock = lockForThisThread();
    Statement st(*m_connection, kValueAt);
    if (!st) return st.error();
    const int rc = st.bind(1, key).bind(2, static_cast<std::int64_t>(index)).step();
    if (rc == SQLITE_ROW) {
        *value = st.value();
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : m_connection->fail(rc, "enumerating values");
}

// Does the work of values without taking the mutex, so that subkeys and readTreeLocked can call it
// while they hold it. Locking again here would deadlock, as std::mutex is not recursive.
DWORD Database::valuesLocked(KeyId key, std::vector<Value>* values)
{
    values->clear();
    Statement st(*m_connection, kValues);
    if (!st) return st.error();
    st.bind(1, key);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) values->push_back(st.value());
    return rc == SQLITE_DONE ? ERROR_SUCCESS : m_connection->fail(rc, "enumerating values");
}

DWORD Database::values(KeyId key, std::vector<Value>* values)
{
    const auto lock = lockForThisThread();
    return valuesLocked(key, values);
}

DWORD Database::setValue(KeyId key, std::string_view name, DWORD type, const std::uint8_t* data, DWORD size)
{
    const std::string fold = foldName(name);
    const auto lock = lockForThisThread();
    WriteTransaction transaction(*m_connection);
    if (transaction.error()) return transaction.error();
    // Checked inside the write transaction, so no other process can delete the key between this
    // test and the write.
    if (const DWORD error = existsLocked(key)) return error;
    {
        Statement st(*m_connection, kSetValue);
        if (!st) return st.error();
        const int rc =
            st.bind(1, key).bind(2, name).bind(3, fold).bind(4, std::int64_t{type}).bindBlob(5, data, size).step();
        if (rc != SQLITE_DONE) return m_connection->fail(rc, "writing a value");
    }
    return transaction.commit();
}

DWORD Database::deleteValue(KeyId key, std::string_view name)
{
    const std::string fold = foldName(name);
    const auto lock = lockForThisThread();
    WriteTransaction transaction(*m_connection);
    if (transaction.error()) return transaction.error();
    if (const DWORD error = existsLocked(key)) return error;
    {
        Statement st(*m_connection, kDeleteValue);
        if (!st) return st.error();
        const int rc = st.bind(1, key).bind(2, fold).step();
        if (rc != SQLITE_DONE) return m_connection->fail(rc, "deleting a value");
        // The delete succeeds in SQL even if it matches nothing; the number of changed rows shows
        // whether the value was there. When it was not, the method returns without committing.
        if (sqlite3_changes(m_connection->handle()) == 0) return ERROR_FILE_NOT_FOUND;
    }
    return transaction.commit();
}

// The key's existence, the Leaf test and both deletions share one write transaction, so no subkey
// can appear between the test and the deletion.
DWORD Database::deleteKey(KeyId key, DeleteMode mode)
{
    // The root key must remain, as every path starts from it; only its contents may be deleted.
    if (key == kRootKeyId && mode != DeleteMode::Contents) return ERROR_ACCESS_DENIED;
    const auto lock = lockForThisThread();
    WriteTransaction transaction(*m_connection);
    if (transaction.error()) return transaction.error();
    if (const DWORD error = existsLocked(key)) return error;
    if (mode == DeleteMode::Leaf) {
        Statement st(*m_connection, kHasChildren);
        if (!st) return st.error();
        const int rc = st.bind(1, key).step();
        if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
        if (rc != SQLITE_DONE) return m_connection->fail(rc, "looking for subkeys");
    }
    {
        // Values go first, while the key rows of the tree still exist, because the statement is
        // given nothing but the id of the top key.
        Statement st(*m_connection, kDeleteTreeValues);
        if (!st) return st.error();
        if (const int rc = st.bind(1, key).step(); rc != SQLITE_DONE) return m_connection->fail(rc, "deleting values");
    }
    {
        Statement st(*m_connection, kDeleteTreeKeys);
        if (!st) return st.error();
        // The id to spare: for key 7, Contents binds 7 and 7, while Leaf and Tree bind 7 and 0.
        const KeyId kept = mode == DeleteMode::Contents ? key : 0;
        if (const int rc = st.bind(1, key).bind(2, kept).step(); rc != SQLITE_DONE)
            return m_connection->fail(rc, "deleting keys");
    }
    return transaction.commit();
}

// Fills the values and children of tree, depth first. The name is set by the caller one level up,
// so the topmost node keeps whatever name it had.
DWORD Database::readTreeLocked(KeyId key, TreeNode* tree)
{
    if (const DWORD error = valuesLocked(key, &tree->values)) return error;
    // The children are gathered before descending, so the listing statement is finished before the
    // same query runs for the next level.
    std::vector<std::pair<KeyId, std::string>> children;
    {
        Statement st(*m_connection, kChildren);
        if (!st) return st.error();
        st.bind(1, key);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) children.emplace_back(st.integer(0), st.text(1));
        if (rc != SQLITE_DONE) return m_connection->fail(rc, "reading a key tree");
    }
    // Sized once before the recursion, so the addresses passed down stay valid.
    tree->children.resize(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        tree->children[i].name = std::move(children[i].second);
        if (const DWORD error = readTreeLocked(children[i].first, &tree->children[i])) return error;
    }
    return ERROR_SUCCESS;
}

DWORD Database::readTree(KeyId key, TreeNode* tree)
{
    const auto lock = lockForThisThread();
    // One read transaction: the copy is a consistent picture even while other processes write.
    const Connection::ReadTransaction transaction(*m_connection);
    if (transaction.error()) return transaction.error();
    if (const DWORD error = existsLocked(key)) return error;
    return readTreeLocked(key, tree);
}

// Adds and overwrites but removes nothing: values and subkeys missing from tree stay as they are.
// The name of the top node is not used.
DWORD Database::mergeTreeLocked(KeyId key, const TreeNode& tree)
{
    for (const Value& value : tree.values) {
        Statement st(*m_connection, kSetValue);
        if (!st) return st.error();
        const int rc = st.bind(1, key)
                           .bind(2, value.name)
                           .bind(3, foldName(value.name))
                           .bind(4, std::int64_t{value.type})
                           .bindBlob(5, value.data.data(), static_cast<DWORD>(value.data.size()))
                           .step();
        if (rc != SQLITE_DONE) return m_connection->fail(rc, "copying a value");
    }
    for (const TreeNode& child : tree.children) {
        KeyId childId = 0;
        // Matching by fold merges "Fonts" into an existing "fonts", whose stored spelling is kept;
        // only a missing child is inserted.
        DWORD error = findChild(key, foldName(child.name), &childId);
        if (error == ERROR_FILE_NOT_FOUND) error = insertChild(key, child.name, &childId);
        if (error) return error;
        if ((error = mergeTreeLocked(childId, child))) return error;
    }
    return ERROR_SUCCESS;
}

DWORD Database::mergeTree(KeyId key, const TreeNode& tree)
{
    const auto lock = lockForThisThread();
    WriteTransaction transaction(*m_connection);
    if (transaction.error()) return transaction.error();
    if (const DWORD error = existsLocked(key)) return error;
    if (const DWORD error = mergeTreeLocked(key, tree)) return error;
    return transaction.commit();
}

DWORD Database::changeCounter(std::uint64_t* counter)
{
    const auto lock = lockForThisThread();
    Statement st(*m_connection, kCounter);
    if (!st) return st.error();
    const int rc = st.step();
    if (rc != SQLITE_ROW) return m_connection->fail(rc, "reading the change counter");
    *counter = static_cast<std::uint64_t>(st.integer(0));
    return ERROR_SUCCESS;
}

// The mutex is held only during a call, so between the calls of a batch it is m_batchOwner that
// keeps other threads out. A default thread id means that no batch is open. Waiting releases the
// mutex, which lets the owner go on.
std::unique_lock<std::mutex> Database::lockForThisThread()
{
    std::unique_lock lock(m_mutex);
    m_batchEnded.wait(lock, [this] { return m_batchOwner == std::thread::id() || m_batchOwner == std::this_thread::get_id(); });
    return lock;
}

DWORD Database::beginBatch()
{
    auto lock = lockForThisThread();
    // Batches of other threads have been waited out above, so an owner found here is this thread
    // itself: batches do not nest.
    if (m_batchOwner != std::thread::id()) return ERROR_BUSY;
    if (!m_connection->isWritable()) return ERROR_ACCESS_DENIED;
    // Begin first and record the batch afterwards, so a failed begin leaves no owner for other
    // threads to wait on.
    if (const DWORD error = m_connection->run(kBeginWrite, "starting a write")) return error;
    m_connection->setInBatch(true);
    m_batchOwner = std::this_thread::get_id();
    return ERROR_SUCCESS;
}

// Called with the mutex held. SQLite leaves autocommit mode while a transaction is open, so the
// rollback runs only if the commit did not go through.
void Database::endBatchLocked()
{
    if (!sqlite3_get_autocommit(m_connection->handle()))
        sqlite3_exec(m_connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    m_connection->setInBatch(false);
    m_batchOwner = std::thread::id();
    m_batchEnded.notify_all();
}

DWORD Database::commitBatch()
{
    auto lock = lockForThisThread();
    if (m_batchOwner != std::this_thread::get_id()) return ERROR_INVALID_FUNCTION;
    DWORD error = ERROR_SUCCESS;
    // SQLite rolls back on its own after some failures (disk full, I/O); nothing of the batch is left then.
    if (sqlite3_get_autocommit(m_connection->handle()))
        error = m_connection->fail(SQLITE_ABORT, "a write of the batch failed and was rolled back");
    // The counter is raised before the commit, so the new count and the changes become visible
    // together.
    if (!error) error = m_connection->run(kBumpCounter, "counting a change");
    if (!error) error = m_connection->run(kCommit, "committing a change");
    // Reached on success and failure alike; otherwise a failed commit would keep the other threads
    // waiting.
    endBatchLocked();
    return error;
}

void Database::rollbackBatch()
{
    auto lock = lockForThisThread();
    if (m_batchOwner == std::this_thread::get_id()) endBatchLocked();
}

DWORD Database::flush()
{
    const auto lock = lockForThisThread();
    return m_connection->flush();
}

} // namespace kf::registry
