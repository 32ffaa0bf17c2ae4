#pragma once
// The SQLite connection behind one registry database file: opening and checking the file, the cached
// statements, write transactions, and the one place where SQLite's codes become Win32 codes. Not
// locked: its Database serialises every use. Internal to the registry layer.
#include "platform/registry/Database.h"

#include <sqlite3.h>

#include <array>
#include <string>
#include <string_view>

namespace kf::registry {

// The registry's statements, prepared once per connection.
enum Sql : int {
    kFindChild, kKeyExists, kInsertKey, kChildAt, kChildren, kKeyCounts,
    kGetValue, kValueAt, kValues, kSetValue, kDeleteValue, kValueCounts,
    kHasChildren, kDeleteTreeValues, kDeleteTreeKeys, kBumpCounter, kCounter,
    kBeginWrite, kBeginRead, kCommit, kSqlCount
};

class Connection {
public:
    Connection(DatabaseKind kind, std::string path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the file, creating it (and the user's folder) when missing, and checks that it is a
    // registry. A machine database this user can neither read nor create opens as an empty registry
    // that cannot be written.
    DWORD open();
    const std::string& path() const { return m_path; }
    bool isWritable() const { return m_writable; }
    sqlite3* handle() const { return m_db; }
    // While a batch holds the write transaction, the write and read transactions of single calls join it.
    void setInBatch(bool inBatch) { m_inBatch = inBatch; }

    // Runs a statement whose rows, if any, do not matter.
    DWORD run(Sql sql, std::string_view what);
    // The Win32 code of an SQLite failure; logs it and keeps its text, naming the file, for lastErrorText().
    DWORD fail(int rc, std::string_view what);
    // Makes every committed change durable on disk.
    DWORD flush();

    class Statement;
    class ReadTransaction;
    class WriteTransaction;

private:
    sqlite3_stmt* statement(Sql sql, DWORD* error);
    DWORD openInMemory();
    DWORD checkFormat(bool* isEmpty);
    DWORD createSchema();
    DWORD execute(const char* sql, std::string_view what);
    DWORD queryInteger(const char* sql, std::int64_t* value);
    void close();

    DatabaseKind m_kind;
    std::string m_path;
    bool m_writable = false;
    bool m_inBatch = false;
    sqlite3* m_db = nullptr;
    std::array<sqlite3_stmt*, kSqlCount> m_statements{};
};

// A cached statement borrowed for one use; reset when the borrower is done.
class Connection::Statement {
public:
    Statement(Connection& connection, Sql sql) : m_stmt(connection.statement(sql, &m_error)) {}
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

// A snapshot for several reads; ends when it goes out of scope.
class Connection::ReadTransaction {
public:
    explicit ReadTransaction(Connection& connection) : m_connection(connection)
    {
        if (connection.m_inBatch) return;
        m_error = connection.run(kBeginRead, "starting a read");
        m_active = m_error == ERROR_SUCCESS;
    }
    ~ReadTransaction()
    {
        // The cached COMMIT: a read ends often, and parsing the text each time costs more than the read.
        if (m_active && !sqlite3_get_autocommit(m_connection.m_db)) {
            Statement commit(m_connection, kCommit);
            if (!commit || commit.step() != SQLITE_DONE)
                sqlite3_exec(m_connection.m_db, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

    DWORD error() const { return m_error; }

private:
    Connection& m_connection;
    DWORD m_error = ERROR_SUCCESS;
    bool m_active = false;
};

// BEGIN IMMEDIATE takes the write lock at once (waiting up to the busy timeout), so a write never fails
// half-way because another process wrote first. Rolled back unless committed; a commit also counts
// the change.
class Connection::WriteTransaction {
public:
    explicit WriteTransaction(Connection& connection) : m_connection(connection)
    {
        // The batch commits or rolls back every write it holds; once SQLite has rolled it back after a
        // failure, a write would commit on its own, so none is made.
        if (connection.m_inBatch) {
            if (sqlite3_get_autocommit(connection.m_db)) m_error = connection.fail(SQLITE_ABORT, "the batch was rolled back");
            return;
        }
        m_error = connection.m_writable ? connection.run(kBeginWrite, "starting a write") : ERROR_ACCESS_DENIED;
        m_active = m_error == ERROR_SUCCESS;
    }
    ~WriteTransaction()
    {
        // SQLite may already have rolled back after an I/O or disk-full failure.
        if (m_active && !sqlite3_get_autocommit(m_connection.m_db))
            sqlite3_exec(m_connection.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    DWORD error() const { return m_error; }
    DWORD commit()
    {
        if (m_connection.m_inBatch) return ERROR_SUCCESS;
        if (DWORD error = m_connection.run(kBumpCounter, "counting a change")) return error;
        if (DWORD error = m_connection.run(kCommit, "committing a change")) return error;
        m_active = false;
        return ERROR_SUCCESS;
    }

private:
    Connection& m_connection;
    DWORD m_error = ERROR_SUCCESS;
    bool m_active = false;
};

} // namespace kf::registry
