#pragma once
// One registry database file behind a root, shared by every handle of the process: keys and values over
// its SQLite connection. Every method locks the connection, so handles may be used from several threads.
// Methods answer a Win32 error code; a failure of the file itself (corrupt, unreadable, busy for too
// long) also leaves a text naming the file in lastErrorText() and in the process log. Internal to the
// registry layer.
#include "platform/registry/Registry.h"

#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kf::registry {

using KeyId = std::int64_t;
constexpr KeyId kRootKeyId = 1;

// A whole key tree read into memory, for tree copies.
struct TreeNode {
    std::string name;
    std::vector<Value> values;
    std::vector<TreeNode> children;
};

struct KeyCounts {
    DWORD subKeys = 0, maxSubKeyLength = 0, values = 0, maxValueNameLength = 0, maxValueLength = 0;
};

// The comparison form of a key or value name: names that differ only in case have the same fold, and
// folds sort in the case-insensitive order of compareNoCase.
std::string foldName(std::string_view name);

// Keeps the text of the last database failure of this thread.
void setLastErrorText(std::string text);
// Throws a registry function's answer as an HResultError; the database's own text is added when the
// file itself was at fault.
[[noreturn]] void throwRegistryError(LONG error, std::string what);

// Copies a value's bytes to a caller's buffer by the size rule of the registry functions: with data null
// only the size is answered; a buffer smaller than the value gets nothing and ERROR_MORE_DATA with the
// size needed.
DWORD copyValueData(const std::uint8_t* bytes, std::size_t count, std::uint8_t* data, DWORD* size);

enum class DatabaseKind { User, Machine };

class Connection;

class Database {
public:
    using Kind = DatabaseKind;
    // Leaf: the key when it has no subkeys (ERROR_ACCESS_DENIED otherwise); Tree: the key with everything
    // below it; Contents: the values and subkeys of the key, keeping the key.
    enum class DeleteMode { Leaf, Tree, Contents };

    // The process's connection to the database of kind, opened (and created when missing) on first use.
    static DWORD get(Kind kind, std::shared_ptr<Database>* out);
    static void closeAll();

    Database(Kind kind, std::string path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& path() const;
    bool isWritable() const;

    // The key below from named by names (each one path element); ERROR_FILE_NOT_FOUND when absent.
    DWORD lookup(KeyId from, const std::vector<std::string_view>& names, KeyId* id);
    // As lookup, creating what is missing in one transaction; created tells whether the last one was new.
    DWORD create(KeyId from, const std::vector<std::string_view>& names, KeyId* id, bool* created);

    DWORD childAt(KeyId key, DWORD index, std::string* name);
    DWORD children(KeyId key, std::vector<std::string>* names);
    // The subkeys of key with their values, in one read transaction.
    DWORD subkeys(KeyId key, std::vector<Subkey>* subkeys);
    DWORD counts(KeyId key, KeyCounts* counts);

    // Reads a value with the Win32 rules of RegQueryValueEx (size answered, ERROR_MORE_DATA).
    DWORD queryValue(KeyId key, std::string_view name, DWORD* type, std::uint8_t* data, DWORD* size);
    // The value name of the key below from named by names, looked up and read in one read transaction;
    // ERROR_FILE_NOT_FOUND when the key or the value is absent.
    DWORD lookupValue(KeyId from, const std::vector<std::string_view>& names, std::string_view name, Value* value);
    DWORD valueAt(KeyId key, DWORD index, Value* value);
    DWORD values(KeyId key, std::vector<Value>* values);

    DWORD setValue(KeyId key, std::string_view name, DWORD type, const std::uint8_t* data, DWORD size);
    DWORD deleteValue(KeyId key, std::string_view name);
    DWORD deleteKey(KeyId key, DeleteMode mode);

    DWORD readTree(KeyId key, TreeNode* tree);
    // Writes tree below key in one transaction: its values and subkeys overwrite those of the same name.
    DWORD mergeTree(KeyId key, const TreeNode& tree);

    // One write transaction held across this thread's calls, so that many writes land together or not at
    // all: every write of the thread between beginBatch and commitBatch joins it, and other threads of the
    // process wait until it ends. ERROR_ACCESS_DENIED for a database this process cannot write. A batch
    // not committed is rolled back by rollbackBatch (harmless when none is open).
    DWORD beginBatch();
    DWORD commitBatch();
    void rollbackBatch();

    DWORD changeCounter(std::uint64_t* counter);
    // Makes every committed change durable on disk.
    DWORD flush();

private:
    DWORD open();
    DWORD existsLocked(KeyId id);
    DWORD findChild(KeyId parent, std::string_view fold, KeyId* id);
    DWORD insertChild(KeyId parent, std::string_view name, KeyId* id);
    DWORD valuesLocked(KeyId key, std::vector<Value>* values);
    DWORD readTreeLocked(KeyId key, TreeNode* tree);
    DWORD mergeTreeLocked(KeyId key, const TreeNode& tree);

    // The connection's lock, taken once no other thread holds a batch.
    std::unique_lock<std::mutex> lockForThisThread();
    void endBatchLocked();

    std::mutex m_mutex;
    std::condition_variable m_batchEnded;
    std::thread::id m_batchOwner;
    std::unique_ptr<Connection> m_connection;
};

} // namespace kf::registry
